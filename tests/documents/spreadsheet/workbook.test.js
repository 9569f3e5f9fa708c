import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

import { makeZip, pythonRead, TABLE_NS, workbookFiles } from "./fixture.js";
import { saveWorkbook } from "../../../src/documents/spreadsheet/edits.js";
import { lockedReason } from "../../../src/documents/spreadsheet/protect.js";
import { readWorkbook, readSheet } from "../../../src/documents/spreadsheet/workbook.js";
import { entryText, readZip } from "../../../src/documents/spreadsheet/zip.js";

const blank = new Uint8Array(readFileSync(fileURLToPath(new URL("../../../src/documents/spreadsheet/blank.xlsx", import.meta.url))));

const edits = (sheet, cells) => new Map([[sheet, new Map(Object.entries(cells))]]);

// Inflating, deflating and python3 make these slower than a unit test on a loaded machine.
describe("reading", { timeout: 120000 }, () => {
  it("shows values as the workbook stores them", async () => {
    const bytes = makeZip(
      workbookFiles({
        sheets: [
          {
            name: "Data",
            xml:
              '<cols><col min="2" max="3" width="20"/></cols><sheetData><row r="1">' +
              '<c r="A1" t="s"><v>0</v></c><c r="B1" t="b"><v>1</v></c><c r="C1"><v>0.66666666666666663</v></c>' +
              '<c r="D1" s="1"><v>60</v></c><c r="E1" s="1"><v>61</v></c><c r="F1" s="2"><v>45000.5</v></c>' +
              '<c r="G1"><f>A1&amp;"x"</f><v>3</v></c><c t="n"><v>9</v></c><c r="H1" t="inlineStr"><is><t>in</t><rPh><t>ph</t></rPh><t>line</t></is></c>' +
              '<c r="I1" s="1"><v>59</v></c></row></sheetData>',
          },
        ],
        shared: "<si><t>Hello</t><rPh><t>hint</t></rPh></si>",
        styles:
          '<numFmts><numFmt numFmtId="164" formatCode="[Red]&quot;d&quot;yyyy-mm-dd hh:mm"/></numFmts>' +
          '<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs>',
      }),
    );
    const book = await readWorkbook(bytes);
    expect(book.sheets).toEqual([{ name: "Data", path: "xl/worksheets/sheet1.xml" }]);
    const data = await readSheet(book, 0);
    const shown = Object.fromEntries([...data.cells].map(([k, v]) => [k, v.display]));
    expect(shown).toEqual({
      A1: "Hello",
      B1: "TRUE",
      C1: "0.666666666667",
      D1: "1900-02-28",
      E1: "1900-03-01",
      F1: "2023-03-15 12:00",
      G1: "3",
      H1: "inline",
      I1: "1900-02-28",
    });
    expect(data.cells.get("C1").input).toBe("0.66666666666666663");
    expect(data.cells.get("G1").input).toBe('=A1&"x"');
    expect(data.rows).toBe(1);
    expect(data.cols).toBe(9);
    expect(data.widths.get(1)).toBe(145);
    expect(data.widths.get(3)).toBeUndefined();
  });

  it("finds array formulas and table headers", async () => {
    const table = `<table xmlns="${TABLE_NS}" ref="B5:D9" headerRowCount="1"/>`;
    const book = await readWorkbook(
      makeZip(
        workbookFiles({
          sheets: [
            {
              name: "S",
              xml: '<sheetData><row r="1"><c r="A1"><f t="array" ref="A1:A3">1</f><v>1</v></c></row></sheetData>',
              rels: '<Relationship Id="t1" Type="x/table" Target="../tables/table1.xml"/>',
              tables: [["xl/tables/table1.xml", table]],
            },
          ],
        }),
      ),
    );
    const data = await readSheet(book, 0);
    expect(data.cells.get("A1").anchored).toBe(true);
    expect(lockedReason(data.locked, { row: 1, col: 0 })).toBe("is part of an array formula");
    expect(lockedReason(data.locked, { row: 4, col: 3 })).toBe("is a table header");
    expect(lockedReason(data.locked, { row: 5, col: 3 })).toBeNull();
  });

  it("refuses what is not a workbook", async () => {
    const cases = [
      [new Uint8Array(100), "This is not an Excel workbook (no ZIP directory)."],
      [makeZip([["a.txt", "x"]]), "This file has no workbook part. Is it an .xlsx file?"],
      [makeZip([["xl/workbook.xml", "<workbook"]]), "The workbook contains damaged XML."],
      [makeZip(workbookFiles({ sheets: [] })), "This workbook has no worksheets to show."],
    ];
    for (const [bytes, message] of cases) await expect(readWorkbook(bytes)).rejects.toThrow(message);
    const far = new Uint8Array([...makeZip([["a", "x"]]), ...new Uint8Array(65536)]);
    await expect(readWorkbook(far)).rejects.toThrow("This is not an Excel workbook (no ZIP directory).");
    const commented = makeZip(workbookFiles({ sheets: [{ name: "S", xml: "<sheetData/>" }] }), { comment: 1000 });
    expect((await readWorkbook(commented)).sheets.length).toBe(1);
  });

  it("stops inflating a part past its declared size", async () => {
    const bytes = makeZip([["big.xml", "x".repeat(100000)]]);
    const entry = readZip(bytes)[0];
    entry.size = 10; // a lying directory: the part inflates past what it declares
    await expect(entryText(entry)).rejects.toThrow("big.xml is too large to open here.");
  });
});

