// The split operations of the workspace store as pure functions of the state: they find the grid
// that holds a tab (on screen, parked, or a group's saved grid), change it with the geometry of
// grid.ts and put it back. The store settles (reconciles, colours) every result.

import {
  arrange,
  cellOf,
  dockCell,
  gridHas,
  moveCell as moveInGrid,
  normalizeToTabs,
  readingOrder,
  resizeColumns as resizeGridColumns,
  resizeRows as resizeGridRows,
  splitCell,
  swapCells as swapInGrid,
  type ArrangeMode,
  type Direction,
  type Edge,
} from "./grid";
import type { DetachedMember } from "../shared/windowKind";
import { groupOf, isTerminal, type DetachedLayout, type Grid, type Tab, type WorkspaceState } from "../records/workspace";

export interface SplitContext {
  // a new id from the workspace counter (for cells)
  newId: () => string;
  // workspace width / height
  aspect: number;
}

type Where = { kind: "screen" } | { kind: "parked"; index: number } | { kind: "saved"; groupId: string };

const tabOf = (state: WorkspaceState, id: string) => state.tabs.find((t) => t.id === id);

function whereIs(state: WorkspaceState, tabId: string): Where | null {
  if (gridHas(state.layout, tabId)) return { kind: "screen" };
  const index = (state.parkedLayouts ?? []).findIndex((g) => gridHas(g, tabId));
  if (index >= 0) return { kind: "parked", index };
  const tab = tabOf(state, tabId);
  if (tab && gridHas(state.savedLayouts[groupOf(tab)], tabId)) return { kind: "saved", groupId: groupOf(tab) };
  return null;
}

const gridAt = (state: WorkspaceState, where: Where): Grid | null =>
  where.kind === "screen" ? state.layout : where.kind === "parked" ? state.parkedLayouts![where.index] : state.savedLayouts[where.groupId];

function replaceAt(state: WorkspaceState, where: Where, grid: Grid | null): WorkspaceState {
  if (where.kind === "screen") return { ...state, layout: grid };
  if (where.kind === "saved") return { ...state, savedLayouts: { ...state.savedLayouts, [where.groupId]: grid } };
  const parked = [...(state.parkedLayouts ?? [])];
  if (grid) parked[where.index] = grid;
  else parked.splice(where.index, 1);
  return { ...state, parkedLayouts: parked };
}

// The grid goes on screen; the one that was there is parked.
function putOnScreen(state: WorkspaceState, grid: Grid | null): WorkspaceState {
  const parked = [...(state.parkedLayouts ?? [])];
  if (state.layout && state.layout !== grid) parked.push(state.layout);
  return { ...state, layout: grid, parkedLayouts: parked.filter((g) => g !== grid) };
}

const cellIdFrom = (grid: Grid | null, ctx: SplitContext) => (tabId: string) => cellOf(grid, tabId)?.id ?? ctx.newId();

const withColor = (grid: Grid | null, color: string | undefined): Grid | null => (grid && color ? { ...grid, color } : grid);

// The tab joins the anchor's grid (or a new grid with the anchor), arranged "auto".
export function joinSplit(state: WorkspaceState, tabId: string, anchorId: string | null, ctx: SplitContext): WorkspaceState {
  const anchor = anchorId ? tabOf(state, anchorId) : undefined;
  if (!anchor || anchor.detached || anchorId === tabId || !tabOf(state, tabId)) return state;
  const without = (g: Grid | null) => (g && gridHas(g, tabId) && !gridHas(g, anchorId!) ? normalizeToTabs(g, (id) => id !== tabId) : g);
  const savedLayouts: Record<string, Grid | null> = {};
  for (const [id, g] of Object.entries(state.savedLayouts)) savedLayouts[id] = without(g);
  let next: WorkspaceState = {
    ...state,
    layout: without(state.layout),
    savedLayouts,
    parkedLayouts: (state.parkedLayouts ?? []).map(without).filter((g): g is Grid => !!g),
  };
  const where = whereIs(next, anchor.id);
  const grid = where ? gridAt(next, where) : null;
  if (where) next = replaceAt(next, where, null);
  const members = grid ? readingOrder(grid).map((c) => c.tabId).filter((id) => id !== tabId) : [anchor.id];
  const joined = withColor(arrange([...members, tabId], "auto", ctx.aspect, cellIdFrom(grid, ctx)), grid?.color);
  if (groupOf(anchor) === next.activeGroupId) next = putOnScreen(next, joined);
  else if (joined) next = { ...next, parkedLayouts: [...(next.parkedLayouts ?? []), joined] };
  return { ...next, activeTabId: tabId };
}

