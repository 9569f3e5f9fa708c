import { DOMParser as XmlParser } from "@xmldom/xmldom";
import { beforeAll, describe, expect, it } from "vitest";

import { bytesToDataUrl, decodeDataUrl } from "../dataUrl";
import { buildZip, type FixtureEntry } from "../testing/zipFixture";
import { parseDelimited } from "./delimited";
import { decodeDocxSource, validateDocx } from "./docxArchive";
import { clampZoom, wheelZoom } from "./imageZoom";
import { readNotebook } from "./notebook";
import { NOT_A_PDF, pdfProblem } from "./pdf";
import { columnOf, readXlsx } from "./xlsx";
import { crc32 } from "./zip";

beforeAll(() => {
  // The web view's parser in the page; xmldom stands in for it under node.
  (globalThis as any).DOMParser = XmlParser;
});

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const RELS = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"';
const docxParts = (extra: FixtureEntry[] = [], body = "<w:p><w:r><w:t>Hello</w:t></w:r></w:p>"): FixtureEntry[] => [
  { name: "[Content_Types].xml", data: '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>' },
  { name: "_rels/.rels", data: `<Relationships ${RELS}><Relationship Id="r1" Type="http://x/officeDocument" Target="word/document.xml"/></Relationships>` },
  { name: "word/document.xml", data: `<w:document ${W}><w:body>${body}</w:body></w:document>` },
  ...extra,
];
const rels = (rel: string): FixtureEntry => ({ name: "word/_rels/document.xml.rels", data: `<Relationships ${RELS}>${rel}</Relationships>` });

describe("validateDocx", () => {
  const INVALID = "Invalid or unsupported DOCX archive.";
  const cases: [string, Uint8Array | Promise<Uint8Array>, string | null][] = [
    ["a plain document", buildZip(docxParts()), null],
    ["stored parts", buildZip(docxParts().map((e) => ({ ...e, method: 0 as const }))), null],
    ["a hyperlink to the web", buildZip(docxParts([rels('<Relationship Id="h" Type="http://x/hyperlink" Target="https://example.org" TargetMode="External"/>')])), null],
    ["a comment short of the end", buildZip(docxParts(), new TextEncoder().encode("note")).then((z) => z.subarray(0, z.length - 1)), INVALID],
    ["macros", buildZip(docxParts([{ name: "word/vbaProject.bin", data: "x" }])), "Documents with active content are not supported."],
    ["an embedded object", buildZip(docxParts([{ name: "word/Embeddings/x.bin", data: "x" }])), "Documents with active content are not supported."],
    ["an external image", buildZip(docxParts([rels('<Relationship Id="i" Type="http://x/image" Target="http://evil/x.png" TargetMode="External"/>')])), "Documents with external resources are not supported."],
    ["an absolute part target", buildZip(docxParts([rels('<Relationship Id="i" Type="http://x/image" Target="/etc/passwd"/>')])), "Documents with external resources are not supported."],
    ["a part larger than declared", buildZip(docxParts([{ name: "word/big.xml", data: "<a>" + "x".repeat(5000) + "</a>", declaredSize: 100 }])), "Invalid DOCX part size or document too large."],
    ["a part smaller than declared", buildZip(docxParts([{ name: "word/s.xml", data: "<a/>", declaredSize: 9 }])), "Invalid DOCX part size."],
    ["a stored part of the wrong size", buildZip(docxParts([{ name: "word/s.xml", data: "<a/>", method: 0, declaredSize: 9 }])), "Invalid DOCX part size."],
    ["a wrong checksum", buildZip(docxParts([{ name: "word/c.xml", data: "<a/>", crc: 1 }])), "Corrupt DOCX archive checksum."],
    ["encryption", buildZip(docxParts([{ name: "word/e.xml", data: "<a/>", flags: 1 }])), "Encrypted or unsupported DOCX compression."],
    ["a DTD", buildZip(docxParts([{ name: "word/d.xml", data: '<!DOCTYPE a [<!ENTITY x "y">]><a/>' }])), "Unsafe XML declarations are not supported."],
    ["broken XML", buildZip(docxParts([{ name: "word/b.xml", data: "<a><b></a>" }])), "Invalid document XML."],
    ["a bad symbol", buildZip(docxParts([], '<w:p><w:r><w:sym w:char="XYZ"/></w:r></w:p>')), "Invalid document XML symbol."],
    ["a good symbol", buildZip(docxParts([], '<w:p><w:r><w:sym w:font="Wingdings" w:char="F0E0"/></w:r></w:p>')), null],
    ["a path outside", buildZip(docxParts([{ name: "../x.xml", data: "<a/>" }])), INVALID],
    ["a duplicate name", buildZip(docxParts([{ name: "word/document.xml", data: "<a/>" }])), INVALID],
    ["no Word document", buildZip(docxParts().slice(0, 2)), "Archive has no supported Word document."],
    ["not an archive", new TextEncoder().encode("hello"), INVALID],
    ["too large", new Uint8Array(25 * 1024 * 1024 + 1), "Document is too large (25 MiB maximum)."],
  ];
  it.each(cases)("%s", async (_name, bytes, expected) => {
    const result = await validateDocx(await bytes).then(() => null, (e: Error) => e.message);
    expect(result).toBe(expected);
  });

  it("decodes only Base64 data URLs within the bound", () => {
    expect(Array.from(decodeDocxSource("data:application/x;base64,AAEC"))).toEqual([0, 1, 2]);
    expect(() => decodeDocxSource("data:text/plain,abc")).toThrow("Invalid document data URL.");
    expect(() => decodeDocxSource("data:a;base64,AA===")).toThrow("Invalid document data URL.");
    expect(() => decodeDocxSource("data:a;base64," + "A".repeat(35_000_000))).toThrow("Document is too large (25 MiB maximum).");
  });
});

