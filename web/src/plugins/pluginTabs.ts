// Plugin tabs (one per terminal and plugin, showing that terminal's latest view-backed call) and
// application tabs (one docked desktop window each), opened beside their terminal: in its group,
// and in its split grid when it is in one.

import { joinAnchorGrid, type SplitContext } from "../workspace/split";
import { groupOf, isTerminal, type Tab, type WorkspaceState } from "../records/workspace";

export interface TabContext extends SplitContext {
  id: string;
  now: number;
}

export const isPluginTab = (tab: Tab) => tab.kind === "plugin";
export const isAppTab = (tab: Tab) => tab.kind === "app";

// The call ids that plugin tabs refer to.
export const referencedCalls = (state: WorkspaceState) => new Set(state.tabs.filter((t) => isPluginTab(t) && t.pluginCallId).map((t) => t.pluginCallId!));

function place(state: WorkspaceState, tab: Tab, terminal: Tab, ctx: TabContext): WorkspaceState {
  let next = joinAnchorGrid(state, tab.id, terminal.id, ctx);
  if (groupOf(tab) === next.activeGroupId && !tab.detached) next = { ...next, activeTabId: tab.id };
  return next;
}

// The terminal's plugin tab for the call's plugin, now showing the call (its opening time kept), or
// a new one; nothing when no terminal tab has the session.
export function openPluginTab(state: WorkspaceState, call: { id: string; plugin: string; pluginName: string; terminal: string }, ctx: TabContext): WorkspaceState {
  const terminal = state.tabs.find((t) => isTerminal(t) && t.sessionId === call.terminal);
  if (!terminal) return state;
  const existing = state.tabs.find((t) => isPluginTab(t) && t.pluginSourceTabId === terminal.id && t.pluginId === call.plugin);
  if (existing) {
    const tab = { ...existing, pluginCallId: call.id, hidden: false };
    return place({ ...state, tabs: state.tabs.map((t) => (t.id === existing.id ? tab : t)) }, tab, terminal, ctx);
  }
  const tab: Tab = {
    id: ctx.id,
    title: `${call.pluginName} · ${terminal.title}`,
    profile: "plugin",
    kind: "plugin",
    sessionId: `plugin-${ctx.id}`,
    pluginId: call.plugin,
    pluginCallId: call.id,
    pluginSourceTabId: terminal.id,
    status: "idle",
    openedAt: ctx.now,
    groupId: groupOf(terminal),
  };
  return place({ ...state, tabs: [...state.tabs, tab] }, tab, terminal, ctx);
}

// The terminal behind the active tab (a plugin, test or application tab counts as its terminal),
// else the first terminal of the active group.
export function launchTerminal(state: WorkspaceState): Tab | null {
  const active = state.tabs.find((t) => t.id === state.activeTabId);
  const source = active && (isTerminal(active) ? active.id : active.pluginSourceTabId ?? active.testSourceTabId ?? active.appSourceTabId);
  const terminal = state.tabs.find((t) => t.id === source && isTerminal(t));
  return terminal ?? state.tabs.find((t) => isTerminal(t) && groupOf(t) === state.activeGroupId && !t.hidden) ?? null;
}

export interface AppChoice {
  appId: string;
  appName: string;
  hwnd?: string;
  title?: string;
}

// An application tab for the terminal: the tab that already shows the window is shown instead, a
// tab of the same terminal and application is reused.
export function openAppTab(state: WorkspaceState, terminalTabId: string, app: AppChoice, ctx: TabContext): WorkspaceState {
  const terminal = state.tabs.find((t) => t.id === terminalTabId && isTerminal(t));
  if (!terminal) return state;
  const showing = app.hwnd ? state.tabs.find((t) => isAppTab(t) && t.appHwnd === app.hwnd) : undefined;
  if (showing) return groupOf(showing) === state.activeGroupId ? { ...state, activeTabId: showing.id } : state;
  const existing = state.tabs.find((t) => isAppTab(t) && t.appSourceTabId === terminal.id && t.appId === app.appId);
  const title = app.title || app.appName;
  if (existing) {
    const tab = { ...existing, title, appHwnd: app.hwnd ?? existing.appHwnd, hidden: false };
    return place({ ...state, tabs: state.tabs.map((t) => (t.id === existing.id ? tab : t)) }, tab, terminal, ctx);
  }
  const tab: Tab = {
    id: ctx.id,
    title,
    profile: "app",
    kind: "app",
    sessionId: `app-${ctx.id}`,
    appId: app.appId,
    appName: app.appName,
    appHwnd: app.hwnd ?? "",
    appSourceTabId: terminal.id,
    status: "idle",
    openedAt: ctx.now,
    groupId: groupOf(terminal),
  };
  return place({ ...state, tabs: [...state.tabs, tab] }, tab, terminal, ctx);
}

// Gives an application tab its window; another tab already showing that window refuses it.
export function setAppWindow(state: WorkspaceState, tabId: string, hwnd: string): WorkspaceState | string {
  if (state.tabs.some((t) => isAppTab(t) && t.id !== tabId && t.appHwnd === hwnd)) return "This application window is already shown in another pane.";
  return { ...state, tabs: state.tabs.map((t) => (t.id === tabId ? { ...t, appHwnd: hwnd } : t)) };
}
