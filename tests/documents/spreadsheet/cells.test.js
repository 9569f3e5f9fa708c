import { describe, expect, it } from "vitest";

import { cellRef, columnName, parseInput, parseRange, parseRef } from "../../../src/documents/spreadsheet/cells.js";
import { parseTsv } from "../../../src/documents/spreadsheet/clipboard.js";
import { inputProblem } from "../../../src/documents/spreadsheet/rules.js";

describe("A1 addresses", () => {
  it("names columns in bijective base 26 and reads them back", () => {
    for (const [col, name] of [[0, "A"], [25, "Z"], [26, "AA"], [51, "AZ"], [52, "BA"], [16383, "XFD"]]) {
      expect(columnName(col)).toBe(name);
      expect(parseRef(`${name}1`)).toEqual({ row: 0, col });
    }
    expect(cellRef(11, 1)).toBe("B12");
  });

  it("accepts absolute forms and refuses what is not one cell", () => {
    expect(parseRef(" $b$12 ")).toEqual({ row: 11, col: 1 });
    for (const bad of ["A0", "A1048577", "XFE1", "ABCD1", "A1:B2", "1A", "", "A12345678"]) expect(parseRef(bad)).toBeNull();
    expect(parseRef("A1048576")).toEqual({ row: 1048575, col: 0 });
  });

  it("normalises range corners", () => {
    expect(parseRange("D20:A1")).toEqual({ top: 0, left: 0, bottom: 19, right: 3 });
    expect(parseRange("b2")).toEqual({ top: 1, left: 1, bottom: 1, right: 1 });
    expect(parseRange("A1:B2:ZZ9")).toEqual({ top: 0, left: 0, bottom: 1, right: 1 });
    expect(parseRange("A1:")).toBeNull();
  });
});

describe("parseInput", () => {
  it.each([
    ["", { kind: "empty" }],
    ["=A1+1", { kind: "formula", text: "A1+1" }],
    ["=", { kind: "text", text: "=" }],
    ["1e3", { kind: "number", text: "1000" }],
    [" -.5 ", { kind: "number", text: "-0.5" }],
    ["1e400", { kind: "text", text: "1e400" }],
    ["TrUe", { kind: "bool", value: true }],
    [" text ", { kind: "text", text: " text " }],
    ["1.", { kind: "number", text: "1" }],
  ])("%j", (input, meaning) => expect(parseInput(input)).toEqual(meaning));
});

describe("inputProblem", () => {
  it.each([
    ["=SUM(A1:A3", "This formula has an unclosed \u201c(\u201d."],
    ["=A1)", "This formula has an unmatched \u201c)\u201d."],
    ['="a(', "This formula has an unclosed quote."],
    ["=  ", "This formula is empty or malformed."],
    ["==1", "This formula is empty or malformed."],
    ["a\u0001b", "Cells cannot contain control characters."],
    ["\uD800", "Cells cannot contain control characters."],
    ["x".repeat(32768), "Cells hold at most 32767 characters."],
    ["=" + "1".repeat(8193), "Formulas are limited to 8192 characters."],
  ])("%#", (input, message) => expect(inputProblem(input)).toBe(message));

  it("allows tabs, line ends, a lone = and text at the limit", () => {
    for (const ok of ["a\tb\r\nc", "=", "x".repeat(32767), '=IF(A1="(",1,2)', "\uD83D\uDE00"]) expect(inputProblem(ok)).toBeNull();
  });
});

describe("parseTsv", () => {
  it.each([
    ["", [[""]]],
    ["a\tb\n", [["a", "b"]]],
    ["a\tb\r\nc\td\re\tf", [["a", "b"], ["c", "d"], ["e", "f"]]],
    ['"x\ty\n""z"""\tw', [['x\ty\n"z"', "w"]]],
    ["a\n\nb", [["a"], [""], ["b"]]],
  ])("%j", (text, rows) => expect(parseTsv(text)).toEqual(rows));
});
