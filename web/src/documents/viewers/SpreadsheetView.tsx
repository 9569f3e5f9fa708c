// The spreadsheet preview: CSV and TSV at once, the first worksheet of an XLSX read in the page,
// legacy .xls refused. The first row is the header.

import { useEffect, useState } from "preact/hooks";

import type { BuiltinViewerProps } from "../types";
import { MAX_ROWS, parseDelimited } from "./delimited";
import { readXlsx } from "./xlsx";
import "./viewers.css";

type Sheet = { state: "loading" } | { state: "failed"; message: string } | { state: "shown"; rows: string[][] };

function read(extension: string, bytes: Uint8Array): Sheet | Promise<string[][]> {
  if (extension === "xls") return { state: "failed", message: "Legacy .xls files are not supported. Save it as .xlsx or .csv." };
  if (extension === "csv" || extension === "tsv") {
    return { state: "shown", rows: parseDelimited(new TextDecoder().decode(bytes), extension === "csv" ? "," : "\t") };
  }
  return readXlsx(bytes);
}

export default function SpreadsheetView({ snapshot, onReady }: BuiltinViewerProps) {
  const [sheet, setSheet] = useState<Sheet>({ state: "loading" });
  useEffect(() => {
    let live = true;
    const result = read(snapshot.extension, snapshot.bytes);
    if (result instanceof Promise) {
      setSheet({ state: "loading" });
      result.then(
        (rows) => live && setSheet({ state: "shown", rows }),
        (e: Error) => live && setSheet({ state: "failed", message: e.message }),
      );
    } else setSheet(result);
    onReady();
    return () => {
      live = false;
    };
  }, [snapshot]);
  if (sheet.state === "loading") {
    return (
      <div class="viewer-notice">
        <strong>Loading workbook…</strong>
        <p>Reading the first worksheet</p>
      </div>
    );
  }
  if (sheet.state === "failed") {
    return (
      <div class="viewer-notice" role="alert">
        <strong>Spreadsheet preview unavailable</strong>
        <p>{sheet.message}</p>
      </div>
    );
  }
  const [head, ...body] = sheet.rows;
  return (
    <div class="sheet-viewer" data-testid="sheet-viewer">
      <table class="sheet-table">
        {head && (
          <thead>
            <tr>{head.map((c, i) => <th key={i}>{c}</th>)}</tr>
          </thead>
        )}
        <tbody>
          {body.map((row, r) => (
            <tr key={r}>{row.map((c, i) => <td key={i}>{c}</td>)}</tr>
          ))}
        </tbody>
      </table>
      {sheet.rows.length >= MAX_ROWS && <p class="viewer-note">Showing the first {MAX_ROWS} rows.</p>}
    </div>
  );
}