// newTabId is a duplicate of the tab, already added to the state.
export function splitTab(state: WorkspaceState, tabId: string, newTabId: string, direction: Direction, ctx: SplitContext): WorkspaceState {
  const tab = tabOf(state, tabId);
  if (!tab || tab.detached || !tabOf(state, newTabId)) return state;
  let next = state;
  const parkedAt = (state.parkedLayouts ?? []).findIndex((g) => gridHas(g, tabId));
  if (parkedAt >= 0) next = putOnScreen(next, state.parkedLayouts![parkedAt]);
  if (gridHas(next.layout, tabId)) {
    return { ...next, layout: splitCell(next.layout!, tabId, newTabId, direction, ctx.newId()), activeTabId: newTabId };
  }
  const grid = arrange([tabId, newTabId], direction === "vertical" ? "columns" : "rows", ctx.aspect, () => ctx.newId());
  return { ...putOnScreen(next, grid), activeTabId: newTabId };
}

// Dropping a dragged tab on a pane. The drop on its own pane with no grid is a split (the store
// adds the duplicate first: see `dockNeedsDuplicate`).
export function dockTab(state: WorkspaceState, draggedId: string, targetId: string, edge: Edge, ctx: SplitContext, duplicateId?: string): WorkspaceState {
  const dragged = tabOf(state, draggedId);
  if (!dragged || dragged.detached || !tabOf(state, targetId)) return state;
  if (draggedId === targetId) {
    if (!duplicateId || !dockNeedsDuplicate(state, draggedId, targetId, edge)) return state;
    const direction: Direction = edge === "left" || edge === "right" ? "vertical" : "horizontal";
    let next = splitTab(state, draggedId, duplicateId, direction, ctx);
    if (edge === "right" || edge === "bottom") next = { ...next, layout: next.layout && swapInGrid(next.layout, draggedId, duplicateId) };
    return { ...next, activeTabId: draggedId };
  }
  if (edge === "center") {
    if (gridHas(state.layout, draggedId) && gridHas(state.layout, targetId)) {
      return { ...state, layout: swapInGrid(state.layout!, draggedId, targetId), activeTabId: draggedId };
    }
    return { ...state, activeTabId: draggedId };
  }
  const base = gridHas(state.layout, targetId) ? state.layout : null;
  const grid = dockCell(base, draggedId, targetId, edge, { target: cellOf(base, targetId)?.id ?? ctx.newId(), dragged: cellOf(base, draggedId)?.id ?? ctx.newId() });
  const next = base ? { ...state, layout: grid } : putOnScreen(state, grid);
  return { ...next, activeTabId: draggedId };
}

export const dockNeedsDuplicate = (state: WorkspaceState, draggedId: string, targetId: string, edge: Edge) =>
  draggedId === targetId && edge !== "center" && !state.layout;

export function moveCell(state: WorkspaceState, tabId: string, col: number, row: number): WorkspaceState {
  if (!gridHas(state.layout, tabId)) return state;
  return { ...state, layout: moveInGrid(state.layout!, tabId, col, row) };
}

export function swapCells(state: WorkspaceState, a: string, b: string): WorkspaceState {
  if (!gridHas(state.layout, a) || !gridHas(state.layout, b)) return state;
  return { ...state, layout: swapInGrid(state.layout!, a, b) };
}

