// The workspace operations as pure functions of the state. Every change ends with `settle`
// (reconcile, then colour) before the store publishes it.

import { programName } from "../terminal/protocol";
import { gridHas, normalizeToTabs, readingOrder } from "./grid";
import {
  DEFAULT_GROUP,
  LAYOUT_COLORS,
  groupOf,
  profileLabel,
  type Grid,
  type Group,
  type OpenTabInput,
  type ShellChoice,
  type Tab,
  type WorkspaceState,
} from "../records/workspace";

export function emptyState(): WorkspaceState {
  return {
    tabs: [],
    layout: null,
    activeTabId: null,
    groups: [{ ...DEFAULT_GROUP }],
    activeGroupId: DEFAULT_GROUP.id,
    savedLayouts: {},
    parkedLayouts: [],
    detachedLayouts: {},
  };
}

// The largest numeric id among tabs and grid cells, so new ids continue after it.
export function largestId(state: WorkspaceState): number {
  let max = 0;
  const see = (id: string) => {
    const n = Number(id);
    if (Number.isInteger(n) && n > max) max = n;
  };
  const grids = [state.layout, ...Object.values(state.savedLayouts), ...(state.parkedLayouts ?? [])];
  for (const d of Object.values(state.detachedLayouts)) grids.push(d.layout);
  for (const tab of state.tabs) see(tab.id);
  for (const grid of grids) for (const cell of grid?.cells ?? []) see(cell.id);
  return max;
}

const visibleInGroup = (state: WorkspaceState, groupId: string) =>
  state.tabs.filter((t) => groupOf(t) === groupId && !t.hidden && !t.detached);

export function uniqueTitle(title: string, taken: string[]): string {
  if (!taken.includes(title)) return title;
  for (let n = 2; ; n++) if (!taken.includes(`${title} ${n}`)) return `${title} ${n}`;
}

// ---- reconcile and colour -------------------------------------------------------------------

function reconcile(state: WorkspaceState): WorkspaceState {
  const byId = new Map(state.tabs.map((t) => [t.id, t]));
  const claimed = new Set<string>();
  const keepFor = (groupId: string | null) => (tabId: string) => {
    const tab = byId.get(tabId);
    if (!tab || tab.detached || tab.hidden || claimed.has(tabId)) return false;
    return groupId === null || groupOf(tab) === groupId;
  };
  const claim = (grid: Grid | null) => {
    for (const c of grid?.cells ?? []) claimed.add(c.tabId);
    return grid;
  };
  let layout = claim(normalizeToTabs(state.layout, keepFor(state.activeGroupId)));
  const savedLayouts: Record<string, Grid | null> = {};
  for (const [groupId, grid] of Object.entries(state.savedLayouts)) {
    savedLayouts[groupId] = claim(normalizeToTabs(grid, keepFor(groupId)));
  }
  let parked: Grid[] = [];
  for (const grid of state.parkedLayouts ?? []) {
    const first = grid.cells.map((c) => byId.get(c.tabId)).find((t) => t);
    const normalized = claim(normalizeToTabs(grid, keepFor(first ? groupOf(first) : null)));
    if (normalized) parked.push(normalized);
  }
  const active = state.activeTabId ? byId.get(state.activeTabId) : undefined;
  // An active tab outside the grid on screen parks that grid (and shows the parked grid holding it).
  if (active && groupOf(active) === state.activeGroupId && !active.detached && !gridHas(layout, active.id)) {
    const holder = parked.find((g) => gridHas(g, active.id)) ?? null;
    parked = parked.filter((g) => g !== holder);
    if (layout) parked.push(layout);
    layout = holder;
  }
  return { ...state, layout, savedLayouts, parkedLayouts: parked };
}

function allGrids(state: WorkspaceState): Grid[] {
  const grids: Grid[] = [];
  if (state.layout) grids.push(state.layout);
  for (const g of Object.values(state.savedLayouts)) if (g) grids.push(g);
  grids.push(...(state.parkedLayouts ?? []));
  return grids;
}

