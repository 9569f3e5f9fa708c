// CSV and TSV for the spreadsheet preview: quotes open only at a field's start, "" inside quotes
// is one quote, carriage returns are dropped, and the preview's bounds cut fields, cells and rows.

export const MAX_ROWS = 500;
export const MAX_CELLS = 100;
export const MAX_CELL_TEXT = 20_000;

export function parseDelimited(text: string, separator: "," | "\t"): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  let fieldStart = true;
  const endField = () => {
    if (row.length < MAX_CELLS) row.push(field);
    field = "";
    fieldStart = true;
  };
  const endRow = () => {
    endField();
    if (row.some((f) => f !== "")) rows.push(row);
    row = [];
  };
  const append = (ch: string) => {
    if (field.length < MAX_CELL_TEXT) field += ch;
    fieldStart = false;
  };
  for (let i = 0; i < text.length && rows.length < MAX_ROWS; i++) {
    const ch = text[i];
    if (ch === "\r") continue;
    if (quoted) {
      if (ch !== '"') append(ch);
      else if (text[i + 1] === '"') {
        append('"');
        i++;
      } else quoted = false;
    } else if (ch === '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
    } else if (ch === separator) endField();
    else if (ch === "\n") endRow();
    else append(ch);
  }
  if (rows.length < MAX_ROWS && (row.length > 0 || field !== "")) endRow();
  return rows;
}
