// Saving: only the sheets with changed cells are rewritten, in place in their XML so row and cell
// order, styles and unknown markup stay; the workbook is marked for full recalculation and the
// calculation chain dropped; every other entry's compressed bytes are copied untouched.

import { cellRef, parseInput, parseRef } from "./cells.js";
import { replacedEntry, writeZip } from "./zip.js";
import { MAIN_NS, parseXml, partText } from "./workbook.js";

const XML_NS = "http://www.w3.org/XML/1998/namespace";

function childElements(node, name) {
  return Array.from(node.childNodes).filter((n) => n.nodeType === 1 && n.localName === name);
}

function orderKey(r) {
  if (r === null) return 0;
  const ref = parseRef(r);
  return ref ? ref.row * 20000 + ref.col : -1;
}

function findRow(doc, sheetData, rowNumber) {
  const rows = childElements(sheetData, "row");
  const found = rows.find((row) => row.getAttribute("r") === String(rowNumber));
  if (found) return found;
  const row = doc.createElementNS(MAIN_NS, "row");
  row.setAttribute("r", String(rowNumber));
  const after = rows.find((existing) => Number(existing.getAttribute("r")) > rowNumber);
  sheetData.insertBefore(row, after ?? null);
  return row;
}

function findCell(doc, row, ref, address) {
  const cells = childElements(row, "c");
  const found = cells.find((c) => c.getAttribute("r") === address);
  if (found) return found;
  const cell = doc.createElementNS(MAIN_NS, "c");
  cell.setAttribute("r", address);
  const key = ref.row * 20000 + ref.col;
  const after = cells.find((c) => orderKey(c.getAttribute("r")) > key);
  row.insertBefore(cell, after ?? null);
  return cell;
}

function writeCell(doc, cell, input) {
  for (const child of Array.from(cell.childNodes))
    if (child.nodeType === 1 && (child.localName === "v" || child.localName === "f" || child.localName === "is"))
      cell.removeChild(child);
  cell.removeAttribute("t");
  const meaning = parseInput(input);
  const add = (name, text) => {
    const element = doc.createElementNS(MAIN_NS, name);
    element.textContent = text;
    cell.appendChild(element);
    return element;
  };
  if (meaning.kind === "formula") add("f", meaning.text);
  else if (meaning.kind === "number") add("v", meaning.text);
  else if (meaning.kind === "bool") {
    cell.setAttribute("t", "b");
    add("v", meaning.value ? "1" : "0");
  } else if (meaning.kind === "text") {
    cell.setAttribute("t", "inlineStr");
    const is = doc.createElementNS(MAIN_NS, "is");
    const t = doc.createElementNS(MAIN_NS, "t");
    t.setAttributeNS(XML_NS, "xml:space", "preserve");
    t.textContent = meaning.text;
    is.appendChild(t);
    cell.appendChild(is);
  } else if (!cell.hasAttribute("s")) {
    cell.parentNode.removeChild(cell);
  }
}

function widenDimension(doc, changed) {
  const dimension = doc.getElementsByTagNameNS(MAIN_NS, "dimension")[0];
  if (!dimension) return;
  const pieces = (dimension.getAttribute("ref") ?? "").split(":");
  const a = parseRef(pieces[0]);
  const b = parseRef(pieces.length > 1 ? pieces[1] : pieces[0]);
  if (!a || !b) return;
  let top = Math.min(a.row, b.row);
  let left = Math.min(a.col, b.col);
  let bottom = Math.max(a.row, b.row);
  let right = Math.max(a.col, b.col);
  for (const ref of changed) {
    top = Math.min(top, ref.row);
    left = Math.min(left, ref.col);
    bottom = Math.max(bottom, ref.row);
    right = Math.max(right, ref.col);
  }
  dimension.setAttribute("ref", `${cellRef(top, left)}:${cellRef(bottom, right)}`);
}

function serialize(doc, original) {
  const text = new XMLSerializer().serializeToString(doc);
  const declaration = /^<\?xml[^>]*\?>/.exec(original);
  if (declaration && !text.startsWith("<?xml")) return `${declaration[0]}\r\n${text}`;
  return text;
}

const CALC_AFTER = ["definedNames", "externalReferences", "functionGroups", "sheets"];

async function forceRecalculation(entries, rewritten) {
  const workbookText = rewritten.get("xl/workbook.xml") ?? (await partText(entries, "xl/workbook.xml"));
  const workbook = parseXml(workbookText);
  let calcPr = workbook.getElementsByTagNameNS(MAIN_NS, "calcPr")[0];
  if (!calcPr) {
    calcPr = workbook.createElementNS(MAIN_NS, "calcPr");
    const root = workbook.documentElement;
    let anchor = null;
    for (const name of CALC_AFTER) {
      anchor = workbook.getElementsByTagNameNS(MAIN_NS, name)[0] ?? null;
      if (anchor) break;
    }
    if (anchor) anchor.parentNode.insertBefore(calcPr, anchor.nextSibling);
    else root.appendChild(calcPr);
  }
  calcPr.setAttribute("fullCalcOnLoad", "1");
  rewritten.set("xl/workbook.xml", serialize(workbook, workbookText));
  if (!entries.some((e) => e.name === "xl/calcChain.xml")) return false;
  const edit = async (name, drop) => {
    const text = rewritten.get(name) ?? (await partText(entries, name));
    if (!entries.some((e) => e.name === name)) return;
    const doc = parseXml(text);
    for (const element of drop(doc)) element.parentNode.removeChild(element);
    rewritten.set(name, serialize(doc, text));
  };
  await edit("xl/_rels/workbook.xml.rels", (doc) =>
    Array.from(doc.getElementsByTagNameNS("*", "Relationship")).filter((rel) =>
      /(^|\/)calcchain\.xml$/i.test(rel.getAttribute("Target") ?? ""),
    ),
  );
  await edit("[Content_Types].xml", (doc) =>
    Array.from(doc.getElementsByTagNameNS("*", "Override")).filter((o) =>
      /^\/?xl\/calcchain\.xml$/i.test(o.getAttribute("PartName") ?? ""),
    ),
  );
  return true;
}

// edits: Map of sheet index → Map of address → input, in the order first edited and entered.
export async function saveWorkbook(book, edits) {
  const rewritten = new Map();
  for (const [index, changes] of edits) {
    if (changes.size === 0) continue;
    const path = book.sheets[index].path;
    const original = rewritten.get(path) ?? (await partText(book.entries, path));
    const doc = parseXml(original);
    const sheetData = doc.getElementsByTagNameNS(MAIN_NS, "sheetData")[0];
    if (!sheetData) throw new Error("The workbook contains damaged XML.");
    const changed = [];
    for (const [address, input] of changes) {
      const ref = parseRef(address);
      if (!ref) continue;
      changed.push(ref);
      const row = findRow(doc, sheetData, ref.row + 1);
      writeCell(doc, findCell(doc, row, ref, cellRef(ref.row, ref.col)), input);
    }
    widenDimension(doc, changed);
    rewritten.set(path, serialize(doc, original));
  }
  let dropChain = false;
  if (rewritten.size > 0) dropChain = await forceRecalculation(book.entries, rewritten);
  const out = [];
  for (const entry of book.entries) {
    if (dropChain && entry.name === "xl/calcChain.xml") continue;
    out.push(rewritten.has(entry.name) ? await replacedEntry(entry, rewritten.get(entry.name)) : entry);
  }
  return writeZip(out);
}
