import { describe, expect, it, vi } from "vitest";

import {
  arrange,
  arrangePlaces,
  dockCell,
  dropEdge,
  fillHoles,
  isValidGrid,
  moveCell,
  normalise,
  normalizeToTabs,
  resizeWeights,
  resizeRows,
  slotAt,
  splitCell,
  swapCells,
  type Place,
} from "./grid";
import type { Grid } from "../records/workspace";

// A grid from rows of text: each character is a tab id, "." a hole; a tab spans where it repeats.
function g(...rows: string[]): Grid {
  const cells = new Map<string, { col: number; row: number; right: number; bottom: number }>();
  rows.forEach((line, r) =>
    [...line].forEach((ch, c) => {
      if (ch === ".") return;
      const cell = cells.get(ch);
      if (!cell) cells.set(ch, { col: c, row: r, right: c, bottom: r });
      else {
        cell.right = Math.max(cell.right, c);
        cell.bottom = Math.max(cell.bottom, r);
      }
    }),
  );
  const columnCount = Math.max(...rows.map((r) => r.length));
  return {
    cells: [...cells].map(([tabId, c]) => ({ id: `c${tabId}`, tabId, col: c.col, row: c.row, colSpan: c.right - c.col + 1, rowSpan: c.bottom - c.row + 1 })),
    columnCount,
    columnRatios: Array(columnCount).fill(1),
  };
}

// The grid drawn back as rows of text (holes as ".").
function draw(grid: Grid | null): string[] {
  if (!grid) return [];
  const rows = grid.cells.reduce((n, c) => Math.max(n, c.row + c.rowSpan), 0);
  const out = Array.from({ length: rows }, () => Array(grid.columnCount).fill("."));
  for (const c of grid.cells) for (let r = c.row; r < c.row + c.rowSpan; r++) for (let x = c.col; x < c.col + c.colSpan; x++) out[r][x] = c.tabId;
  return out.map((r) => r.join(""));
}

describe("validation", () => {
  it.each([
    ["a two-cell grid", g("AB"), true],
    ["ratios not matching the column count", { ...g("AB"), columnRatios: [1] }, false],
    ["a zero ratio", { ...g("AB"), columnRatios: [1, 0] }, false],
    ["an infinite row ratio", { ...g("AB"), rowRatios: [Infinity] }, false],
    ["a fractional column", { ...g("AB"), cells: [{ id: "x", tabId: "A", col: 0.5, row: 0, colSpan: 1, rowSpan: 1 }] }, false],
    ["a zero span", { ...g("AB"), cells: [{ id: "x", tabId: "A", col: 0, row: 0, colSpan: 0, rowSpan: 1 }] }, false],
    ["a cell without an id", { ...g("AB"), cells: [{ tabId: "A", col: 0, row: 0, colSpan: 1, rowSpan: 1 }] }, false],
    ["no column count", { cells: [], columnRatios: [] }, false],
  ])("%s", (_, grid, valid) => expect(isValidGrid(grid)).toBe(valid));
});

