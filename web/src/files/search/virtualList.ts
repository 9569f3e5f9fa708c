// The result list as rows of two heights, and which of them to draw: the rows within the overscan
// above and below the visible area, found by binary search over the running sum of heights.

import { groupByFile, type FileGroup, type SearchMatch } from "./searchRules";

export const FILE_ROW_PX = 24;
export const MATCH_ROW_PX = 20;
export const OVERSCAN_PX = 240;

export type Row = { kind: "file"; group: FileGroup; expanded: boolean } | { kind: "match"; match: SearchMatch };

export interface RowLayout {
  rows: Row[];
  // tops[i] is the top of row i; tops[rows.length] is the whole height.
  tops: Float64Array;
}

export interface ResultLayout extends RowLayout {
  groups: FileGroup[];
}

// The rows of a result list that grows while a run streams. A flush only appends to the list, so an
// update whose list begins with the previous one lays out just the new matches: grouping and laying
// out the whole list again at every flush would cost the page's main thread the square of a run's
// size. Any other update (another list, a file opened or closed, a file gaining matches after
// others) lays the list out anew. A file missing from `expanded` counts as expanded.
export class ResultRows {
  private source: readonly SearchMatch[] = [];
  private expanded: Readonly<Record<string, boolean>> = {};
  private groups: FileGroup[] = [];
  private byPath = new Map<string, FileGroup>();
  private rows: Row[] = [];
  private sums = new Float64Array(256);

  update(results: readonly SearchMatch[], expanded: Readonly<Record<string, boolean>>): ResultLayout {
    const grows = expanded === this.expanded && startsWith(results, this.source);
    if (!grows || !this.append(results, this.source.length)) this.rebuild(results, expanded);
    this.source = results;
    return { groups: this.groups, rows: this.rows, tops: this.sums.subarray(0, this.rows.length + 1) };
  }

  private rebuild(results: readonly SearchMatch[], expanded: Readonly<Record<string, boolean>>): void {
    this.expanded = expanded;
    this.groups = [];
    this.byPath = new Map();
    this.rows = [];
    for (const group of groupByFile(results)) {
      const open = this.addGroup(group);
      if (open) for (const match of group.matches) this.push({ kind: "match", match }, MATCH_ROW_PX);
    }
  }

  // False when a match belongs to a file other than the last one: its rows would go above others.
  private append(results: readonly SearchMatch[], from: number): boolean {
    for (let i = from; i < results.length; i++) {
      const match = results[i];
      let group = this.byPath.get(match.path);
      if (group && group !== this.groups[this.groups.length - 1]) return false;
      if (!group) this.addGroup((group = { path: match.path, matches: [] }));
      group.matches.push(match);
      if (this.expanded[group.path] !== false) this.push({ kind: "match", match }, MATCH_ROW_PX);
    }
    return true;
  }

  // Adds the group's file row; answers whether the file is expanded.
  private addGroup(group: FileGroup): boolean {
    const open = this.expanded[group.path] !== false;
    this.groups.push(group);
    this.byPath.set(group.path, group);
    this.push({ kind: "file", group, expanded: open }, FILE_ROW_PX);
    return open;
  }

  private push(row: Row, height: number): void {
    const at = this.rows.length;
    if (at + 2 > this.sums.length) {
      const grown = new Float64Array(this.sums.length * 2);
      grown.set(this.sums);
      this.sums = grown;
    }
    this.sums[at + 1] = this.sums[at] + height;
    this.rows.push(row);
  }
}

function startsWith(list: readonly SearchMatch[], prefix: readonly SearchMatch[]): boolean {
  if (list.length < prefix.length) return false;
  for (let i = 0; i < prefix.length; i++) if (list[i] !== prefix[i]) return false;
  return true;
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
