// The parts of the split grid that the workspace store needs: validation of stored grids and
// normalisation to the tabs that remain. The interactive grid operations belong to the split view.

import type { Grid, GridCell } from "./types";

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

export const rowCount = (grid: Grid) => grid.cells.reduce((n, c) => Math.max(n, c.row + c.rowSpan), 0);

// Keeps the cells whose tabs remain, renumbers the columns and rows in use to 0..n-1 (ratios
// follow) and clamps spans; fewer than two cells is no grid.
export function normalizeToTabs(grid: Grid | null | undefined, keep: (tabId: string) => boolean): Grid | null {
  if (!grid) return null;
  const cells = grid.cells.filter((c) => keep(c.tabId));
  if (cells.length < 2) return null;
  const usedCols = new Set<number>();
  const usedRows = new Set<number>();
  for (const c of cells) {
    for (let i = 0; i < c.colSpan && c.col + i < grid.columnCount; i++) usedCols.add(c.col + i);
    for (let i = 0; i < c.rowSpan; i++) usedRows.add(c.row + i);
  }
  const cols = [...usedCols].sort((a, b) => a - b);
  const rows = [...usedRows].sort((a, b) => a - b);
  const colIndex = new Map(cols.map((c, i) => [c, i]));
  const rowIndex = new Map(rows.map((r, i) => [r, i]));
  const mapped: GridCell[] = cells.map((c) => {
    const col = colIndex.get(c.col) ?? 0;
    const row = rowIndex.get(c.row) ?? 0;
    const endCol = cols.filter((x) => x >= c.col && x < c.col + c.colSpan).length;
    const endRow = rows.filter((x) => x >= c.row && x < c.row + c.rowSpan).length;
    return { ...c, col, row, colSpan: Math.max(1, Math.min(endCol, cols.length - col)), rowSpan: Math.max(1, endRow) };
  });
  const result: Grid = {
    cells: mapped,
    columnCount: Math.max(1, cols.length),
    columnRatios: cols.map((c) => grid.columnRatios[c] ?? 1),
  };
  if (grid.rowRatios) result.rowRatios = rows.map((r) => grid.rowRatios![r] ?? 1);
  if (grid.color) result.color = grid.color;
  return result;
}

export const gridHas = (grid: Grid | null | undefined, tabId: string) => !!grid && grid.cells.some((c) => c.tabId === tabId);

export const readingOrder = (grid: Grid) => [...grid.cells].sort((a, b) => a.row - b.row || a.col - b.col);