function colour(state: WorkspaceState, previous: WorkspaceState | null): WorkspaceState {
  const grids = allGrids(state);
  if (grids.every((g) => g.color)) return state;
  const used = new Set(grids.map((g) => g.color).filter((c): c is string => !!c));
  const earlier = new Map<string, string>();
  for (const g of previous ? allGrids(previous) : []) {
    if (g.color) for (const c of g.cells) earlier.set(c.tabId, g.color);
  }
  const paint = (grid: Grid | null): Grid | null => {
    if (!grid || grid.color) return grid;
    const inherited = grid.cells.map((c) => earlier.get(c.tabId)).find((c) => c && !used.has(c));
    const free = LAYOUT_COLORS.find((c) => !used.has(c.id))?.id;
    const color = inherited ?? free ?? LAYOUT_COLORS[used.size % LAYOUT_COLORS.length].id;
    used.add(color);
    return { ...grid, color };
  };
  const savedLayouts: Record<string, Grid | null> = {};
  const layout = paint(state.layout);
  for (const [id, g] of Object.entries(state.savedLayouts)) savedLayouts[id] = paint(g);
  return { ...state, layout, savedLayouts, parkedLayouts: (state.parkedLayouts ?? []).map((g) => paint(g)!) };
}

// Equality as the saved form's JSON sees it (an undefined member counts as absent). Parts that two
// states share are compared by reference, so telling whether a change altered anything costs the
// size of what changed, not of every tab's text (JSON text of a 20 MB tab takes seconds).
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((item, i) => sameJson(item, b[i]));
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x).filter((k) => x[k] !== undefined);
  return keys.length === Object.keys(y).filter((k) => y[k] !== undefined).length && keys.every((k) => sameJson(x[k], y[k]));
}

export function settle(state: WorkspaceState, previous: WorkspaceState | null): WorkspaceState {
  return colour(reconcile(state), previous);
}

// ---- operations ------------------------------------------------------------------------------

export interface OpenContext {
  id: string;
  uuid: () => string;
  now: number;
  defaultShell: ShellChoice | null;
}

export function openTab(state: WorkspaceState, input: OpenTabInput, ctx: OpenContext): WorkspaceState {
  let { shellPath, shellArgs, shellEnv } = input;
  if (!shellPath && !input.isAgent && ctx.defaultShell) {
    shellPath = ctx.defaultShell.path;
    shellArgs = ctx.defaultShell.args;
    shellEnv = { ...ctx.defaultShell.env, ...input.shellEnv };
  }
  const profile = input.profile ?? "code-assistant";
  const base = input.title || (shellPath ? programName(shellPath) : profileLabel(profile));
  const taken = state.tabs.filter((t) => groupOf(t) === state.activeGroupId).map((t) => t.title);
  const group = state.groups.find((g) => g.id === state.activeGroupId);
  const tab: Tab = {
    id: ctx.id,
    title: uniqueTitle(base, taken),
    profile,
    sessionId: input.sessionId ?? `term-${ctx.uuid()}`,
    status: "running",
    openedAt: ctx.now,
    groupId: state.activeGroupId,
  };
  if (shellPath) tab.shellPath = shellPath;
  if (shellArgs) tab.shellArgs = shellArgs;
  if (shellEnv && Object.keys(shellEnv).length) tab.shellEnv = shellEnv;
  const cwd = input.cwd ?? group?.cwd;
  if (cwd) tab.cwd = cwd;
  if (input.isAgent) tab.isAgent = true;
  const tabs = [...state.tabs, tab];
  const inGroup = new Set(tabs.filter((t) => groupOf(t) === state.activeGroupId).map((t) => t.id));
  return { ...state, tabs, activeTabId: tab.id, layout: normalizeToTabs(state.layout, (id) => inGroup.has(id)) };
}

export function removeTab(state: WorkspaceState, tabId: string): WorkspaceState {
  const gone = new Set([tabId]);
  for (const t of state.tabs) {
    // Application panes outlive the terminal that opened them; tests and plugin panes do not.
    if (t.testSourceTabId === tabId || t.pluginSourceTabId === tabId) gone.add(t.id);
  }
  const tabs = state.tabs.filter((t) => !gone.has(t.id));
  const remaining = new Set(tabs.map((t) => t.id));
  const layout = normalizeToTabs(state.layout, (id) => remaining.has(id));
  let activeTabId = state.activeTabId;
  if (activeTabId && gone.has(activeTabId)) {
    const next = { ...state, tabs };
    activeTabId = (layout && readingOrder(layout)[0]?.tabId) ?? visibleInGroup(next, state.activeGroupId)[0]?.id ?? null;
  }
  return { ...state, tabs, layout, activeTabId };
}

