// The order of the tab bar: the active project's tabs, with each split grid's members gathered in
// reading order behind a numbered chip where the grid's first member stands.

import { gridHas, readingOrder } from "./grid";
import { groupOf, type Grid, type Tab, type WorkspaceState } from "../records/workspace";

export type TabBarEntry = { kind: "tab"; tab: Tab; grid: Grid | null } | { kind: "chip"; n: number; grid: Grid; onScreen: boolean };

// Tabs in order, each grid's members gathered (in reading order) where its first member stands.
export function tabBarEntries(state: WorkspaceState): TabBarEntry[] {
  const tabs = state.tabs.filter((t) => groupOf(t) === state.activeGroupId && !t.hidden);
  const grids = [state.layout, ...(state.parkedLayouts ?? []), state.savedLayouts[state.activeGroupId] ?? null].filter((g): g is Grid => !!g);
  const out: TabBarEntry[] = [];
  const placed = new Set<Grid>();
  for (const tab of tabs) {
    const grid = grids.find((g) => gridHas(g, tab.id));
    if (!grid) {
      out.push({ kind: "tab", tab, grid: null });
      continue;
    }
    if (placed.has(grid)) continue;
    placed.add(grid);
    out.push({ kind: "chip", n: placed.size, grid, onScreen: grid === state.layout });
    for (const cell of readingOrder(grid)) {
      const member = tabs.find((t) => t.id === cell.tabId);
      if (member) out.push({ kind: "tab", tab: member, grid });
    }
  }
  return out;
}

// The tabs as the tab bar shows them.
export const tabBarOrder = (state: WorkspaceState): Tab[] => tabBarEntries(state).flatMap((e) => (e.kind === "tab" ? [e.tab] : []));

// The strip's scroll offset that brings a tab fully into view (edges in the same coordinates as
// the strip's own); an already visible tab leaves it as it is.
export function scrollToShow(scroll: number, strip: { left: number; right: number }, tab: { left: number; right: number }): number {
  if (tab.left < strip.left) return scroll - (strip.left - tab.left);
  if (tab.right > strip.right) return scroll + Math.min(tab.right - strip.right, tab.left - strip.left);
  return scroll;
}
