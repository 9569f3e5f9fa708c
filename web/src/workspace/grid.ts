// The split grid's geometry: validation of stored grids and every operation that creates or
// changes a grid, as pure functions that copy cells instead of changing shared ones.
//
// A grid is a list of cells on columns (with weights) and implicit rows (the largest row + span).
// Shared steps, used by the operations below:
//   renumber    columns and rows in use become 0..n-1, ratios follow (1 when missing)
//   fillHoles   a free slot is taken by the cell above growing down, else the cell left growing right
//   expand      a free slot is taken by the first cell that can grow into it from any side
//   absorb      one cell grows right, then down, over free tracks
//   repack      overlapping cells are placed again row by row
//   normalise   spans clamped, uncovered columns dropped, overlaps repacked, then expand
// The loops are bounded: a grid they cannot settle is left as it is and reported once per call.

import type { Grid, GridCell } from "../records/workspace";

export type Direction = "vertical" | "horizontal";
export type ArrangeMode = "auto" | "columns" | "rows" | "grid";
export type Edge = "left" | "right" | "top" | "bottom" | "center";
// [col, row, colSpan, rowSpan]
export type Place = [number, number, number, number];

const FILL_PASSES = 500;
const ABSORB_PASSES = 500;
const EXPAND_PASSES = 200;
// The narrowest a track may be dragged, in pixels (or half of the pair, when the pair is narrower).
const MIN_TRACK_PX = 40;

// ---- validation ---------------------------------------------------------------------------------

const positiveInt = (v: unknown) => Number.isInteger(v) && (v as number) > 0;
const naturalInt = (v: unknown) => Number.isInteger(v) && (v as number) >= 0;
const positiveFinite = (v: unknown) => typeof v === "number" && Number.isFinite(v) && v > 0;

export function isValidGrid(value: unknown): value is Grid {
  if (!value || typeof value !== "object") return false;
  const g = value as Record<string, unknown>;
  if (!positiveInt(g.columnCount)) return false;
  if (!Array.isArray(g.columnRatios) || g.columnRatios.length !== g.columnCount || !g.columnRatios.every(positiveFinite)) return false;
  if (g.rowRatios !== undefined && (!Array.isArray(g.rowRatios) || !g.rowRatios.every(positiveFinite))) return false;
  if (!Array.isArray(g.cells)) return false;
  return g.cells.every((c: unknown) => {
    if (!c || typeof c !== "object") return false;
    const cell = c as Record<string, unknown>;
    return (
      typeof cell.id === "string" &&
      typeof cell.tabId === "string" &&
      naturalInt(cell.col) &&
      naturalInt(cell.row) &&
      positiveInt(cell.colSpan) &&
      positiveInt(cell.rowSpan)
    );
  });
}

// null or a valid grid.
export const isValidLayout = (value: unknown) => value === null || value === undefined || isValidGrid(value);

// ---- queries ------------------------------------------------------------------------------------

export const rowCount = (grid: { cells: GridCell[] }) => grid.cells.reduce((n, c) => Math.max(n, c.row + c.rowSpan), 0);

export const gridHas = (grid: Grid | null | undefined, tabId: string) => !!grid && grid.cells.some((c) => c.tabId === tabId);

export const cellOf = (grid: Grid | null | undefined, tabId: string) => grid?.cells.find((c) => c.tabId === tabId);

export const readingOrder = (grid: Grid) => [...grid.cells].sort((a, b) => a.row - b.row || a.col - b.col);

const covers = (c: GridCell, col: number, row: number) =>
  col >= c.col && col < c.col + c.colSpan && row >= c.row && row < c.row + c.rowSpan;

const occupant = (cells: GridCell[], col: number, row: number, skip?: GridCell) =>
  cells.find((c) => c !== skip && covers(c, col, row));

function isFree(cells: GridCell[], col: number, row: number, width: number, height: number, skip?: GridCell): boolean {
  for (let r = row; r < row + height; r++) for (let c = col; c < col + width; c++) if (occupant(cells, c, r, skip)) return false;
  return true;
}

