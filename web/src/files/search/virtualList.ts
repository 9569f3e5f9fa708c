// The result list as rows of two heights, and which of them to draw: the rows within the overscan
// above and below the visible area, found by binary search over the running sum of heights.

import type { FileGroup, SearchMatch } from "./searchRules";

export const FILE_ROW_PX = 24;
export const MATCH_ROW_PX = 20;
export const OVERSCAN_PX = 240;

export type Row = { kind: "file"; group: FileGroup; expanded: boolean } | { kind: "match"; match: SearchMatch };

export interface RowLayout {
  rows: Row[];
  // tops[i] is the top of row i; tops[rows.length] is the whole height.
  tops: Float64Array;
}

// A file missing from `expanded` counts as expanded.
export function layoutRows(groups: readonly FileGroup[], expanded: Readonly<Record<string, boolean>>): RowLayout {
  const rows: Row[] = [];
  for (const group of groups) {
    const open = expanded[group.path] !== false;
    rows.push({ kind: "file", group, expanded: open });
    if (open) for (const match of group.matches) rows.push({ kind: "match", match });
  }
  const tops = new Float64Array(rows.length + 1);
  for (let i = 0; i < rows.length; i++) tops[i + 1] = tops[i] + (rows[i].kind === "file" ? FILE_ROW_PX : MATCH_ROW_PX);
  return { rows, tops };
}

// The first row whose bottom lies below y.
function firstEndingBelow(tops: Float64Array, y: number): number {
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The rows [start, end) to draw for a viewport at scrollTop of the given height.
export function visibleRange(tops: Float64Array, scrollTop: number, height: number, overscan = OVERSCAN_PX): [number, number] {
  const count = tops.length - 1;
  if (count <= 0) return [0, 0];
  const start = firstEndingBelow(tops, scrollTop - overscan);
  const end = firstEndingBelow(tops, scrollTop + height + overscan);
  return [start, Math.min(count, tops[end] < scrollTop + height + overscan ? end + 1 : end)];
}
