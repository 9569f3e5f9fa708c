// Draws the part of the grid in view: only visible rows and columns exist as elements, so a sheet
// of any size scrolls without creating its cells. Cell text is always set as text, never markup.

import { cellRef, columnName } from "./cells.js";
import { ROW_HEIGHT } from "./layout.js";

const PENDING_TIP = "Calculated when the workbook is opened in Excel";

function place(element, left, top, width) {
  element.style.left = `${left}px`;
  element.style.top = `${top}px`;
  element.style.width = `${width}px`;
}

// view: {body, cells, colHeads, rowHeads, columns, rows, active {row, col}, show(address)}
export function renderView(view) {
  const { body, columns } = view;
  const top = body.scrollTop;
  const left = body.scrollLeft;
  const height = body.clientHeight;
  const width = body.clientWidth;
  const firstRow = Math.floor(top / ROW_HEIGHT);
  const lastRow = Math.min(view.rows - 1, Math.ceil((top + height) / ROW_HEIGHT));
  const firstCol = columns.at(left);
  const lastCol = columns.at(left + width);

  const cells = document.createDocumentFragment();
  const colHeads = document.createDocumentFragment();
  const rowHeads = document.createDocumentFragment();
  for (let col = firstCol; col <= lastCol; col++) {
    const head = document.createElement("div");
    head.className = col === view.active.col ? "head active" : "head";
    head.textContent = columnName(col);
    place(head, columns.left(col) - left, 0, columns.width(col));
    colHeads.appendChild(head);
  }
  for (let row = firstRow; row <= lastRow; row++) {
    const head = document.createElement("div");
    head.className = row === view.active.row ? "head active" : "head";
    head.textContent = String(row + 1);
    place(head, 0, row * ROW_HEIGHT - top, view.rowHeads.clientWidth);
    rowHeads.appendChild(head);
    for (let col = firstCol; col <= lastCol; col++) {
      const shown = view.show(cellRef(row, col));
      if (!shown.text && !shown.edited) continue;
      const cell = document.createElement("div");
      cell.className = "cell";
      if (shown.numeric) cell.classList.add("number");
      if (shown.edited) cell.classList.add("edited");
      if (shown.pendingFormula) cell.classList.add("formula-pending");
      cell.textContent = shown.text;
      cell.title = shown.pendingFormula ? PENDING_TIP : shown.text;
      place(cell, columns.left(col), row * ROW_HEIGHT, columns.width(col));
      cells.appendChild(cell);
    }
  }
  view.cells.replaceChildren(cells);
  view.colHeads.replaceChildren(colHeads);
  view.rowHeads.replaceChildren(rowHeads);
}