const overlapsRows = (a: GridCell, b: GridCell) => a.row < b.row + b.rowSpan && b.row < a.row + a.rowSpan;
const overlapsCols = (a: GridCell, b: GridCell) => a.col < b.col + b.colSpan && b.col < a.col + a.colSpan;

function anyOverlap(cells: GridCell[]): boolean {
  for (let i = 0; i < cells.length; i++)
    for (let j = i + 1; j < cells.length; j++) if (overlapsRows(cells[i], cells[j]) && overlapsCols(cells[i], cells[j])) return true;
  return false;
}

// The free slots inside the grid, rows top to bottom, columns left to right.
export function freeSlots(grid: Grid): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  const rows = rowCount(grid);
  for (let r = 0; r < rows; r++) for (let c = 0; c < grid.columnCount; c++) if (!occupant(grid.cells, c, r)) out.push([c, r]);
  return out;
}

const copy = (grid: Grid): Grid => ({ ...grid, cells: grid.cells.map((c) => ({ ...c })), columnRatios: [...grid.columnRatios], ...(grid.rowRatios ? { rowRatios: [...grid.rowRatios] } : {}) });

// ---- shared steps -------------------------------------------------------------------------------

// Columns and rows in use become 0..n-1 (a span keeps the tracks inside it that are in use).
export function renumber(grid: Grid): Grid {
  const usedCols = new Set<number>();
  const usedRows = new Set<number>();
  for (const c of grid.cells) {
    for (let i = 0; i < c.colSpan && c.col + i < grid.columnCount; i++) usedCols.add(c.col + i);
    for (let i = 0; i < c.rowSpan; i++) usedRows.add(c.row + i);
  }
  const cols = [...usedCols].sort((a, b) => a - b);
  const rows = [...usedRows].sort((a, b) => a - b);
  const colIndex = new Map(cols.map((c, i) => [c, i]));
  const rowIndex = new Map(rows.map((r, i) => [r, i]));
  const cells: GridCell[] = grid.cells.map((c) => {
    const col = colIndex.get(c.col) ?? 0;
    const row = rowIndex.get(c.row) ?? 0;
    const spanCols = cols.filter((x) => x >= c.col && x < c.col + c.colSpan).length;
    const spanRows = rows.filter((x) => x >= c.row && x < c.row + c.rowSpan).length;
    return { ...c, col, row, colSpan: Math.max(1, Math.min(spanCols, cols.length - col)), rowSpan: Math.max(1, spanRows) };
  });
  const result: Grid = { ...grid, cells, columnCount: Math.max(1, cols.length), columnRatios: cols.map((c) => grid.columnRatios[c] ?? 1) };
  if (grid.rowRatios) result.rowRatios = rows.map((r) => grid.rowRatios![r] ?? 1);
  if (!cols.length) result.columnRatios = [1];
  return result;
}

export const compact = renumber;

function fillOne(cells: GridCell[], columns: number): boolean {
  const rows = rowCount({ cells });
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < columns; c++) {
      if (occupant(cells, c, r)) continue;
      const above = r > 0 ? occupant(cells, c, r - 1) : undefined;
      if (above && above.row + above.rowSpan === r && isFree(cells, above.col, r, above.colSpan, 1)) {
        above.rowSpan++;
        return true;
      }
      const left = c > 0 ? occupant(cells, c - 1, r) : undefined;
      if (left && left.col + left.colSpan === c && isFree(cells, c, left.row, 1, left.rowSpan)) {
        left.colSpan++;
        return true;
      }
    }
  }
  return false;
}

// Applies one growth step to a copy until none applies, at most `passes` times.
function settleHoles(grid: Grid, step: (cells: GridCell[], columns: number) => boolean, passes: number, tag: string): Grid {
  const out = copy(grid);
  for (let pass = 0; step(out.cells, out.columnCount); pass++) {
    if (pass >= passes) {
      console.warn(`[${tag}] iter guard`, grid);
      break;
    }
  }
  return out;
}

export const fillHoles = (grid: Grid): Grid => settleHoles(grid, fillOne, FILL_PASSES, "fillHoles");

