// Grid: the worksheet view with its selection, in-place editor, keyboard and mouse. It knows the
// session only through the callbacks it is given: show (what a cell displays), input (what a cell
// holds), commit (an edit; answers a refusal or null), select (the active cell changed) and draft
// (the in-place editor opened, closed or its text changed).
// The in-place editor sits inside the grid's body, so its keys, presses and clipboard events also
// bubble through the body: the grid handles only what comes from the grid itself.

import { cellRef } from "./cells.js";
import { renderView } from "./grid-render.js";
import { Columns, ROW_HEIGHT, extent } from "./layout.js";

// The grid's elements in the page, by their ids.
export function gridElements(doc) {
  const byId = (id) => doc.getElementById(id);
  return {
    body: byId("body"),
    canvas: byId("canvas"),
    cells: byId("cells"),
    colHeads: byId("col-heads"),
    rowHeads: byId("row-heads"),
    selection: byId("selection"),
    editor: byId("editor"),
  };
}

// Tab, with or without Shift. With Shift the display sends ISO_Left_Tab, whose key name the web
// view may not give as "Tab": the key's code and number say it all the same.
const isTab = (event) => event.key === "Tab" || event.code === "Tab" || event.keyCode === 9;

export class Grid {
  constructor(elements, callbacks) {
    this.el = elements;
    this.cb = callbacks;
    this.editable = false;
    this.active = { row: 0, col: 0 };
    this.rows = 100;
    this.columns = new Columns(26);
    this.editing = false;
    this.frame = 0;
    const { body, editor } = elements;
    body.addEventListener("scroll", () => this.redrawSoon());
    new ResizeObserver(() => this.redrawSoon()).observe(body);
    body.addEventListener("keydown", (event) => this.fromGrid(event) && this.onKey(event));
    body.addEventListener("mousedown", (event) => this.onMouseDown(event));
    editor.addEventListener("keydown", (event) => this.onEditorKey(event));
    editor.addEventListener("input", () => this.cb.draft());
    editor.addEventListener("blur", () => {
      if (this.editing) this.closeEditor(true);
    });
  }

  // True for events of the grid itself, false for those that bubble up from the in-place editor.
  fromGrid(event) {
    return !this.el.editor.contains(event.target);
  }

  address() {
    return cellRef(this.active.row, this.active.col);
  }

  // True while the in-place editor holds text the cell does not: typed, not yet committed.
  holdsInput() {
    return this.editing && this.el.editor.value !== this.cb.input(this.address());
  }

  // The open editor's typed text and its cell, or null.
  draft() {
    return this.holdsInput() ? { address: this.address(), input: this.el.editor.value } : null;
  }

  // A newly shown sheet: size, scroll position and selection start over. An editor still open
  // holds an input the old sheet refused; it does not follow onto this one.
  setData(data) {
    if (this.editing) this.closeEditor(false);
    const size = extent(data);
    this.rows = size.rows;
    this.columns = new Columns(size.cols, data.widths);
    this.el.canvas.style.width = `${this.columns.total()}px`;
    this.el.canvas.style.height = `${this.rows * ROW_HEIGHT}px`;
    this.el.body.scrollTop = 0;
    this.el.body.scrollLeft = 0;
    this.select(0, 0);
  }