describe("saving", { timeout: 120000 }, () => {
  it("sets cells on blank.xlsx, readable by python's zipfile", async () => {
    const book = await readWorkbook(blank);
    expect(book.sheets).toEqual([{ name: "Sheet1", path: "xl/worksheets/sheet1.xml" }]);
    expect((await readSheet(book, 0)).cells.size).toBe(0);
    const saved = await saveWorkbook(book, edits(0, { A1: "Name", B2: "5", C3: "=B2*2", A2: "TRUE" }));
    const files = pythonRead(saved);
    const sheet = files["xl/worksheets/sheet1.xml"].text;
    expect(sheet).toContain('<dimension ref="A1:C3"/>');
    expect(sheet).toMatch(/<c r="A1" t="inlineStr"><is><t xml:space="preserve">Name<\/t><\/is><\/c>/);
    expect(sheet).toContain('<c r="B2"><v>5</v></c>');
    expect(sheet).toContain('<c r="C3"><f>B2*2</f></c>');
    expect(sheet).toContain('<c r="A2" t="b"><v>1</v></c>');
    expect(sheet.indexOf('r="A2"')).toBeLessThan(sheet.indexOf('r="B2"'));
    expect(files["xl/workbook.xml"].text).toContain('fullCalcOnLoad="1"');
    expect(files["xl/styles.xml"].compressed).toBe(pythonRead(blank)["xl/styles.xml"].compressed);
    const again = await readSheet(await readWorkbook(saved), 0);
    expect(again.cells.get("B2").display).toBe("5");
  });

  it("drops the calculation chain and copies every other entry untouched", async () => {
    const bytes = makeZip(
      workbookFiles({
        sheets: [
          { name: "A", xml: '<dimension ref="A1:D1"/><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="D1" s="3"><v>4</v></c></row><row r="3"><c r="A3"><v>3</v></c></row></sheetData>' },
          { name: "B", xml: "<sheetData/>" },
        ],
        calcChain: true,
      }),
      { descriptor: true },
    );
    const before = pythonRead(bytes);
    const book = await readWorkbook(bytes);
    const saved = await saveWorkbook(book, edits(0, { B2: "x", C1: "2", D1: "", A1: "" }));
    const after = pythonRead(saved);
    expect(Object.keys(after)).not.toContain("xl/calcChain.xml");
    expect(after["xl/_rels/workbook.xml.rels"].text).not.toMatch(/calcChain/i);
    expect(after["[Content_Types].xml"].text).not.toMatch(/calcChain/i);
    for (const name of ["xl/worksheets/sheet2.xml", "xl/media/image1.png"]) {
      expect(after[name].compressed).toBe(before[name].compressed);
      expect(after[name].flags & 8).toBe(0);
    }
    const sheet = after["xl/worksheets/sheet1.xml"].text;
    // Row 2 goes before row 3, C1 between A1 and D1; clearing D1 keeps its style, A1 goes.
    expect(sheet.indexOf('<row r="2">')).toBeLessThan(sheet.indexOf('<row r="3">'));
    expect(sheet).toContain('<c r="C1"><v>2</v></c><c r="D1" s="3"/>');
    expect(sheet).not.toContain('r="A1"');
    expect(sheet).toContain('<dimension ref="A1:D2"/>');
  });
});