function expandOne(cells: GridCell[], columns: number): boolean {
  const rows = rowCount({ cells });
  for (let r = 0; r < rows; r++) {
    for (let col = 0; col < columns; col++) {
      if (occupant(cells, col, r)) continue;
      for (const c of cells) {
        const overCol = c.col <= col && col < c.col + c.colSpan;
        const overRow = c.row <= r && r < c.row + c.rowSpan;
        if (overCol && c.row + c.rowSpan === r && isFree(cells, c.col, r, c.colSpan, 1)) {
          c.rowSpan++;
          return true;
        }
        if (overRow && c.col + c.colSpan === col && isFree(cells, col, c.row, 1, c.rowSpan)) {
          c.colSpan++;
          return true;
        }
        if (overCol && c.row === r + 1 && isFree(cells, c.col, r, c.colSpan, 1)) {
          c.row--;
          c.rowSpan++;
          return true;
        }
        if (overRow && c.col === col + 1 && isFree(cells, col, c.row, 1, c.rowSpan)) {
          c.col--;
          c.colSpan++;
          return true;
        }
      }
    }
  }
  return false;
}

export const expand = (grid: Grid): Grid => settleHoles(grid, expandOne, EXPAND_PASSES, "expand");

// The cell grows right while the next column is free over its rows, then down likewise.
export function absorb(grid: Grid, cellId: string): Grid {
  const out = copy(grid);
  const cell = out.cells.find((c) => c.id === cellId);
  if (!cell) return out;
  const rows = rowCount(out);
  let pass = 0;
  const guard = () => {
    if (++pass <= ABSORB_PASSES) return true;
    console.warn("[absorbHoles] iter guard", grid);
    return false;
  };
  while (cell.col + cell.colSpan < out.columnCount && isFree(out.cells, cell.col + cell.colSpan, cell.row, 1, cell.rowSpan) && guard()) cell.colSpan++;
  while (cell.row + cell.rowSpan < rows && isFree(out.cells, cell.col, cell.row + cell.rowSpan, cell.colSpan, 1) && guard()) cell.rowSpan++;
  return out;
}

// Overlapping cells: each, in row then column order, goes to the first place it fits; then in each
// row the cell reaching furthest right widens to the last column when nothing is in the way.
export function repackByRows(grid: Grid): Grid {
  const columns = grid.columnCount;
  const placed: GridCell[] = [];
  for (const cell of [...grid.cells].sort((a, b) => a.row - b.row || a.col - b.col)) {
    const width = Math.min(cell.colSpan, columns);
    let spot: [number, number] | null = null;
    for (let r = 0; !spot; r++) {
      for (let c = 0; c + width <= columns && !spot; c++) if (isFree(placed, c, r, width, cell.rowSpan)) spot = [c, r];
    }
    placed.push({ ...cell, col: spot[0], row: spot[1], colSpan: width });
  }
  const rows = rowCount({ cells: placed });
  for (let r = 0; r < rows; r++) {
    const inRow = placed.filter((c) => c.row === r);
    if (!inRow.length) continue;
    const furthest = inRow.reduce((a, b) => (b.col + b.colSpan > a.col + a.colSpan ? b : a));
    const end = furthest.col + furthest.colSpan;
    if (end < columns && isFree(placed, end, furthest.row, columns - end, furthest.rowSpan)) furthest.colSpan = columns - furthest.col;
  }
  const byId = new Map(placed.map((c) => [c.id, c]));
  return { ...grid, cells: grid.cells.map((c) => byId.get(c.id)!) };
}

function clampSpans(grid: Grid): Grid {
  const columns = grid.columnCount;
  return {
    ...grid,
    cells: grid.cells.map((c) => {
      const col = Math.min(c.col, columns - 1);
      return { ...c, col, colSpan: Math.max(1, Math.min(c.colSpan, columns - col)) };
    }),
  };
}