  redrawSoon() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.redraw();
    });
  }

  redraw() {
    const { body, cells, colHeads, rowHeads } = this.el;
    renderView({ body, cells, colHeads, rowHeads, columns: this.columns, rows: this.rows, active: this.active, show: this.cb.show });
  }

  select(row, col) {
    this.active = {
      row: Math.max(0, Math.min(this.rows - 1, row)),
      col: Math.max(0, Math.min(this.columns.count - 1, col)),
    };
    const { selection, body } = this.el;
    const left = this.columns.left(this.active.col);
    const top = this.active.row * ROW_HEIGHT;
    const width = this.columns.width(this.active.col);
    selection.style.left = `${left}px`;
    selection.style.top = `${top}px`;
    selection.style.width = `${width}px`;
    selection.style.height = `${ROW_HEIGHT}px`;
    if (left < body.scrollLeft) body.scrollLeft = left;
    else if (left + width > body.scrollLeft + body.clientWidth) body.scrollLeft = left + width - body.clientWidth;
    if (top < body.scrollTop) body.scrollTop = top;
    else if (top + ROW_HEIGHT > body.scrollTop + body.clientHeight) body.scrollTop = top + ROW_HEIGHT - body.clientHeight;
    this.redraw();
    this.cb.select(this.address());
  }

  move(rows, cols) {
    this.select(this.active.row + rows, this.active.col + cols);
  }

  openEditor(text) {
    if (!this.editable) return;
    const { editor } = this.el;
    editor.hidden = false;
    editor.style.left = `${this.columns.left(this.active.col)}px`;
    editor.style.top = `${this.active.row * ROW_HEIGHT}px`;
    editor.style.width = `${Math.max(160, this.columns.width(this.active.col) + 2)}px`;
    editor.value = text;
    this.editing = true;
    editor.focus();
    editor.setSelectionRange(text.length, text.length);
    this.cb.draft();
  }

  // Commits (or discards) the open editor; answers whether the grid may move on. A refused input
  // keeps the editor open with what was typed, beside the refusal in the status line.
  closeEditor(commit) {
    const { editor, body } = this.el;
    if (commit && this.cb.commit(this.address(), editor.value)) return false;
    this.editing = false;
    editor.hidden = true;
    body.focus();
    this.redraw();
    this.cb.draft();
    return true;
  }

  // An open editor's text goes into the cell before the workbook is saved.
  finishEditing() {
    if (this.editing) this.closeEditor(true);
  }

  onEditorKey(event) {
    if (event.key === "Escape") {
      event.preventDefault();
      this.closeEditor(false);
    } else if (event.key === "Enter" && !event.altKey) {
      event.preventDefault();
      if (this.closeEditor(true)) this.move(event.shiftKey ? -1 : 1, 0);
    } else if (isTab(event)) {
      event.preventDefault();
      if (this.closeEditor(true)) this.move(0, event.shiftKey ? -1 : 1);
    }
  }

  onMouseDown(event) {
    if (event.button !== 0 || !this.fromGrid(event)) return;
    const { body } = this.el;
    const rect = body.getBoundingClientRect();
    // A press on the body's scroll bars scrolls; it selects nothing. The canvas covers all the
    // body's content, so a press on the body itself is on its scroll bars.
    if (event.target === body || event.clientX - rect.left >= body.clientWidth || event.clientY - rect.top >= body.clientHeight) return;
    // The press usually lands on a cell element that the redraw below replaces, and a press on a
    // detached element takes the focus away: the grid sets the focus itself. Without the press's
    // own focusing, the page's frame takes the keyboard from the host page only when asked.
    event.preventDefault();
    body.ownerDocument.defaultView.focus();
    if (this.editing && !this.closeEditor(true)) {
      this.el.editor.focus();
      return;
    }
    const x = event.clientX - rect.left + body.scrollLeft;
    const y = event.clientY - rect.top + body.scrollTop;
    this.select(Math.floor(y / ROW_HEIGHT), this.columns.at(x));
    body.focus();
    // The second press of a double click opens the editor: the browser's own double-click event
    // never comes, since the first press's cell element was replaced in between.
    if (event.detail === 2) this.openEditor(this.cb.input(this.address()));
  }

  onKey(event) {
    const page = Math.max(1, Math.floor(this.el.body.clientHeight / ROW_HEIGHT) - 1);
    const keys = {
      ArrowUp: () => this.move(-1, 0),
      ArrowDown: () => this.move(1, 0),
      ArrowLeft: () => this.move(0, -1),
      ArrowRight: () => this.move(0, 1),
      PageUp: () => this.move(-page, 0),
      PageDown: () => this.move(page, 0),
      Home: () => this.select(event.ctrlKey ? 0 : this.active.row, 0),
      F2: () => this.openEditor(this.cb.input(this.address())),
      Delete: () => this.editable && this.cb.commit(this.address(), ""),
      Backspace: () => this.editable && this.cb.commit(this.address(), ""),
    };
    if (isTab(event)) {
      event.preventDefault();
      this.move(0, event.shiftKey ? -1 : 1);
      return;
    }
    if (event.key === "Enter") {
      event.preventDefault();
      if (event.altKey) this.openEditor(this.cb.input(this.address()));
      else this.move(event.shiftKey ? -1 : 1, 0);
      return;
    }
    const action = keys[event.key];
    if (action) {
      event.preventDefault();
      action();
      return;
    }
    if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey && this.editable) {
      event.preventDefault();
      this.openEditor(event.key);
    }
  }
}
