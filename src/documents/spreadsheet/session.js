// SheetSession: the open workbook, the shown sheet and the inputs not saved yet, with the rules
// every edit path ends in (commit), the shown value of a cell, the three agent operations and the
// save in flight (inputs typed while it runs stay pending).

import { cellRef, parseInput, parseRange, parseRef } from "./cells.js";
import { saveWorkbook } from "./edits.js";
import { lockedReason } from "./protect.js";
import { inputProblem } from "./rules.js";
import { readSheet, readWorkbook } from "./workbook.js";

export const MAX_READ_CELLS = 10000;
export const MAX_SET_CELLS = 1000;

function copyEdits(edits) {
  return new Map([...edits].map(([sheet, cells]) => [sheet, new Map(cells)]));
}

export class SheetSession {
  constructor() {
    this.book = null;
    this.index = 0;
    this.data = null;
    this.edits = new Map();
    this.saving = null;
    this.pendingBytes = null;
    // the file's bytes as read or last saved
    this.bytes = null;
  }

  async load(bytes) {
    const book = await readWorkbook(bytes);
    const index = Math.min(this.index, book.sheets.length - 1);
    const data = await readSheet(book, index);
    this.book = book;
    this.index = index;
    this.data = data;
    this.edits = new Map();
    this.bytes = bytes;
  }

  async show(index) {
    const data = await readSheet(this.book, index);
    this.index = index;
    this.data = data;
  }

  pendingCount() {
    let count = 0;
    for (const cells of this.edits.values()) count += cells.size;
    return count;
  }

  fileInput(address, data = this.data) {
    return data.cells.get(address)?.input ?? "";
  }

  // The input a cell holds: the pending one, else the file's.
  input(address) {
    const pending = this.edits.get(this.index)?.get(address);
    return pending ?? this.fileInput(address);
  }

  // What the grid shows for a cell: {text, numeric, edited, pendingFormula}.
  view(address) {
    const pending = this.edits.get(this.index)?.get(address);
    if (pending !== undefined) {
      const meaning = parseInput(pending);
      return { text: pending, numeric: meaning.kind === "number", edited: true, pendingFormula: meaning.kind === "formula" };
    }
    const cell = this.data.cells.get(address);
    if (!cell) return { text: "", numeric: false, edited: false, pendingFormula: false };
    return { text: cell.display, numeric: cell.numeric, edited: false, pendingFormula: false };
  }

  problem(address, input, data = this.data) {
    const ref = parseRef(address);
    if (!ref) return `${address} is not a cell reference.`;
    const key = cellRef(ref.row, ref.col);
    if (data.cells.get(key)?.anchored) return `${key} anchors a shared or array formula other cells use. Edit it in Excel.`;
    const reason = lockedReason(data.locked, ref);
    if (reason) return `${key} ${reason}. Edit it in Excel.`;
    const rule = inputProblem(input);
    if (rule) return `${key}: ${rule}`;
    return null;
  }

  // Records an input for a cell of a sheet; returns the refusal's message, or null.
  commit(address, input, sheet = this.index, data = this.data) {
    const problem = this.problem(address, input, data);
    if (problem) return problem;
    const ref = parseRef(address);
    const key = cellRef(ref.row, ref.col);
    const inFlight = this.saving?.get(sheet)?.get(key);
    const baseline = inFlight ?? data.cells.get(key)?.input ?? "";
    if (!this.edits.has(sheet)) this.edits.set(sheet, new Map());
    const cells = this.edits.get(sheet);
    if (input === baseline && inFlight === undefined) cells.delete(key);
    else {
      cells.delete(key);
      cells.set(key, input);
    }
    return null;
  }

  resolveSheet(sheet) {
    if (sheet === undefined || sheet === null || sheet === "") return this.index;
    if (typeof sheet === "number" && this.book.sheets[sheet]) return sheet;
    const name = String(sheet);
    const index = this.book.sheets.findIndex((s) => s.name === name);
    if (index < 0) throw new Error(`No worksheet named ${name}.`);
    return index;
  }

  async sheetData(index) {
    return index === this.index ? this.data : readSheet(this.book, index);
  }

  listSheets() {
    return {
      sheets: this.book.sheets.map((s, index) => ({ index, name: s.name })),
      active: this.book.sheets[this.index].name,
    };
  }