describe("shared steps", () => {
  it.each([
    ["a hole below grows the cell above down", ["AB", "A."], ["AB", "AB"]],
    ["a hole under a wide cell is taken from the left", ["AA", "B."], ["AA", "BB"]],
    ["a hole with nothing above or left of it stays", [".A", "BA"], [".A", "BA"]],
  ])("fill holes: %s", (_, rows, expected) => expect(draw(fillHoles(g(...rows)))).toEqual(expected));

  it.each([
    ["a hole at the top left is taken by the cell below growing up", [".A", "BA"], ["BA", "BA"]],
    ["drops an uncovered column", ["A.B"], ["AB"]],
    ["repacks overlapping cells by rows", ["AB"], ["AB"]],
  ])("normalise: %s", (_, rows, expected) => expect(draw(normalise(g(...rows)))).toEqual(expected));

  it("repacks overlapping cells row by row", () => {
    const base = g("AB", "CD");
    const overlapping: Grid = { ...base, cells: [...base.cells.slice(0, 3), { id: "cD", tabId: "D", col: 0, row: 0, colSpan: 1, rowSpan: 1 }] };
    expect(draw(normalise(overlapping))).toEqual(["AD", "BC"]);
  });

  it("normalises to the remaining tabs: renumbered tracks, ratios following, no grid below two cells", () => {
    const grid = { ...g("ABC", "DDD"), columnRatios: [1, 2, 3], rowRatios: [4, 5] };
    const kept = normalizeToTabs(grid, (id) => id !== "B");
    // D still covers the middle column: A grows into B's place.
    expect(draw(kept)).toEqual(["AAC", "DDD"]);
    expect(kept!.columnRatios).toEqual([1, 2, 3]);
    expect(draw(normalizeToTabs({ ...g("ABC"), columnRatios: [1, 2, 3] }, (id) => id !== "B"))).toEqual(["AC"]);
    expect(normalizeToTabs({ ...g("ABC"), columnRatios: [1, 2, 3] }, (id) => id !== "B")!.columnRatios).toEqual([1, 3]);
    expect(kept!.rowRatios).toEqual([4, 5]);
    expect(draw(normalizeToTabs(g("ABC"), (id) => id !== "A"))).toEqual(["BC"]);
    expect(normalizeToTabs(g("AB"), (id) => id === "A")).toBeNull();
    expect(draw(normalizeToTabs(g("AB", "CD"), (id) => id !== "D"))).toEqual(["AB", "CB"]);
  });

  it("stops a fill that cannot settle at its pass limit and says so", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const tall: Grid = { cells: [{ id: "a", tabId: "A", col: 0, row: 0, colSpan: 1, rowSpan: 1 }, { id: "b", tabId: "B", col: 1, row: 700, colSpan: 1, rowSpan: 1 }], columnCount: 2, columnRatios: [1, 1] };
    fillHoles(tall);
    expect(warn).toHaveBeenCalledWith("[fillHoles] iter guard", tall);
    warn.mockRestore();
  });
});

describe("arrangement", () => {
  it.each<[number, "auto" | "columns" | "rows" | "grid", number, Place[]]>([
    [2, "auto", 16 / 9, [[0, 0, 1, 1], [1, 0, 1, 1]]],
    [2, "auto", 1.0, [[0, 0, 1, 1], [0, 1, 1, 1]]],
    [3, "auto", 16 / 9, [[0, 0, 1, 2], [1, 0, 1, 1], [1, 1, 1, 1]]],
    [3, "auto", 2.5, [[0, 0, 1, 1], [1, 0, 1, 1], [2, 0, 1, 1]]],
    [3, "auto", 0.8, [[0, 0, 2, 1], [0, 1, 1, 1], [1, 1, 1, 1]]],
    [3, "auto", 0.5, [[0, 0, 1, 1], [0, 1, 1, 1], [0, 2, 1, 1]]],
    [4, "auto", 16 / 9, [[0, 0, 1, 1], [1, 0, 1, 1], [0, 1, 1, 1], [1, 1, 1, 1]]],
    [4, "auto", 4, [[0, 0, 1, 1], [1, 0, 1, 1], [2, 0, 1, 1], [3, 0, 1, 1]]],
    [3, "rows", 16 / 9, [[0, 0, 1, 1], [0, 1, 1, 1], [0, 2, 1, 1]]],
    [5, "grid", 16 / 9, [[0, 0, 1, 1], [1, 0, 1, 1], [2, 0, 1, 1], [0, 1, 1, 1], [1, 1, 1, 1]]],
  ])("%i tabs %s at aspect %f", (n, mode, aspect, places) => expect(arrangePlaces(n, mode, aspect)).toEqual(places));

  it("fills the holes of a mosaic and gives equal ratios; one tab is no grid", () => {
    const grid = arrange(["A", "B", "C", "D", "E"], "grid", 16 / 9, (t) => `c${t}`)!;
    expect(draw(grid)).toEqual(["ABC", "DEC"]);
    expect(grid.columnRatios).toEqual([1, 1, 1]);
    expect(arrange(["A"], "auto", 16 / 9, (t) => t)).toBeNull();
  });
});

