import { createRequire } from "node:module";

import { describe, expect, it } from "vitest";

import { Grid, gridElements } from "../../../src/documents/spreadsheet/grid.js";

// The editor's modules run in a page; here a jsdom window (from the page's development packages,
// which this folder does not reach) stands in for it. Loaded with the module, outside any hook's
// time limit.
const { JSDOM } = createRequire(new URL("../../../web/package.json", import.meta.url))("jsdom");
const { window } = new JSDOM("<!doctype html><body></body>", { pretendToBeVisual: true });
Object.assign(globalThis, {
  window,
  document: window.document,
  KeyboardEvent: window.KeyboardEvent,
  MouseEvent: window.MouseEvent,
  requestAnimationFrame: window.requestAnimationFrame.bind(window),
  ResizeObserver: class {
    observe() {}
  },
});

// The grid's elements as the page lays them out, and a session behind the callbacks that records
// every commit, refuses the inputs listed in `refuse` and notes whether the editor held typed text
// each time it reported a draft.
function setup({ refuse = {} } = {}) {
  document.body.innerHTML = `<div id="col-heads"></div><div id="row-heads"></div>
    <div id="body" tabindex="0"><div id="canvas"><div id="cells"></div><div id="selection"></div>
    <textarea id="editor" hidden></textarea></div></div>`;
  const byId = (id) => document.getElementById(id);
  // A body of 800 × 600 pixels: the cells used here are all in view, so nothing scrolls.
  Object.defineProperties(byId("body"), { clientWidth: { value: 800 }, clientHeight: { value: 600 } });
  const inputs = { B3: "300" };
  const commits = [];
  const drafts = [];
  const grid = new Grid(gridElements(document), {
    show: (address) => ({ text: inputs[address] ?? "" }),
    input: (address) => inputs[address] ?? "",
    commit: (address, input) => {
      commits.push([address, input]);
      return refuse[input] ?? null;
    },
    select: () => {},
    draft: () => drafts.push(grid.holdsInput()),
  });
  grid.editable = true;
  grid.setData({ rows: 3, cols: 2, widths: new Map(), cells: new Map() });
  grid.select(2, 1); // B3
  byId("body").focus();
  return { grid, commits, drafts, body: byId("body"), editor: byId("editor") };
}