describe("data URLs", () => {
  it("round-trips bytes and reads URI-encoded content as bytes", () => {
    const bytes = Uint8Array.from([0, 255, 10, 65]);
    expect(Array.from(decodeDataUrl(bytesToDataUrl(bytes, "application/pdf")))).toEqual([0, 255, 10, 65]);
    expect(Array.from(decodeDataUrl("data:text/csv,a%2Cb%FF"))).toEqual([97, 44, 98, 255]);
    expect(() => decodeDataUrl("blob:abc")).toThrow("The supplied document is not a data URL.");
    expect(() => decodeDataUrl("data:text/plain")).toThrow("The supplied document is not a data URL.");
  });
});

describe("CSV and TSV", () => {
  const cases: [string, string, "," | "\t", string[][]][] = [
    ["quoted quotes, an empty line and a bare quote", '"a""b",c\n\nx"y,z\n', ",", [['a"b', "c"], ['x"y', "z"]]],
    ["carriage returns and a quoted line feed", 'a,"b\r\nc"\r\nd,e', ",", [["a", "b\nc"], ["d", "e"]]],
    ["tabs", "a\tb,c\n", "\t", [["a", "b,c"]]],
    ["a row of empty fields is skipped", ",,\nx", ",", [["x"]]],
  ];
  it.each(cases)("%s", (_name, text, sep, rows) => expect(parseDelimited(text, sep)).toEqual(rows));

  it("cuts fields, cells and rows at the preview's bounds", () => {
    const wide = Array.from({ length: 150 }, (_, i) => String(i)).join(",");
    expect(parseDelimited(wide, ",")[0]).toHaveLength(100);
    expect(parseDelimited("x".repeat(30_000), ",")[0][0]).toHaveLength(20_000);
    expect(parseDelimited("a\n".repeat(800), ",")).toHaveLength(500);
  });
});