export function normalise(grid: Grid): Grid {
  let out = clampSpans(grid);
  const covered = new Set<number>();
  for (const c of out.cells) for (let i = 0; i < c.colSpan; i++) covered.add(c.col + i);
  if (covered.size < out.columnCount) {
    // A cell covers its own columns, so a dropped column is never inside a span.
    const keep = [...covered].sort((a, b) => a - b);
    const index = new Map(keep.map((c, i) => [c, i]));
    out = {
      ...out,
      cells: out.cells.map((c) => ({ ...c, col: index.get(c.col)! })),
      columnCount: Math.max(1, keep.length),
      columnRatios: keep.length ? keep.map((c) => out.columnRatios[c] ?? 1) : [1],
    };
  }
  if (anyOverlap(out.cells)) out = clampSpans(repackByRows(out));
  return expand(out);
}

// Keeps the cells whose tabs remain; fewer than two cells is no grid.
export function normalizeToTabs(grid: Grid | null | undefined, keep: (tabId: string) => boolean): Grid | null {
  if (!grid) return null;
  const cells = grid.cells.filter((c) => keep(c.tabId));
  if (cells.length < 2) return null;
  return normalise(fillHoles(renumber({ ...grid, cells })));
}

// ---- arrangement --------------------------------------------------------------------------------

export const DEFAULT_ASPECT = 16 / 9;

export function arrangePlaces(n: number, mode: ArrangeMode, aspect: number): Place[] {
  const inColumns = (): Place[] => Array.from({ length: n }, (_, i) => [i, 0, 1, 1]);
  const inRows = (): Place[] => Array.from({ length: n }, (_, i) => [0, i, 1, 1]);
  const mosaic = (): Place[] => {
    const c = Math.min(n, Math.max(1, Math.round(Math.sqrt(n * aspect))));
    return Array.from({ length: n }, (_, i) => [i % c, Math.floor(i / c), 1, 1]);
  };
  if (mode === "columns") return inColumns();
  if (mode === "rows") return inRows();
  if (mode === "grid") return mosaic();
  if (n === 2) return aspect < 1.1 ? inRows() : inColumns();
  if (n === 3) {
    if (aspect >= 2.4) return inColumns();
    if (aspect <= 0.55) return inRows();
    return aspect >= 1
      ? [[0, 0, 1, 2], [1, 0, 1, 1], [1, 1, 1, 1]]
      : [[0, 0, 2, 1], [0, 1, 1, 1], [1, 1, 1, 1]];
  }
  if (n === 4 && aspect > 0.35 && aspect < 3.2) return [[0, 0, 1, 1], [1, 0, 1, 1], [0, 1, 1, 1], [1, 1, 1, 1]];
  return mosaic();
}

// A new grid of the tabs in the given order; cellId names each tab's cell.
export function arrange(tabIds: string[], mode: ArrangeMode, aspect: number, cellId: (tabId: string) => string): Grid | null {
  if (tabIds.length < 2) return null;
  const places = arrangePlaces(tabIds.length, mode, aspect);
  const cells = tabIds.map((tabId, i) => {
    const [col, row, colSpan, rowSpan] = places[i];
    return { id: cellId(tabId), tabId, col, row, colSpan, rowSpan };
  });
  const columnCount = Math.max(...cells.map((c) => c.col + c.colSpan));
  return fillHoles({ cells, columnCount, columnRatios: Array(columnCount).fill(1) });
}

// ---- operations on one grid ---------------------------------------------------------------------

function insertColumn(grid: Grid, x: number, ratio: number): Grid {
  const columnRatios = [...grid.columnRatios];
  columnRatios.splice(x, 0, ratio);
  return { ...grid, columnCount: grid.columnCount + 1, columnRatios };
}

function insertRow(grid: Grid, y: number, ratioFrom: number): Grid {
  if (!grid.rowRatios) return grid;
  const rowRatios = [...grid.rowRatios];
  while (rowRatios.length < y) rowRatios.push(1);
  rowRatios.splice(y, 0, grid.rowRatios[ratioFrom] ?? 1);
  return { ...grid, rowRatios };
}

