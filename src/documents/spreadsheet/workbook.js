// Reading a workbook package into what the grid shows: the sheets in workbook order, shared
// strings, date styles, and each sheet's cells (display text, input text, numeric, anchored),
// extent, column widths and locked ranges. Sheets are parsed only when shown or named.

import { parseRef } from "./cells.js";
import { entryText, readZip } from "./zip.js";
import { lockedRanges } from "./protect.js";

export const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
export const REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
export const DATE_FORMATS = new Set([14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47]);
const MAX_WIDTH_COLUMNS = 200;

export function parseXml(text) {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) throw new Error("The workbook contains damaged XML.");
  return doc;
}

export function elements(node, name) {
  return Array.from(node.getElementsByTagNameNS(MAIN_NS, name));
}

export function firstElement(node, name) {
  return node.getElementsByTagNameNS(MAIN_NS, name)[0] ?? null;
}

export async function partText(entries, name) {
  const entry = entries.find((e) => e.name === name);
  return entry ? entryText(entry) : "";
}

// The text of the "t" elements below a node, leaving out phonetic hints ("rPh").
export function runText(node) {
  let text = "";
  for (const t of elements(node, "t")) {
    const parent = t.parentNode;
    if (parent && parent.localName === "rPh") continue;
    text += t.textContent ?? "";
  }
  return text;
}

function isDateCode(code) {
  const bare = code.replace(/"[^"]*"/g, "").replace(/\[[^\]]*\]/g, "").replace(/\\./g, "");
  return /[dmyh]/i.test(bare);
}

function dateStyles(styles) {
  const result = new Set();
  if (!styles) return result;
  const custom = new Map();
  for (const format of elements(styles, "numFmt"))
    custom.set(Number(format.getAttribute("numFmtId")), format.getAttribute("formatCode") ?? "");
  const cellXfs = firstElement(styles, "cellXfs");
  if (!cellXfs) return result;
  const xfs = Array.from(cellXfs.childNodes).filter((n) => n.nodeType === 1 && n.localName === "xf");
  xfs.forEach((xf, index) => {
    const id = Number(xf.getAttribute("numFmtId") ?? "0");
    if (DATE_FORMATS.has(id) || (custom.has(id) && isDateCode(custom.get(id)))) result.add(index);
  });
  return result;
}

export async function readWorkbook(bytes) {
  const entries = readZip(bytes);
  const workbookText = await partText(entries, "xl/workbook.xml");
  if (!workbookText) throw new Error("This file has no workbook part. Is it an .xlsx file?");
  const workbook = parseXml(workbookText);
  const relsText = await partText(entries, "xl/_rels/workbook.xml.rels");
  const rels = parseXml(relsText || "<Relationships/>");
  const targets = new Map();
  for (const rel of Array.from(rels.getElementsByTagName("Relationship")))
    targets.set(rel.getAttribute("Id"), rel.getAttribute("Target") ?? "");
  const names = new Set(entries.map((e) => e.name));
  const sheets = [];
  for (const sheet of elements(workbook, "sheet")) {
    const target = targets.get(sheet.getAttributeNS(REL_NS, "id")) ?? "";
    const path = target.startsWith("/") ? target.slice(1) : "xl/" + target.replace(/^\.\//, "");
    if (!names.has(path)) continue;
    sheets.push({ name: sheet.getAttribute("name") ?? path, path });
  }
  if (sheets.length === 0) throw new Error("This workbook has no worksheets to show.");
  const shared = [];
  const sharedText = await partText(entries, "xl/sharedStrings.xml");
  if (sharedText) for (const si of elements(parseXml(sharedText), "si")) shared.push(runText(si));
  const stylesText = await partText(entries, "xl/styles.xml");
  return { entries, sheets, shared, dateStyles: dateStyles(stylesText ? parseXml(stylesText) : null) };
}

function pad(n, width = 2) {
  return String(n).padStart(width, "0");
}

// Excel's 1900 date system, with its fictitious 29 February 1900.
export function dateText(serial) {
  const ms = Math.round((serial - (serial < 60 ? 25568 : 25569)) * 86400000);
  const d = new Date(ms);
  const date = `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
  if (Number.isInteger(serial)) return date;
  return `${date} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`;
}

export function formatNumber(stored) {
  const value = Number(stored);
  if (stored.trim() === "" || !Number.isFinite(value)) return stored;
  if (Number.isInteger(value)) return String(value);
  return String(Number(value.toPrecision(12)));
}

function firstChild(node, name) {
  for (const child of Array.from(node.childNodes))
    if (child.nodeType === 1 && child.localName === name && child.namespaceURI === MAIN_NS) return child;
  return null;
}

export async function readSheet(book, index) {
  const sheet = book.sheets[index];
  const doc = parseXml(await partText(book.entries, sheet.path));
  const cells = new Map();
  let rows = 0;
  let cols = 0;
  for (const c of elements(doc, "c")) {
    const ref = parseRef(c.getAttribute("r") ?? "");
    if (!ref) continue;
    rows = Math.max(rows, ref.row + 1);
    cols = Math.max(cols, ref.col + 1);
    const type = c.getAttribute("t") ?? "n";
    const v = firstChild(c, "v");
    const value = v ? (v.textContent ?? "") : "";
    const f = firstChild(c, "f");
    const style = Number(c.getAttribute("s") ?? "0");
    let display;
    if (type === "s") display = book.shared[Number(value)] ?? "";
    else if (type === "inlineStr") display = runText(firstChild(c, "is") ?? c);
    else if (type === "b") display = value === "1" ? "TRUE" : "FALSE";
    else if (type === "n" && value !== "")
      display =
        book.dateStyles.has(style) && Number.isFinite(Number(value)) ? dateText(Number(value)) : formatNumber(value);
    else display = value;
    const formula = f ? (f.textContent ?? "") : "";
    const input = formula !== "" ? "=" + formula : type === "n" ? value : display;
    cells.set(`${c.getAttribute("r")}`.trim().replace(/\$/g, "").toUpperCase(), {
      display,
      input,
      numeric: type === "n" && value !== "",
      anchored: Boolean(f && (f.getAttribute("t") === "array" || f.hasAttribute("ref"))),
    });
  }
  const widths = new Map();
  for (const col of elements(doc, "col")) {
    const width = Number(col.getAttribute("width"));
    if (!Number.isFinite(width) || col.getAttribute("width") === null) continue;
    const min = Number(col.getAttribute("min"));
    const max = Math.min(Number(col.getAttribute("max")), MAX_WIDTH_COLUMNS);
    for (let c = min; c <= max; c++) widths.set(c - 1, Math.max(24, Math.round(width * 7 + 5)));
  }
  const locked = await lockedRanges(book.entries, sheet.path, doc, parseXml);
  return { cells, rows, cols, widths, locked };
}