describe("split", () => {
  it.each([
    ["the only pair, vertically, adds a column", ["AB"], "B", "vertical", ["ABN"]],
    ["a cell spanning three columns keeps two", ["AAA", "BCD"], "A", "vertical", ["AAN", "BCD"]],
    ["a cell spanning two rows keeps one", ["AB", "AC"], "A", "horizontal", ["AB", "NC"]],
    ["a free slot beside is taken", ["AB", "C."], "C", "vertical", ["AB", "CN"]],
    ["a free slot below is taken", ["AB", ".C"], "A", "horizontal", ["AB", "NC"]],
    ["horizontally inserts a row moving only the cells in the tab's columns", ["AB", "CD"], "A", "horizontal", ["AB", "ND", "CC"]],
    ["vertically inserts a column, widening cells that cross it", ["AB", "CC"], "A", "vertical", ["ANB", "CCC"]],
  ])("%s", (_, rows, tab, direction, expected) => {
    const out = splitCell(g(...rows), tab, "N", direction as "vertical", "cN");
    expect(draw(out)).toEqual(expected);
    expect(out.columnRatios).toHaveLength(out.columnCount);
  });

  it("copies the row ratio of the split cell's row when rows carry ratios", () => {
    const out = splitCell({ ...g("AB", "CD"), rowRatios: [3, 1] }, "A", "N", "horizontal", "cN");
    expect(out.rowRatios).toEqual([3, 3, 1]);
  });
});

describe("dock", () => {
  it.each([
    ["B at the left edge of A in a row of A and C", ["AC"], "B", "A", "left", ["BAC"]],
    ["B at the right edge of A", ["AC"], "B", "A", "right", ["ABC"]],
    ["B at the bottom of A", ["AC"], "B", "A", "bottom", ["AC", "BC"]],
    ["B at the top of C", ["AC"], "B", "C", "top", ["AB", "AC"]],
    ["a member moves from one side to the other", ["ABC"], "A", "C", "right", ["BCA"]],
    ["left of a lower cell in column 0 keeps the upper row whole", ["AB", "CD"], "E", "C", "left", ["AAB", "ECD"]],
  ])("%s", (_, rows, dragged, target, edge, expected) => {
    const out = dockCell(g(...rows), dragged, target, edge as "left", { target: "t", dragged: `c${dragged}` });
    expect(draw(out)).toEqual(expected);
    expect(out.columnRatios).toHaveLength(out.columnCount);
  });

  it("starts from a single cell for the target without a grid", () => {
    expect(draw(dockCell(null, "B", "A", "top", { target: "cA", dragged: "cB" }))).toEqual(["B", "A"]);
  });
});

describe("move, swap and resize", () => {
  it("moves a pane into a hole, clamped to the last row, and lets it absorb free space", () => {
    // The hole A leaves at the top left is taken by B growing left (the first cell that can).
    expect(draw(moveCell(g("AB", "C."), "A", 1, 5))).toEqual(["BB", "CA"]);
  });

  it("swaps two panes' places and spans", () => {
    expect(draw(swapCells(g("AB", "AC"), "A", "C"))).toEqual(["CB", "CA"]);
  });

  it.each([
    ["a move inside the limits", [1, 1], 0, 100, 1000, [1.2, 0.8]],
    ["stops at 40 px", [1, 1], 0, 2000, 1000, [1.92, 0.08]],
    ["stops at half of the pair when that is smaller", [1, 0.02, 1], 1, 500, 100, [1, 0.51, 0.51]],
    ["an index outside the dividers", [1, 1], 1, 100, 1000, [1, 1]],
    ["a non-finite movement", [1, 1], 0, NaN, 1000, [1, 1]],
    ["a container of no size", [1, 1], 0, 100, 0, [1, 1]],
  ])("resize: %s", (_, weights, t, d, s, expected) => {
    const out = resizeWeights(weights, t, d, s);
    out.forEach((v, i) => expect(v).toBeCloseTo(expected[i], 6));
  });

  it("resizes rows with missing weights counted as 1", () => {
    expect(resizeRows(g("A", "B"), 0, 100, 1000).rowRatios).toEqual([1.2, 0.8]);
  });
});

describe("pointer geometry", () => {
  it.each([
    [0.5, 0.5, "center"],
    [0.1, 0.5, "left"],
    [0.9, 0.5, "right"],
    [0.5, 0.1, "top"],
    [0.5, 0.95, "bottom"],
    [0.2, 0.2, "left"],
    [0.8, 0.8, "right"],
  ])("a drop at (%f, %f) lands %s", (x, y, edge) => expect(dropEdge(x, y)).toBe(edge));

  it("finds the slot under the pointer from the track weights inside the padding", () => {
    const grid = { ...g("AB", "CD"), columnRatios: [3, 1] };
    expect(slotAt(grid, 2 + 300, 10, 404, 204)).toEqual([0, 0]);
    expect(slotAt(grid, 2 + 301, 150, 404, 204)).toEqual([1, 1]);
    expect(slotAt(grid, 1, 10, 404, 204)).toBeNull();
  });
});
