// A1 addresses: columns in bijective base 26 (A … Z, AA … XFD), rows from 1; counted from 0 inside
// the editor.

export const MAX_ROWS = 1048576;
export const MAX_COLS = 16384;

export function columnName(col) {
  let n = col + 1;
  let name = "";
  while (n > 0) {
    const rest = (n - 1) % 26;
    name = String.fromCharCode(65 + rest) + name;
    n = Math.floor((n - 1) / 26);
  }
  return name;
}

export function cellRef(row, col) {
  return columnName(col) + String(row + 1);
}

const REF = /^\$?([A-Za-z]{1,3})\$?([0-9]{1,7})$/;

// {row, col} counted from 0, or null when the text is not one cell's address.
export function parseRef(text) {
  const match = REF.exec(String(text).trim());
  if (!match) return null;
  let col = 0;
  for (const letter of match[1].toUpperCase()) col = col * 26 + (letter.charCodeAt(0) - 64);
  const row = Number(match[2]);
  if (row < 1 || row > MAX_ROWS || col > MAX_COLS) return null;
  return { row: row - 1, col: col - 1 };
}

// {top, left, bottom, right}: the corners in any order, normalised; null when either is not an address.
export function parseRange(text) {
  const pieces = String(text).split(":");
  const a = parseRef(pieces[0]);
  const b = parseRef(pieces.length > 1 ? pieces[1] : pieces[0]);
  if (!a || !b) return null;
  return {
    top: Math.min(a.row, b.row),
    left: Math.min(a.col, b.col),
    bottom: Math.max(a.row, b.row),
    right: Math.max(a.col, b.col),
  };
}

const NUMBER = /^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;

// What a typed input means: {kind: "empty"}, {kind: "formula", text}, {kind: "number", text},
// {kind: "bool", value} or {kind: "text", text}.
export function parseInput(input) {
  if (input === "") return { kind: "empty" };
  if (input.length > 1 && input.startsWith("=")) return { kind: "formula", text: input.slice(1) };
  const trimmed = input.trim();
  if (NUMBER.test(trimmed)) {
    const value = Number(trimmed);
    if (Number.isFinite(value)) return { kind: "number", text: String(value) };
  }
  const lower = trimmed.toLowerCase();
  if (lower === "true" || lower === "false") return { kind: "bool", value: lower === "true" };
  return { kind: "text", text: input };
}
