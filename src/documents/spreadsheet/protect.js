// Cells that must not be edited here: ranges of array and data-table formulas, and the header
// rows of tables.

import { parseRange } from "./cells.js";
import { entryText } from "./zip.js";

const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

function resolve(folder, target) {
  if (target.startsWith("/")) return target.slice(1);
  const parts = folder ? folder.split("/") : [];
  for (const piece of target.split("/")) {
    if (piece === "..") parts.pop();
    else if (piece !== "." && piece !== "") parts.push(piece);
  }
  return parts.join("/");
}

export async function lockedRanges(entries, sheetPath, doc, parseXml) {
  const locked = [];
  for (const f of Array.from(doc.getElementsByTagNameNS(MAIN_NS, "f"))) {
    const kind = f.getAttribute("t");
    const range = parseRange(f.getAttribute("ref") ?? "");
    if ((kind === "array" || kind === "dataTable") && f.hasAttribute("ref") && range)
      locked.push({ start: { row: range.top, col: range.left }, end: { row: range.bottom, col: range.right }, reason: "is part of an array formula" });
  }
  const slash = sheetPath.lastIndexOf("/");
  const folder = slash < 0 ? "" : sheetPath.slice(0, slash);
  const relsPath = `${folder ? folder + "/" : ""}_rels/${sheetPath.slice(slash + 1)}.rels`;
  const relsEntry = entries.find((e) => e.name === relsPath);
  if (!relsEntry) return locked;
  const rels = parseXml(await entryText(relsEntry));
  for (const rel of Array.from(rels.getElementsByTagName("Relationship"))) {
    if (!(rel.getAttribute("Type") ?? "").endsWith("/table") || rel.getAttribute("TargetMode") === "External") continue;
    const tableEntry = entries.find((e) => e.name === resolve(folder, rel.getAttribute("Target") ?? ""));
    if (!tableEntry) continue;
    const root = parseXml(await entryText(tableEntry)).documentElement;
    const range = parseRange(root.getAttribute("ref") ?? "");
    if (range && root.hasAttribute("ref") && root.getAttribute("headerRowCount") !== "0")
      locked.push({ start: { row: range.top, col: range.left }, end: { row: range.top, col: range.right }, reason: "is a table header" });
  }
  return locked;
}

export function lockedReason(locked, cell) {
  for (const range of locked)
    if (cell.row >= range.start.row && cell.row <= range.end.row && cell.col >= range.start.col && cell.col <= range.end.col)
      return range.reason;
  return null;
}
