// Start-up and wiring of the spreadsheet editor: the host connection, theme, tabs, name box,
// formula bar, status line, clipboard, saves and the three agent operations.

import { connect } from "./_quillmark/document-sdk.js";
import { cellRef, parseRef } from "./cells.js";
import { parseTsv } from "./clipboard.js";
import { Grid, gridElements } from "./grid.js";
import { SheetSession, statusText } from "./session.js";

const byId = (id) => document.getElementById(id);
const COLOURS = { background: "--background", foreground: "--foreground", mutedForeground: "--muted", border: "--border", accent: "--accent" };

const session = new SheetSession();
let client = null;
let notice = null;
let grid = null;

function applyTheme(context) {
  document.documentElement.style.colorScheme = context?.theme ?? "light";
  for (const [name, variable] of Object.entries(COLOURS)) {
    const value = context?.colors?.[name];
    if (value) document.documentElement.style.setProperty(variable, value);
  }
}

function editable() {
  return Boolean(client?.capabilities?.edit);
}

// The host shows unsaved edits it kept from an earlier session as the workbook itself.
function keptEdits() {
  return client?.document?.unsavedEdits === true;
}

// The unsaved inputs, counting text typed into the open editor as one more for a cell without
// a pending input: it is unsaved from the first key.
function pendingCount() {
  const typed = grid.holdsInput() && !session.edits.get(session.index)?.has(grid.address());
  return session.pendingCount() + (typed ? 1 : 0);
}

function showPending() {
  const pending = pendingCount();
  client.setDirty(pending > 0);
  byId("status").textContent = statusText({ notice, editable: editable(), pending, kept: keptEdits() });
}

function refresh() {
  showPending();
  byId("formula-bar").value = session.input(grid.address());
  grid.redraw();
}

function afterEdit(refusal) {
  notice = refusal;
  refresh();
  return refusal;
}

function renderTabs() {
  const tabs = byId("tabs");
  tabs.replaceChildren(
    ...session.book.sheets.map((sheet, index) => {
      const tab = document.createElement("button");
      tab.className = "tab";
      tab.type = "button";
      tab.setAttribute("role", "tab");
      tab.setAttribute("aria-selected", String(index === session.index));
      tab.textContent = sheet.name;
      tab.addEventListener("click", () => void showSheet(index));
      return tab;
    }),
  );
}

async function showSheet(index) {
  try {
    await session.show(index);
  } catch (error) {
    client.reportError(error);
    return;
  }
  renderTabs();
  grid.setData(session.data);
  byId("body").focus();
}

async function load() {
  const bytes = await client.read();
  await session.load(bytes);
  renderTabs();
  grid.setData(session.data);
  notice = null;
  refresh();
}

function onSelect(address) {
  byId("name-box").value = address;
  const bar = byId("formula-bar");
  bar.value = session.input(address);
  bar.readOnly = !editable();
  notice = null;
  byId("status").textContent = statusText({ notice, editable: editable(), pending: pendingCount(), kept: keptEdits() });
}

function wireBars() {
  const nameBox = byId("name-box");
  const bar = byId("formula-bar");
  const body = byId("body");
  nameBox.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      const ref = parseRef(nameBox.value);
      if (ref) {
        grid.select(ref.row, ref.col);
        body.focus();
      }
    } else if (event.key === "Escape") {
      body.focus();
    }
  });
  bar.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (editable()) afterEdit(session.commit(grid.address(), bar.value));
      body.focus();
    } else if (event.key === "Escape") {
      bar.value = session.input(grid.address());
      body.focus();
    }
  });
  // Copy and paste inside the in-place editor stay the editor's own text editing.
  body.addEventListener("copy", (event) => {
    if (!grid.fromGrid(event)) return;
    event.preventDefault();
    event.clipboardData.setData("text/plain", session.input(grid.address()));
  });
  body.addEventListener("paste", (event) => {
    if (!grid.fromGrid(event)) return;
    event.preventDefault();
    if (!editable()) return;
    const rows = parseTsv(event.clipboardData.getData("text/plain"));
    const cells = {};
    rows.forEach((row, r) =>
      row.forEach((value, c) => {
        cells[cellRef(grid.active.row + r, grid.active.col + c)] = value;
      }),
    );
    session
      .setCells({ cells })
      .then(() => afterEdit(null))
      .catch((error) => afterEdit(error.message));
  });
}

async function start() {
  client = await connect();
  applyTheme(client.context);
  client.onContextChange(applyTheme);
  if (typeof CompressionStream === "undefined" || typeof DecompressionStream === "undefined") {
    client.reportError("This system's web view is too old to open workbooks here.");
    return;
  }
  grid = new Grid(gridElements(document), {
    show: (address) => session.view(address),
    input: (address) => session.input(address),
    commit: (address, input) => afterEdit(session.commit(address, input)),
    select: onSelect,
    draft: showPending,
  });
  grid.editable = editable();
  try {
    await load();
  } catch (error) {
    client.reportError(error);
    return;
  }
  byId("loading").hidden = true;
  byId("app").hidden = false;
  grid.select(0, 0);
  byId("body").focus();
  wireBars();
  // After a move that shows this pane the host hands it the keys: back where they were in the
  // page (the cell being edited, a bar), else to the grid.
  client.onFocusRequest(() => {
    const held = document.activeElement;
    (held && held !== document.body ? held : byId("body")).focus();
  });
  client.ready();

  client.onDocumentChange(() => {
    load().catch((error) => client.reportError(error));
  });
  client.onSave((request) => {
    // Bytes kept against a crash hold the text being typed as its cell's, and leave the editor open.
    if (request?.purpose === "keep") return session.unsavedBytes(grid.draft());
    grid.finishEditing();
    return session.serialize();
  });
  client.onSaved(async () => {
    try {
      await session.saved();
    } catch (error) {
      client.reportError(error);
    } finally {
      renderTabs();
      refresh();
    }
  });
  client.onOperation("list-sheets", () => session.listSheets());
  client.onOperation("read-range", (args) => session.readRange(args));
  client.onOperation("set-cells", async (args) => {
    if (!editable()) throw new Error("This workbook is open read-only.");
    try {
      return await session.setCells(args);
    } finally {
      refresh();
    }
  });
}

void start().catch((error) => {
  if (client) client.reportError(error);
  else console.error(error);
});
