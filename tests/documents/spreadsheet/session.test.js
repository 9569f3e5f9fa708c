import { describe, expect, it } from "vitest";

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { makeZip, pythonRead, workbookFiles, TABLE_NS } from "./fixture.js";
import { SheetSession, statusText } from "../../../src/documents/spreadsheet/session.js";

function workbook() {
  return makeZip(
    workbookFiles({
      sheets: [
        {
          name: "Main",
          xml:
            '<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="array" ref="B1:B3">A1</f><v>1</v></c></row></sheetData>',
          rels: '<Relationship Id="t1" Type="x/table" Target="../tables/table1.xml"/>',
          tables: [["xl/tables/table1.xml", `<table xmlns="${TABLE_NS}" ref="D5:E9"/>`]],
        },
        { name: "Other", xml: '<sheetData><row r="2"><c r="B2" t="inlineStr"><is><t>there</t></is></c></row></sheetData>' },
      ],
    }),
  );
}

async function open() {
  const session = new SheetSession();
  await session.load(workbook());
  return session;
}

describe("SheetSession", { timeout: 120000 }, () => {
  it("reads ranges as shown, pending inputs included", async () => {
    const s = await open();
    expect(s.commit("C1", "=A1*2")).toBeNull();
    expect(await s.readRange({ range: "a1:c1" })).toEqual({ sheet: "Main", range: "A1:C1", values: [["1", "1", "=A1*2"]] });
    expect((await s.readRange({ range: "D20:A1" })).range).toBe("D20:A1");
    expect((await s.readRange({ range: "B2", sheet: "Other" })).values).toEqual([["there"]]);
    expect((await s.readRange({ range: "B2", sheet: 1 })).values).toEqual([["there"]]);
    await expect(s.readRange({ range: "A1:ZZ1000" })).rejects.toThrow("Read at most 10000 cells at a time.");
    await expect(s.readRange({ range: "nope" })).rejects.toThrow('Give a range like "A1:D20".');
    await expect(s.readRange({ range: "A1", sheet: "Missing" })).rejects.toThrow("No worksheet named Missing.");
  });

  it("sets cells like typing them, all or nothing", async () => {
    const s = await open();
    expect(await s.setCells({ cells: { b5: true, C2: null, D2: 1e3 } })).toEqual({ sheet: "Main", changed: 3 });
    expect(s.input("B5")).toBe("TRUE");
    expect(s.input("D2")).toBe("1000");
    expect(s.pendingCount()).toBe(2); // C2 was empty and stays so
    await expect(s.setCells({ cells: { A2: 1, "A1:B2": 2 } })).rejects.toThrow("A1:B2 is not a cell reference.");
    expect(s.input("A2")).toBe("");
    await expect(s.setCells({ cells: { B1: 2 } })).rejects.toThrow(
      "B1 anchors a shared or array formula other cells use. Edit it in Excel.",
    );
    await expect(s.setCells({ cells: { B2: 2 } })).rejects.toThrow("B2 is part of an array formula. Edit it in Excel.");
    await expect(s.setCells({ cells: { E5: 2 } })).rejects.toThrow("E5 is a table header. Edit it in Excel.");
    await expect(s.setCells({ cells: [1] })).rejects.toThrow('Give cells as an object like { "B2": 5, "C2": "=B2*2" }.');
    const many = Object.fromEntries(Array.from({ length: 1001 }, (_, i) => [`A${i + 10}`, i]));
    await expect(s.setCells({ cells: many })).rejects.toThrow("Set at most 1000 cells at a time.");
    await expect(s.setCells({ cells: { A2: "=SUM(A1:A3" } })).rejects.toThrow(
      "A2: This formula has an unclosed \u201c(\u201d.",
    );
  });

  it("drops an input typed back to the file's value", async () => {
    const s = await open();
    s.commit("A1", "5");
    expect(s.pendingCount()).toBe(1);
    expect(s.view("A1")).toEqual({ text: "5", numeric: true, edited: true, pendingFormula: false });
    s.commit("A1", "1");
    expect(s.pendingCount()).toBe(0);
    expect(statusText({ notice: null, editable: true, pending: 1 })).toBe("1 unsaved change");
    expect(statusText({ notice: null, editable: true, pending: 2 })).toBe("2 unsaved changes");
    expect(statusText({ notice: null, editable: true, pending: 0 })).toBe("All changes saved");
    expect(statusText({ notice: null, editable: true, pending: 0, kept: true })).toBe("Unsaved changes from the last session");
    expect(statusText({ notice: null, editable: true, pending: 2, kept: true })).toBe("2 unsaved changes");
    expect(statusText({ notice: null, editable: false, pending: 2 })).toBe("Read-only");
  });

  it("saves set-cells on the blank template so that python's zipfile reads the cells", async () => {
    const blank = readFileSync(fileURLToPath(new URL("../../../src/documents/spreadsheet/blank.xlsx", import.meta.url)));
    const s = new SheetSession();
    await s.load(new Uint8Array(blank));
    expect(await s.setCells({ cells: { A1: "Total", B1: 42, C1: "=B1*2" } })).toEqual({ sheet: "Sheet1", changed: 3 });
    const files = pythonRead(await s.serialize());
    const sheet = files["xl/worksheets/sheet1.xml"].text;
    expect(sheet).toContain('<dimension ref="A1:C1"/>');
    expect(sheet).toContain('<c r="B1"><v>42</v></c><c r="C1"><f>B1*2</f></c>');
    expect(sheet).toContain(">Total</t>");
    await s.saved();
    expect(s.pendingCount()).toBe(0);
    expect(s.view("B1")).toEqual({ text: "42", numeric: true, edited: false, pendingFormula: false });
  });

  it("keeps inputs typed during a save pending after it", async () => {
    const s = await open();
    s.commit("A2", "saved");
    s.commit("A3", "also saved");
    const bytes = await s.serialize();
    expect(bytes.length).toBeGreaterThan(0);
    s.commit("A3", "typed during the save");
    s.commit("A4", "new");
    s.commit("A2", "saved"); // equal to what the save writes: dropped afterwards
    await s.saved();
    expect([...s.edits.get(0).keys()].sort()).toEqual(["A3", "A4"]);
    expect(s.data.cells.get("A2").display).toBe("saved");
    expect(s.saving).toBeNull();
  });

  it("hands over the unsaved workbook for keeping without starting a save", async () => {
    const s = await open();
    expect(await s.unsavedBytes()).toEqual(workbook());
    s.commit("A2", "kept");
    const kept = new SheetSession();
    await kept.load(await s.unsavedBytes());
    expect(kept.view("A2").text).toBe("kept");
    expect(s.saving).toBeNull();
    expect(s.pendingCount()).toBe(1);
  });

  it("keeps the text still being typed as its cell's, without entering it", async () => {
    const s = await open();
    const typed = new SheetSession();
    await typed.load(await s.unsavedBytes({ address: "C1", input: "half-typed" }));
    expect(typed.view("C1").text).toBe("half-typed");
    expect(s.pendingCount()).toBe(0);
    // Over a pending input of the same cell, beside another; a cell that refuses input keeps its own.
    s.commit("C1", "entered");
    s.commit("A2", "other");
    const over = new SheetSession();
    await over.load(await s.unsavedBytes({ address: "C1", input: "retyped" }));
    expect([over.view("C1").text, over.view("A2").text]).toEqual(["retyped", "other"]);
    const refused = new SheetSession();
    await refused.load(await s.unsavedBytes({ address: "B1", input: "anchored" }));
    expect(refused.view("B1").text).not.toBe("anchored");
    expect(s.input("C1")).toBe("entered");
  });
});