// The tab's cell gives room to a new cell beside it (right for "vertical", below for "horizontal").
export function splitCell(grid: Grid, tabId: string, newTabId: string, direction: Direction, newCellId: string): Grid {
  const cell = cellOf(grid, tabId);
  if (!cell) return grid;
  const vertical = direction === "vertical";
  let out = copy(grid);
  const target = out.cells.find((c) => c.id === cell.id)!;
  let added: GridCell;
  const span = vertical ? target.colSpan : target.rowSpan;
  if (span >= 2) {
    const keep = Math.ceil(span / 2);
    added = vertical
      ? { id: newCellId, tabId: newTabId, col: target.col + keep, row: target.row, colSpan: span - keep, rowSpan: target.rowSpan }
      : { id: newCellId, tabId: newTabId, col: target.col, row: target.row + keep, colSpan: target.colSpan, rowSpan: span - keep };
    if (vertical) target.colSpan = keep;
    else target.rowSpan = keep;
  } else if (vertical) {
    const x = target.col + target.colSpan;
    if (!(x < out.columnCount && isFree(out.cells, x, target.row, 1, target.rowSpan))) {
      out = insertColumn(out, x, 1);
      for (const c of out.cells) {
        if (c.col >= x) c.col++;
        else if (c.col + c.colSpan > x) c.colSpan++;
      }
    }
    added = { id: newCellId, tabId: newTabId, col: x, row: target.row, colSpan: 1, rowSpan: target.rowSpan };
  } else {
    const y = target.row + target.rowSpan;
    if (!(y < rowCount(out) && isFree(out.cells, target.col, y, target.colSpan, 1))) {
      out = insertRow(out, y, target.row);
      for (const c of out.cells) if (c.row >= y && overlapsCols(c, target)) c.row++;
    }
    added = { id: newCellId, tabId: newTabId, col: target.col, row: y, colSpan: target.colSpan, rowSpan: 1 };
  }
  return normalise({ ...out, cells: [...out.cells, added] });
}

// The dragged tab lands beside the target at an edge (not "center"). Without a grid the target
// starts one of its own.
export function dockCell(grid: Grid | null, draggedTabId: string, targetTabId: string, edge: Exclude<Edge, "center">, ids: { target: string; dragged: string }): Grid {
  const kept = grid?.cells.filter((c) => c.tabId !== draggedTabId) ?? [];
  let out: Grid =
    grid && kept.some((c) => c.tabId === targetTabId)
      ? { ...grid, cells: kept }
      : { cells: [{ id: ids.target, tabId: targetTabId, col: 0, row: 0, colSpan: 1, rowSpan: 1 }], columnCount: 1, columnRatios: [1], ...(grid?.color ? { color: grid.color } : {}) };
  out = copy(fillHoles(expand(compact(out))));
  const target = out.cells.find((c) => c.tabId === targetTabId)!;
  const draggedId = cellOf(grid, draggedTabId)?.id ?? ids.dragged;
  let added: GridCell;
  if (edge === "left" || edge === "right") {
    const x = edge === "left" ? target.col : target.col + target.colSpan;
    out = insertColumn(out, x, out.columnRatios[target.col] ?? 1);
    for (const c of out.cells) {
      if (c.col < x && c.col + c.colSpan > x) c.colSpan++;
      else if (c.col >= x) c.col++;
      else if (c.col + c.colSpan === x && !overlapsRows(c, target)) c.colSpan++;
    }
    if (x === 0) {
      for (const c of out.cells) {
        if (c.col === 1 && !overlapsRows(c, target)) {
          c.col = 0;
          c.colSpan++;
        }
      }
    }
    added = { id: draggedId, tabId: draggedTabId, col: x, row: target.row, colSpan: 1, rowSpan: target.rowSpan };
  } else {
    const y = edge === "top" ? target.row : target.row + target.rowSpan;
    out = insertRow(out, y, target.row);
    for (const c of out.cells) {
      if (c.row < y && c.row + c.rowSpan > y) c.rowSpan++;
      else if (c.row >= y) c.row++;
      else if (c.row + c.rowSpan === y && !overlapsCols(c, target)) c.rowSpan++;
    }
    if (y === 0) {
      for (const c of out.cells) {
        if (c.row === 1 && !overlapsCols(c, target)) {
          c.row = 0;
          c.rowSpan++;
        }
      }
    }
    added = { id: draggedId, tabId: draggedTabId, col: target.col, row: y, colSpan: target.colSpan, rowSpan: 1 };
  }
  return normalise(fillHoles(expand({ ...out, cells: [...out.cells, added] })));
}

