// The first worksheet of an XLSX workbook, with its shared strings, read through the archive's
// central directory. Every part inflates streamed and stops at 8 MiB of output whatever size the
// archive declares: the preview runs inside the page, where a crafted archive must not exhaust
// its memory.

import { MAX_CELLS, MAX_ROWS } from "./delimited";
import { CENTRAL_SIGNATURE, findEndRecord, inflateRaw, InflateLimitError, LOCAL_SIGNATURE, MIB, NoInflateError, u16, u32 } from "./zip";

const PART_LIMIT = 8 * MIB;

interface Entry {
  name: string;
  method: number;
  compressed: number;
  size: number;
  local: number;
}

function entries(bytes: Uint8Array): Entry[] {
  const record = findEndRecord(bytes, false);
  if (record < 0) throw new Error("Invalid XLSX archive");
  const count = u16(bytes, record + 10);
  const list: Entry[] = [];
  let at = u32(bytes, record + 16);
  const names = new TextDecoder();
  for (let i = 0; i < count && at + 46 <= bytes.length && u32(bytes, at) === CENTRAL_SIGNATURE; i++) {
    const nameLength = u16(bytes, at + 28);
    list.push({
      name: names.decode(bytes.subarray(at + 46, at + 46 + nameLength)),
      method: u16(bytes, at + 10),
      compressed: u32(bytes, at + 20),
      size: u32(bytes, at + 24),
      local: u32(bytes, at + 42),
    });
    at += 46 + nameLength + u16(bytes, at + 30) + u16(bytes, at + 32);
  }
  return list;
}

async function readPart(bytes: Uint8Array, entry: Entry): Promise<string> {
  if (entry.size > PART_LIMIT) throw new Error("Workbook preview is too large");
  if (u32(bytes, entry.local) !== LOCAL_SIGNATURE) throw new Error("Invalid XLSX archive");
  const start = entry.local + 30 + u16(bytes, entry.local + 26) + u16(bytes, entry.local + 28);
  const data = bytes.subarray(start, start + entry.compressed);
  if (entry.method === 0) {
    if (data.length > PART_LIMIT) throw new Error("Workbook preview is too large");
    return new TextDecoder().decode(data);
  }
  try {
    return new TextDecoder().decode(await inflateRaw(data, PART_LIMIT));
  } catch (e) {
    if (e instanceof InflateLimitError) throw new Error("Workbook preview is too large");
    if (e instanceof NoInflateError) throw new Error("This WebView cannot decompress XLSX files");
    throw new Error("Invalid XLSX archive");
  }
}

const byLocalName = (parent: Element | Document, name: string) => Array.from(parent.getElementsByTagNameNS("*", name));
const texts = (el: Element) => byLocalName(el, "t").map((t) => t.textContent ?? "").join("");
const xml = (text: string) => new DOMParser().parseFromString(text, "application/xml");

// "BC12" → 54 (A = 0); no letters → 0.
export function columnOf(reference: string | null): number {
  const letters = /^[A-Za-z]+/.exec(reference ?? "A1")?.[0] ?? "A";
  let n = 0;
  for (const ch of letters.toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n - 1;
}

export async function readXlsx(bytes: Uint8Array): Promise<string[][]> {
  const list = entries(bytes);
  const sheet = list.find((e) => /^xl\/worksheets\/sheet\d+\.xml$/.test(e.name));
  if (!sheet) throw new Error("Workbook has no worksheet");
  const sharedEntry = list.find((e) => e.name === "xl/sharedStrings.xml");
  const shared = sharedEntry ? byLocalName(xml(await readPart(bytes, sharedEntry)), "si").map(texts) : [];
  const doc = xml(await readPart(bytes, sheet));
  const data = byLocalName(doc, "sheetData")[0];
  if (!data) return [];
  const rows: string[][] = [];
  for (const rowEl of byLocalName(data, "row").slice(0, MAX_ROWS)) {
    const row: string[] = [];
    for (const cell of byLocalName(rowEl, "c").slice(0, MAX_CELLS)) {
      const column = columnOf(cell.getAttribute("r"));
      if (column >= MAX_CELLS) break;
      while (row.length < column) row.push("");
      const v = byLocalName(cell, "v")[0];
      const inline = byLocalName(cell, "is")[0];
      let value = v ? (v.textContent ?? "") : inline ? texts(inline) : "";
      if (cell.getAttribute("t") === "s" && v) value = shared[Number(value)] ?? value;
      row[column] = value;
    }
    rows.push(row.slice(0, MAX_CELLS));
  }
  return rows;
}
