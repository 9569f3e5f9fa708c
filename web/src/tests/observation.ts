// The main window observes the tests of every terminal that has a tab (detached ones too): native
// run updates, browser events, the terminal's end and the own agent's tool calls. When the tab goes,
// its listeners, run, pages, actions and view state go with it.

import { invoke, listen, type UnlistenFn } from "../native";
import type { WorkspaceStore } from "../workspace/store";
import { isTerminal, type WorkspaceState } from "../records/workspace";
import { flyToTestTab } from "./flight";
import { SessionTests } from "./session";
import { actionStore, autoOpen, forgetSession, pageStore, runStore, viewStateChanges, viewStates, type TestViewKind } from "./stores";

interface Observed {
  session: SessionTests;
  stops: UnlistenFn[];
  gone: boolean;
}

const observed = new Map<string, Observed>();
let workspace: WorkspaceStore | null = null;

// Opens or shows the terminal's test view; `view` chooses what it shows first.
export function openTestView(sessionId: string, view?: TestViewKind): void {
  if (!workspace) return;
  const before = workspace.current;
  const opened = workspace.openTestTab(sessionId);
  if (!opened) return;
  if (view) {
    const state = viewStates.get(sessionId);
    if (state) {
      state.view = view;
      viewStateChanges.dispatchEvent(new CustomEvent(sessionId));
    } else pendingView.set(sessionId, view);
  }
  const terminal = before.tabs.find((t) => isTerminal(t) && t.sessionId === sessionId);
  if (opened.created && terminal && terminal.groupId === before.activeGroupId && !terminal.detached) flyToTestTab(terminal.id, opened.tabId);
}

// The first view of a test view not mounted yet.
export const pendingView = new Map<string, TestViewKind>();

async function observe(sessionId: string): Promise<void> {
  const entry: Observed = {
    session: new SessionTests(sessionId, { now: Date.now, autoOpen, openView: (id) => openTestView(id), runs: runStore, pages: pageStore, actions: actionStore }),
    stops: [],
    gone: false,
  };
  observed.set(sessionId, entry);
  const on = async (event: string, handler: (payload: unknown) => void) => {
    const stop = await listen(event, (e) => !entry.gone && handler(e.payload));
    if (entry.gone) stop();
    else entry.stops.push(stop);
  };
  try {
    await on(`pty-test-${sessionId}`, (p) => entry.session.nativeUpdate(p));
    await on(`test-browser-${sessionId}`, (p) => entry.session.browserEvent(p));
    await on(`pty-exit-${sessionId}`, () => entry.session.exit());
  } catch (error) {
    console.warn("[testing] Could not observe terminal", sessionId, error);
    return;
  }
  try {
    const answer = await invoke<unknown>("pty_test_run", { sessionId });
    if (!entry.gone && answer) entry.session.nativeUpdate(answer, true);
  } catch (error) {
    console.warn("[testing] Could not restore test observation", sessionId, error);
  }
}

function unobserve(sessionId: string): void {
  const entry = observed.get(sessionId);
  if (!entry) return;
  entry.gone = true;
  entry.session.stop();
  for (const stop of entry.stops) stop();
  observed.delete(sessionId);
  forgetSession(sessionId);
  pendingView.delete(sessionId);
}

function follow(state: WorkspaceState): void {
  const sessions = new Set(state.tabs.filter(isTerminal).map((t) => t.sessionId));
  for (const id of [...observed.keys()]) if (!sessions.has(id)) unobserve(id);
  for (const id of sessions) if (!observed.has(id)) void observe(id);
}

export function startTestObservation(store: WorkspaceStore): () => void {
  workspace = store;
  follow(store.current);
  const stopWorkspace = store.subscribe(follow);
  let stopAgent: UnlistenFn | null = null;
  let stopped = false;
  listen<Record<string, unknown>>("agent-event", (e) => {
    const payload = e.payload;
    if (!payload || typeof payload !== "object" || typeof payload.session_id !== "string") return;
    observed.get(payload.session_id)?.session.agentEvent(payload);
  }).then(
    (stop) => (stopped ? stop() : (stopAgent = stop)),
    (error) => console.warn("[testing] Could not observe agent events", "*", error),
  );
  return () => {
    stopped = true;
    stopWorkspace();
    stopAgent?.();
    for (const id of [...observed.keys()]) unobserve(id);
    workspace = null;
  };
}