// The tab's cell becomes 1 by 1 at the position (clamped to the grid) and absorbs the free space
// around it once the holes it left are filled.
export function moveCell(grid: Grid, tabId: string, col: number, row: number): Grid {
  const cell = cellOf(grid, tabId);
  if (!cell) return grid;
  const c = Math.max(0, Math.min(Math.trunc(col), grid.columnCount - 1));
  const r = Math.max(0, Math.min(Math.trunc(row), rowCount(grid) - 1));
  const moved = { ...grid, cells: grid.cells.map((x) => (x.id === cell.id ? { ...x, col: c, row: r, colSpan: 1, rowSpan: 1 } : { ...x })) };
  return normalise(absorb(fillHoles(moved), cell.id));
}

export function swapCells(grid: Grid, a: string, b: string): Grid {
  const ca = cellOf(grid, a);
  const cb = cellOf(grid, b);
  if (!ca || !cb || ca === cb) return grid;
  const place = (c: GridCell) => ({ col: c.col, row: c.row, colSpan: c.colSpan, rowSpan: c.rowSpan });
  return normalise({
    ...grid,
    cells: grid.cells.map((c) => (c === ca ? { ...c, ...place(cb) } : c === cb ? { ...c, ...place(ca) } : { ...c })),
  });
}

// The divider between weights t and t+1 moves by d pixels of a container of s pixels; neither
// track gets narrower than 40 px (or half of the pair).
export function resizeWeights(weights: number[], t: number, d: number, s: number): number[] {
  if (!Number.isInteger(t) || t < 0 || t > weights.length - 2 || !Number.isFinite(d) || !(s > 0)) return weights;
  const total = weights.reduce((a, b) => a + b, 0);
  const pair = weights[t] + weights[t + 1];
  const minimum = Math.min((MIN_TRACK_PX / s) * total, pair / 2);
  const out = [...weights];
  out[t] = Math.min(Math.max(weights[t] + (d / s) * total, minimum), pair - minimum);
  out[t + 1] = pair - out[t];
  return out;
}

export function resizeColumns(grid: Grid, t: number, d: number, s: number): Grid {
  const columnRatios = resizeWeights(grid.columnRatios, t, d, s);
  return columnRatios === grid.columnRatios ? grid : { ...grid, columnRatios };
}

export function resizeRows(grid: Grid, t: number, d: number, s: number): Grid {
  const current = Array.from({ length: rowCount(grid) }, (_, i) => grid.rowRatios?.[i] ?? 1);
  const rowRatios = resizeWeights(current, t, d, s);
  return rowRatios === current ? grid : { ...grid, rowRatios };
}

// The slot under a point of the grid area (inside its padding), from the track weights.
export function slotAt(grid: Grid, x: number, y: number, width: number, height: number, padding = 2): [number, number] | null {
  const pick = (weights: number[], at: number, size: number) => {
    const inner = size - 2 * padding;
    if (inner <= 0 || at < padding || at > size - padding) return -1;
    const total = weights.reduce((a, b) => a + b, 0);
    let edge = 0;
    for (let i = 0; i < weights.length; i++) {
      edge += (weights[i] / total) * inner;
      if (at - padding <= edge) return i;
    }
    return weights.length - 1;
  };
  const rows = Array.from({ length: rowCount(grid) }, (_, i) => grid.rowRatios?.[i] ?? 1);
  const col = pick(grid.columnRatios, x, width);
  const row = pick(rows, y, height);
  return col < 0 || row < 0 ? null : [col, row];
}

// Where a tab dragged over a pane would land: the middle is "center", else the nearest edge
// (ties: left, right, top, bottom).
export function dropEdge(relX: number, relY: number): Edge {
  if (relX >= 0.3 && relX <= 0.7 && relY >= 0.3 && relY <= 0.7) return "center";
  const distances: Array<[Edge, number]> = [
    ["left", relX],
    ["right", 1 - relX],
    ["top", relY],
    ["bottom", 1 - relY],
  ];
  return distances.reduce((best, d) => (d[1] < best[1] ? d : best))[0];
}