export function removeFromSplit(state: WorkspaceState, tabId: string): WorkspaceState {
  const wasOnScreen = gridHas(state.layout, tabId);
  const without = (g: Grid | null) => (gridHas(g, tabId) ? normalizeToTabs(g, (id) => id !== tabId) : g);
  const layout = without(state.layout);
  const parkedLayouts = (state.parkedLayouts ?? []).map(without).filter((g): g is Grid => !!g);
  let activeTabId = state.activeTabId;
  if (wasOnScreen && activeTabId === tabId && layout) activeTabId = readingOrder(layout)[0].tabId;
  return { ...state, layout, parkedLayouts, activeTabId };
}

export function arrangeSplit(state: WorkspaceState, mode: ArrangeMode, ctx: SplitContext): WorkspaceState {
  if (!state.layout) return state;
  const members = readingOrder(state.layout).map((c) => c.tabId);
  return { ...state, layout: withColor(arrange(members, mode, ctx.aspect, cellIdFrom(state.layout, ctx)), state.layout.color) };
}

export const dissolveSplit = (state: WorkspaceState): WorkspaceState => ({ ...state, layout: null });

export function ungroupOf(state: WorkspaceState, tabId: string): WorkspaceState {
  const where = whereIs(state, tabId);
  return where ? replaceAt(state, where, null) : state;
}

export function setGroupColor(state: WorkspaceState, tabId: string, color: string): WorkspaceState {
  const where = whereIs(state, tabId);
  const grid = where && gridAt(state, where);
  return where && grid ? replaceAt(state, where, { ...grid, color }) : state;
}

export function resizeColumns(state: WorkspaceState, t: number, d: number, s: number): WorkspaceState {
  return state.layout ? { ...state, layout: resizeGridColumns(state.layout, t, d, s) } : state;
}

export function resizeRows(state: WorkspaceState, t: number, d: number, s: number): WorkspaceState {
  return state.layout ? { ...state, layout: resizeGridRows(state.layout, t, d, s) } : state;
}

// ---- detached windows ---------------------------------------------------------------------------

// What a detach takes: the whole grid on screen when the tab is in it (only when every member is a
// terminal), else the tab alone; null when nothing may go.
export function detachMembers(state: WorkspaceState, tabId: string): { tabs: Tab[]; layout: Grid | null } | null {
  const tab = tabOf(state, tabId);
  if (!tab || !isTerminal(tab) || tab.detached) return null;
  if (!gridHas(state.layout, tabId)) return { tabs: [tab], layout: null };
  const tabs = readingOrder(state.layout!).map((c) => tabOf(state, c.tabId));
  if (tabs.some((t) => !t || !isTerminal(t))) return null;
  return { tabs: tabs as Tab[], layout: state.layout };
}

// The members now live in the window `label`; the window's former place is remembered.
export function markDetached(state: WorkspaceState, memberIds: string[], label: string): WorkspaceState {
  const ids = new Set(memberIds);
  const first = tabOf(state, memberIds[0]);
  if (!first) return state;
  const before: DetachedLayout = { groupId: groupOf(first), layout: state.layout, activeTabId: state.activeTabId };
  const tabs = state.tabs.map((t) => (ids.has(t.id) ? { ...t, detached: true, detachedWindowLabel: label } : t));
  const layout = state.layout && state.layout.cells.some((c) => ids.has(c.tabId)) ? normalizeToTabs(state.layout, (id) => !ids.has(id)) : state.layout;
  let activeTabId = state.activeTabId;
  if (activeTabId && ids.has(activeTabId)) {
    activeTabId =
      (layout && readingOrder(layout)[0].tabId) ??
      tabs.find((t) => groupOf(t) === state.activeGroupId && !t.detached && !t.hidden)?.id ??
      null;
  }
  const detachedLayouts = label in state.detachedLayouts ? state.detachedLayouts : { ...state.detachedLayouts, [label]: before };
  return { ...state, tabs, layout, activeTabId, detachedLayouts };
}