export function restartTab(state: WorkspaceState, tabId: string, sessionId: string): WorkspaceState {
  const tabs = state.tabs.map((t) => {
    if (t.id !== tabId) return t;
    const next: Tab = { ...t, sessionId, status: "running" };
    if (t.isAgent && t.shellArgs) {
      const args = [...t.shellArgs];
      const at = args.indexOf("--session-id");
      if (at >= 0 && at + 1 < args.length) args[at + 1] = sessionId;
      next.shellArgs = args;
    }
    return next;
  });
  return { ...state, tabs, activeTabId: tabId };
}

export function setActiveTab(state: WorkspaceState, tabId: string): WorkspaceState {
  const tab = state.tabs.find((t) => t.id === tabId);
  if (!tab || tab.hidden) return state;
  return { ...state, activeTabId: tabId };
}

export function updateTabStatus(state: WorkspaceState, tabId: string, status: Tab["status"]): WorkspaceState {
  const tab = state.tabs.find((t) => t.id === tabId);
  if (!tab || tab.status === status) return state;
  return { ...state, tabs: state.tabs.map((t) => (t.id === tabId ? { ...t, status } : t)) };
}

export function renameTab(state: WorkspaceState, tabId: string, title: string): WorkspaceState {
  const trimmed = title.trim().slice(0, 40);
  if (!trimmed) return state;
  return { ...state, tabs: state.tabs.map((t) => (t.id === tabId ? { ...t, title: trimmed } : t)) };
}

export function firstOf(state: WorkspaceState, groupId: string, layout: Grid | null): string | null {
  return (layout && readingOrder(layout)[0]?.tabId) ?? visibleInGroup(state, groupId)[0]?.id ?? null;
}

export function switchGroup(state: WorkspaceState, groupId: string): WorkspaceState {
  if (groupId === state.activeGroupId || !state.groups.some((g) => g.id === groupId)) return state;
  const savedLayouts = { ...state.savedLayouts, [state.activeGroupId]: state.layout };
  const inGroup = new Set(state.tabs.filter((t) => groupOf(t) === groupId).map((t) => t.id));
  const layout = normalizeToTabs(savedLayouts[groupId], (id) => inGroup.has(id));
  delete savedLayouts[groupId];
  const next = { ...state, activeGroupId: groupId, savedLayouts, layout };
  return { ...next, activeTabId: firstOf(next, groupId, layout) };
}

export interface ProjectGroup {
  id: string;
  name: string;
  color?: string;
  rootPath: string;
}

// The groups follow the project list; tabs of vanished groups move to the active group.
export function syncGroups(state: WorkspaceState, projects: ProjectGroup[], activeId: string | null): WorkspaceState {
  if (!projects.length) return state;
  const groups: Group[] = projects.map((p) => {
    const g: Group = { id: p.id, name: p.name };
    if (p.color) g.color = p.color;
    if (p.rootPath) g.cwd = p.rootPath;
    return g;
  });
  const ids = new Set(groups.map((g) => g.id));
  const target = activeId && ids.has(activeId) ? activeId : groups[0].id;
  const tabs = state.tabs.map((t) => (ids.has(groupOf(t)) ? t : { ...t, groupId: target }));
  const savedLayouts: Record<string, Grid | null> = {};
  for (const [id, grid] of Object.entries(state.savedLayouts)) if (ids.has(id)) savedLayouts[id] = grid;
  const next: WorkspaceState = { ...state, groups, tabs, savedLayouts };
  if (!ids.has(state.activeGroupId)) {
    // The vanished active group's tabs (and its grid) now belong to the new active group.
    const kept = state.activeTabId && tabs.some((t) => t.id === state.activeTabId) ? state.activeTabId : null;
    const moved = { ...next, activeGroupId: target };
    return { ...moved, activeTabId: kept ?? firstOf(moved, target, moved.layout) };
  }
  return switchGroup(next, target);
}