  async readRange(args) {
    const index = this.resolveSheet(args?.sheet);
    const range = parseRange(String(args?.range ?? ""));
    if (!range) throw new Error('Give a range like "A1:D20".');
    if ((range.bottom - range.top + 1) * (range.right - range.left + 1) > MAX_READ_CELLS)
      throw new Error(`Read at most ${MAX_READ_CELLS} cells at a time.`);
    const data = await this.sheetData(index);
    const pending = this.edits.get(index);
    const values = [];
    for (let row = range.top; row <= range.bottom; row++) {
      const line = [];
      for (let col = range.left; col <= range.right; col++) {
        const key = cellRef(row, col);
        line.push(pending?.get(key) ?? data.cells.get(key)?.display ?? "");
      }
      values.push(line);
    }
    return { sheet: this.book.sheets[index].name, range: String(args.range).toUpperCase(), values };
  }

  // set-cells steps 2 to 6: all entries are checked before any changes.
  async setCells(args) {
    const index = this.resolveSheet(args?.sheet);
    const cells = args?.cells;
    if (cells === null || typeof cells !== "object" || Array.isArray(cells))
      throw new Error('Give cells as an object like { "B2": 5, "C2": "=B2*2" }.');
    const entries = Object.entries(cells);
    if (entries.length > MAX_SET_CELLS) throw new Error(`Set at most ${MAX_SET_CELLS} cells at a time.`);
    const prepared = [];
    for (const [key, value] of entries) {
      const ref = parseRef(key);
      if (!ref) throw new Error(`${key} is not a cell reference.`);
      const input = value === true ? "TRUE" : value === false ? "FALSE" : value === null ? "" : String(value);
      prepared.push([cellRef(ref.row, ref.col), input]);
    }
    const data = await this.sheetData(index);
    for (const [address, input] of prepared) {
      const problem = this.problem(address, input, data);
      if (problem) throw new Error(problem);
    }
    for (const [address, input] of prepared) this.commit(address, input, index, data);
    return { sheet: this.book.sheets[index].name, changed: entries.length };
  }

  async serialize() {
    const copy = copyEdits(this.edits);
    this.saving = copy;
    try {
      this.pendingBytes = await saveWorkbook(this.book, copy);
      return this.pendingBytes;
    } catch (error) {
      this.saving = null;
      this.pendingBytes = null;
      throw error;
    }
  }

  // The workbook with every pending input, for keeping only: nothing counts as saved. `draft`
  // ({address, input}) is text still in the shown sheet's open editor: it counts as the cell's,
  // as it would once entered (an input the cell would refuse is left out). With nothing pending it
  // is the file as it stands, byte for byte.
  async unsavedBytes(draft = null) {
    const edits = copyEdits(this.edits);
    if (draft && !this.problem(draft.address, draft.input)) {
      if (!edits.has(this.index)) edits.set(this.index, new Map());
      edits.get(this.index).set(draft.address, draft.input);
    }
    const pending = [...edits.values()].some((cells) => cells.size > 0);
    return !pending && this.bytes ? this.bytes : saveWorkbook(this.book, edits);
  }

  async saved() {
    const copy = this.saving;
    const bytes = this.pendingBytes;
    this.pendingBytes = null;
    try {
      if (!copy || !bytes) return;
      const book = await readWorkbook(bytes);
      let index;
      let data;
      do {
        index = Math.min(this.index, book.sheets.length - 1);
        data = await readSheet(book, index);
      } while (index !== Math.min(this.index, book.sheets.length - 1));
      const remaining = new Map();
      for (const [sheet, cells] of this.edits) {
        for (const [address, input] of cells) {
          if (copy.get(sheet)?.get(address) === input) continue;
          if (!remaining.has(sheet)) remaining.set(sheet, new Map());
          remaining.get(sheet).set(address, input);
        }
      }
      this.book = book;
      this.index = index;
      this.data = data;
      this.edits = remaining;
      this.bytes = bytes;
    } finally {
      this.saving = null;
    }
  }
}

// `kept`: the workbook shown is unsaved edits Quillmark kept from an earlier session.
export function statusText({ notice, editable, pending, kept = false }) {
  if (notice) return notice;
  if (!editable) return "Read-only";
  if (pending === 1) return "1 unsaved change";
  if (pending > 1) return `${pending} unsaved changes`;
  if (kept) return "Unsaved changes from the last session";
  return "All changes saved";
}