function memberTab(m: DetachedMember, now: number): Tab {
  const tab: Tab = {
    id: m.id,
    title: m.title,
    profile: m.profile ?? "code-assistant",
    sessionId: m.sessionId,
    status: "running",
    openedAt: typeof m.openedAt === "number" ? m.openedAt : now,
  };
  if (m.shellPath) tab.shellPath = m.shellPath;
  if (m.shellArgs) tab.shellArgs = m.shellArgs;
  if (m.shellEnv && Object.keys(m.shellEnv).length) tab.shellEnv = m.shellEnv;
  if (m.cwd) tab.cwd = m.cwd;
  if (m.isAgent) tab.isAgent = true;
  return tab;
}

// Reattach: the members become inline tabs of the active group; their grid goes on screen.
export function takeBack(state: WorkspaceState, members: DetachedMember[], layout: Grid | null, label: string, now: number): WorkspaceState {
  const ids = new Set(members.map((m) => m.id));
  const group = state.activeGroupId;
  const known = new Set(state.tabs.map((t) => t.id));
  const tabs = state.tabs.map((t) => {
    if (!ids.has(t.id)) return t;
    const m = members.find((x) => x.id === t.id)!;
    const back: Tab = { ...t, ...memberTab(m, t.openedAt), status: t.status, groupId: group, detached: false };
    delete back.detachedWindowLabel;
    return back;
  });
  for (const m of members) if (!known.has(m.id)) tabs.push({ ...memberTab(m, now), groupId: group });
  const detachedLayouts = { ...state.detachedLayouts };
  delete detachedLayouts[label];
  let next: WorkspaceState = { ...state, tabs, detachedLayouts };
  const grid = normalizeToTabs(layout, (id) => ids.has(id));
  if (grid) next = putOnScreen(next, grid);
  const activeTabId = (grid && readingOrder(grid)[0].tabId) ?? members[0]?.id ?? state.activeTabId;
  return { ...next, activeTabId };
}

// A detached window's report: its tabs replace those marked with its label (they stay detached in
// that window and in their old group); a label no tab carries is ignored.
export function applyDetachedState(
  state: WorkspaceState,
  report: { windowLabel: string; members: DetachedMember[]; layout: Grid | null; activeTabId: string | null },
  now: number,
): WorkspaceState {
  const { windowLabel: label, members, layout, activeTabId } = report;
  const old = state.tabs.filter((t) => t.detached && t.detachedWindowLabel === label);
  if (!old.length) return state;
  const groupId = groupOf(old[0]);
  const byId = new Map(old.map((t) => [t.id, t]));
  const replaced: Tab[] = members.map((m) => {
    const previous = byId.get(m.id);
    const tab: Tab = { ...memberTab(m, previous?.openedAt ?? now), groupId, detached: true, detachedWindowLabel: label };
    delete tab.shellEnv;
    if (!tab.cwd && previous?.cwd) tab.cwd = previous.cwd;
    if (previous) tab.status = previous.status;
    return tab;
  });
  const at = state.tabs.findIndex((t) => byId.has(t.id));
  const tabs = state.tabs.filter((t) => !byId.has(t.id));
  tabs.splice(Math.min(at, tabs.length), 0, ...replaced);
  const detachedLayouts = { ...state.detachedLayouts };
  if (members.length) detachedLayouts[label] = { groupId, layout, activeTabId };
  else delete detachedLayouts[label];
  return { ...state, tabs, detachedLayouts };
}

// The tab joins, as a further cell, the grid that holds the anchor wherever that grid is (on
// screen, parked or saved); nothing when the anchor is in no grid or the tab already is in one.
export function joinAnchorGrid(state: WorkspaceState, tabId: string, anchorId: string, ctx: SplitContext): WorkspaceState {
  const where = whereIs(state, anchorId);
  if (!where || whereIs(state, tabId)) return state;
  const grid = gridAt(state, where)!;
  const members = readingOrder(grid).map((c) => c.tabId);
  return replaceAt(state, where, withColor(arrange([...members, tabId], "auto", ctx.aspect, cellIdFrom(grid, ctx)), grid.color));
}
