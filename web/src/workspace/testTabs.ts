// The test views of terminals as workspace tabs of kind "tests": opened beside the terminal (in its
// group, and in its grid when it is in one), hidden and shown again as a set.

import { joinAnchorGrid, type SplitContext } from "./split";
import { firstOf } from "./reducer";
import { groupOf, isTerminal, type Tab, type WorkspaceState } from "../records/workspace";

export const isTestTab = (tab: Tab) => tab.kind === "tests";

export const testTabOf = (state: WorkspaceState, terminal: Tab) =>
  state.tabs.find((t) => isTestTab(t) && (t.testSourceTabId === terminal.id || t.testSessionId === terminal.sessionId));

export interface TestTabContext extends SplitContext {
  id: string;
  now: number;
}

// The terminal's test tab, shown again and bound to the session, or a new one; it becomes active
// when it is in the active group and not detached.
export function openTestTab(state: WorkspaceState, sessionId: string, ctx: TestTabContext): WorkspaceState {
  const terminal = state.tabs.find((t) => isTerminal(t) && t.sessionId === sessionId);
  if (!terminal) return state;
  const existing = testTabOf(state, terminal);
  let next: WorkspaceState;
  let tab: Tab;
  if (existing) {
    tab = { ...existing, hidden: false, testSessionId: sessionId, testSourceTabId: terminal.id };
    next = { ...state, tabs: state.tabs.map((t) => (t.id === existing.id ? tab : t)) };
  } else {
    tab = {
      id: ctx.id,
      title: `Tests · ${terminal.title}`,
      profile: "tests",
      kind: "tests",
      sessionId: `tests-${ctx.id}`,
      testSessionId: sessionId,
      testSourceTabId: terminal.id,
      status: "idle",
      openedAt: ctx.now,
      detached: false,
      groupId: groupOf(terminal),
      hidden: false,
    };
    next = { ...state, tabs: [...state.tabs, tab] };
  }
  next = joinAnchorGrid(next, tab.id, terminal.id, ctx);
  if (groupOf(tab) === next.activeGroupId && !tab.detached) next = { ...next, activeTabId: tab.id };
  return next;
}

// Every non-detached test tab is hidden; an active one hands over to its terminal, else to the
// group's first tab.
export function hideTestTabs(state: WorkspaceState): WorkspaceState {
  const hide = new Set(state.tabs.filter((t) => isTestTab(t) && !t.detached && !t.hidden).map((t) => t.id));
  if (!hide.size) return state;
  const tabs = state.tabs.map((t) => (hide.has(t.id) ? { ...t, hidden: true } : t));
  let next: WorkspaceState = { ...state, tabs };
  if (state.activeTabId && hide.has(state.activeTabId)) {
    const source = state.tabs.find((t) => t.id === state.activeTabId)?.testSourceTabId;
    const terminal = tabs.find((t) => t.id === source && !t.hidden && !t.detached && groupOf(t) === state.activeGroupId);
    next = { ...next, activeTabId: terminal?.id ?? null };
    if (!terminal) next = { ...next, activeTabId: firstOf(next, state.activeGroupId, null) };
  }
  return next;
}

// Hidden test tabs are shown again; the active tab stays when still visible, else the group's first.
export function showTestTabs(state: WorkspaceState): WorkspaceState {
  const tabs = state.tabs.map((t) => (isTestTab(t) && t.hidden ? { ...t, hidden: false } : t));
  const next = { ...state, tabs };
  const active = tabs.find((t) => t.id === state.activeTabId);
  if (active && !active.hidden && !active.detached) return next;
  return { ...next, activeTabId: firstOf(next, state.activeGroupId, next.layout) };
}