describe("XLSX", () => {
  const sheet = (rows: string) => `<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>${rows}</sheetData></worksheet>`;
  const shared = { name: "xl/sharedStrings.xml", data: '<sst xmlns="x"><si><t>zero</t></si><si><r><t>o</t></r><r><t>ne</t></r></si></sst>' };

  it("reads the first worksheet with shared strings, inline strings and gaps", async () => {
    const zip = await buildZip([
      shared,
      { name: "xl/worksheets/sheet2.xml", data: sheet('<row r="1"><c r="A1" t="s"><v>1</v></c><c r="C1"><v>3</v></c></row><row r="2"><c r="B2" t="inlineStr"><is><t>in</t></is></c><c r="C2" t="s"><v>9</v></c></row>') },
    ]);
    expect(await readXlsx(zip)).toEqual([["one", "", "3"], ["", "in", "9"]]);
  });

  it("refuses what it cannot preview", async () => {
    const message = (bytes: Uint8Array) => readXlsx(bytes).then(() => null, (e: Error) => e.message);
    expect(await message(new Uint8Array(10))).toBe("Invalid XLSX archive");
    expect(await message(await buildZip([shared]))).toBe("Workbook has no worksheet");
    // Declared small, inflating past 8 MiB: stopped while streaming.
    const bomb = await buildZip([{ name: "xl/worksheets/sheet1.xml", data: new Uint8Array(9 * 1024 * 1024), declaredSize: 10 }]);
    expect(await message(bomb)).toBe("Workbook preview is too large");
  });

  it("maps column letters", () => {
    expect([columnOf("A1"), columnOf("Z3"), columnOf("AA1"), columnOf(null)]).toEqual([0, 25, 26, 0]);
  });
});

describe("notebook", () => {
  const nb = (cells: unknown[]) => JSON.stringify({ cells });
  it("shows 200 cells of 201 with the note", () => {
    const result = readNotebook(nb(Array.from({ length: 201 }, () => ({ cell_type: "code", source: ["x"] }))));
    expect(result.kind === "ok" && [result.cells.length, result.more]).toEqual([200, true]);
  });
  it("reads sources and outputs", () => {
    const result = readNotebook(
      nb([
        { cell_type: "markdown", source: ["# T", "itle"] },
        { cell_type: "code", source: "print(1)", outputs: [{ text: ["1\n"] }, { data: { "image/png": "iVBO\nRw==" } }, { data: { "text/plain": ["x"] } }, {}] },
        "not a cell",
      ]),
    );
    expect(result).toEqual({
      kind: "ok",
      more: false,
      cells: [
        { markdown: true, source: "# Title", outputs: [] },
        { markdown: false, source: "print(1)", outputs: [{ text: "1\n" }, { png: "data:image/png;base64,iVBORw==" }, { text: "x" }] },
      ],
    });
  });
  it.each([
    ["{", "invalid"],
    ['{"cells": 3}', "invalid"],
    [" ".repeat(10_000_001), "tooLarge"],
  ])("%#: %s", (text, kind) => expect(readNotebook(text).kind).toBe(kind));
});

describe("image zoom", () => {
  it("keeps the zoom within 10 % and 1,000 %", () => {
    expect([wheelZoom(1, 100), wheelZoom(1, -100), wheelZoom(0.1, 100), wheelZoom(10, -1), clampZoom(0.35 - 0.25)]).toEqual([0.9, 1.1, 0.1, 10, 0.1]);
  });
});

it("CRC-32 is the standard reflected one", () => {
  expect(crc32(new TextEncoder().encode("123456789"))).toBe(0xcbf43926);
});

describe("pdfProblem", () => {
  const text = (t: string) => new TextEncoder().encode(t);
  const random = Uint8Array.from({ length: 4096 }, (_, i) => (i * 7919 + 13) % 251);
  it.each([
    ["a PDF", text("%PDF-1.4\n1 0 obj\n%%EOF\n"), null],
    ["a header after leading junk", text(" ".repeat(1000) + "%PDF-1.7"), null],
    ["random bytes", random, NOT_A_PDF],
    ["an empty file", new Uint8Array(0), NOT_A_PDF],
    ["a header cut short", text("%PDF"), NOT_A_PDF],
    ["a header past the first 1,024 bytes", text(" ".repeat(1020) + "%PDF-1.7"), NOT_A_PDF],
  ])("%s", (_name, bytes, problem) => {
    expect(pdfProblem(bytes)).toBe(problem);
  });
});