function key(target, text) {
  const parts = text.split("+");
  const name = parts.pop();
  const event = new KeyboardEvent("keydown", {
    key: name,
    bubbles: true,
    cancelable: true,
    ctrlKey: parts.includes("Ctrl"),
    shiftKey: parts.includes("Shift"),
    altKey: parts.includes("Alt"),
  });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

function state({ grid, commits, editor }) {
  return { at: grid.address(), editing: grid.editing, text: grid.editing ? editor.value : null, commits };
}

describe("Grid keys", () => {
  // [case, keys pressed in the open editor (text "31" in B3), what follows]
  const inEditor = [
    ["a typed character stays the editor's", "0", { at: "B3", editing: true, text: "31", commits: [] }],
    ["an arrow moves the caret, not the selection", "ArrowDown", { at: "B3", editing: true, text: "31", commits: [] }],
    ["Delete edits the text, not the cell", "Delete", { at: "B3", editing: true, text: "31", commits: [] }],
    ["Enter commits and moves down one row", "Enter", { at: "B4", editing: false, text: null, commits: [["B3", "31"]] }],
    ["Shift+Enter commits and moves up", "Shift+Enter", { at: "B2", editing: false, text: null, commits: [["B3", "31"]] }],
    ["Tab commits and moves one column right", "Tab", { at: "C3", editing: false, text: null, commits: [["B3", "31"]] }],
    ["Shift+Tab commits and moves left", "Shift+Tab", { at: "A3", editing: false, text: null, commits: [["B3", "31"]] }],
    ["Escape discards", "Escape", { at: "B3", editing: false, text: null, commits: [] }],
  ];
  it.each(inEditor)("in the editor: %s", (_name, pressed, expected) => {
    const g = setup();
    key(g.body, "3");
    g.editor.value += "1"; // what the text area itself does with a key it is given
    key(g.editor, pressed);
    expect(state(g)).toEqual(expected);
    if (!expected.editing) expect(document.activeElement).toBe(g.body);
  });

  // [case, key pressed on the grid, what follows, whether the key is taken]
  const onGrid = [
    ["a character opens the editor with it", "x", { at: "B3", editing: true, text: "x", commits: [] }, true],
    ["F2 opens the editor on the cell's input", "F2", { at: "B3", editing: true, text: "300", commits: [] }, true],
    ["Alt+Enter opens the editor too", "Alt+Enter", { at: "B3", editing: true, text: "300", commits: [] }, true],
    ["Enter moves down one row", "Enter", { at: "B4", editing: false, text: null, commits: [] }, true],
    ["Down moves down", "ArrowDown", { at: "B4", editing: false, text: null, commits: [] }, true],
    ["Tab moves right", "Tab", { at: "C3", editing: false, text: null, commits: [] }, true],
    ["Ctrl+Home goes to A1", "Ctrl+Home", { at: "A1", editing: false, text: null, commits: [] }, true],
    ["Delete clears the cell", "Delete", { at: "B3", editing: false, text: null, commits: [["B3", ""]] }, true],
    ["Ctrl+S is left to others", "Ctrl+s", { at: "B3", editing: false, text: null, commits: [] }, false],
  ];
  it.each(onGrid)("on the grid: %s", (_name, pressed, expected, taken) => {
    const g = setup();
    expect(key(g.body, pressed)).toBe(taken);
    expect(state(g)).toEqual(expected);
  });

  it("keeps a refused input open in the editor, and commits an open editor before a save", () => {
    const g = setup({ refuse: { "=SUM(A1": "B3: This formula has an unclosed “(”." } });
    key(g.body, "=");
    g.editor.value = "=SUM(A1";
    key(g.editor, "Enter");
    expect(state(g)).toEqual({ at: "B3", editing: true, text: "=SUM(A1", commits: [["B3", "=SUM(A1"]] });
    g.editor.value = "=SUM(A1)";
    g.grid.finishEditing();
    expect(state(g)).toEqual({ at: "B3", editing: false, text: null, commits: [["B3", "=SUM(A1"], ["B3", "=SUM(A1)"]] });
  });
});

// Shift+Tab reaches the page as the display's ISO_Left_Tab; a key name other than "Tab" must not
// leave it to the browser, which would move the keyboard to the formula bar.
describe("Grid Shift+Tab named otherwise", () => {
  const backTab = (target) => {
    const event = new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };
  it("commits the editor and moves left, and moves left from the grid", () => {
    const g = setup();
    key(g.body, "3");
    expect(backTab(g.editor)).toBe(true);
    expect(state(g)).toEqual({ at: "A3", editing: false, text: null, commits: [["B3", "3"]] });
    expect(document.activeElement).toBe(g.body);
    g.grid.select(2, 1);
    expect(backTab(g.body)).toBe(true);
    expect(state(g)).toMatchObject({ at: "A3", editing: false });
  });
});

describe("Grid draft", () => {
  const typed = (g, text) => {
    g.editor.value += text;
    g.editor.dispatchEvent(new window.Event("input", { bubbles: true }));
  };
  // [case, what is done, whether the editor holds typed text at each draft report and at the end]
  const cases = [
    ["a typed character is held from the first key", (g) => key(g.body, "t"), [true, true]],
    ["F2 on the cell's input holds nothing until a key changes it", (g) => (key(g.body, "F2"), typed(g, "5")), [false, true, true]],
    ["Escape lets the typed text go", (g) => (key(g.body, "t"), key(g.editor, "Escape")), [true, false, false]],
    ["a committed input is no longer held", (g) => (key(g.body, "7"), key(g.editor, "Enter")), [true, false, false]],
    ["a refused input stays held", (g) => (key(g.body, "="), typed(g, "bad"), key(g.editor, "Enter")), [true, true, true]],
  ];
  it.each(cases)("%s", (_name, act, expected) => {
    const g = setup({ refuse: { "=bad": "B3: refused" } });
    act(g);
    expect([...g.drafts, g.grid.holdsInput()]).toEqual(expected);
  });
});

describe("Grid mouse", () => {
  const canvas = () => document.getElementById("canvas");
  const press = (target, x, y, detail = 1) => {
    const event = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y, detail });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it("selects the cell under a press, keeps the keyboard on the grid and edits on a double click", () => {
    const g = setup();
    const cell = g.body.querySelector("#cells div"); // B3's element, which the redraw replaces
    expect(press(cell, 88 + 10, 26 * 5 + 3)).toBe(true); // B6
    expect(g.grid.address()).toBe("B6");
    expect(document.activeElement).toBe(g.body);
    expect(g.grid.editing).toBe(false);
    press(canvas(), 88 + 10, 26 * 2 + 3, 2); // a double click on B3
    expect(state(g)).toMatchObject({ at: "B3", editing: true, text: "300" });
  });

  it("leaves presses inside the open editor to the editor", () => {
    const g = setup();
    key(g.body, "4");
    g.editor.value = "42";
    expect(press(g.editor, 400, 400)).toBe(false);
    press(g.editor, 400, 400, 2);
    expect(state(g)).toEqual({ at: "B3", editing: true, text: "42", commits: [] });
  });

  it("leaves presses on the scroll bars to scrolling", () => {
    const g = setup();
    expect(press(g.body, 805, 10)).toBe(false); // beside the content
    expect(press(canvas(), 10, 605)).toBe(false); // below the body's view
    expect(press(g.body, 10, 10)).toBe(false); // an overlay scroll bar over the content
    expect(g.grid.address()).toBe("B3");
  });

  it("commits an open editor when another cell is pressed", () => {
    const g = setup();
    key(g.body, "7");
    press(canvas(), 10, 10); // A1
    expect(state(g)).toEqual({ at: "A1", editing: false, text: null, commits: [["B3", "7"]] });
  });
});
