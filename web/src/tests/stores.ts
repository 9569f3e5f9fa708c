// The page-wide test stores, keyed by terminal session id: the latest run (subscribers told 80 ms
// after a burst's first change), the browser pages and the actions (told at once), and the test
// view's remembered state per session.

import { readItem, readJson, writeItem } from "../records/storage";
import type { BrowserAction, PageStream } from "./browserEvents";
import type { TestRun } from "./runs";

export const RUN_NOTIFY_MS = 80;

type Listener = () => void;

class Keyed<T> {
  protected readonly values = new Map<string, T>();
  private readonly listeners = new Map<string, Set<Listener>>();

  get(sessionId: string): T | undefined {
    return this.values.get(sessionId);
  }

  subscribe(sessionId: string, listener: Listener): () => void {
    let set = this.listeners.get(sessionId);
    if (!set) this.listeners.set(sessionId, (set = new Set()));
    set.add(listener);
    return () => {
      set!.delete(listener);
      if (!set!.size) this.listeners.delete(sessionId);
    };
  }

  set(sessionId: string, value: T | undefined): void {
    if (value === undefined) this.values.delete(sessionId);
    else this.values.set(sessionId, value);
    this.changed(sessionId);
  }

  protected changed(sessionId: string): void {
    this.tell(sessionId);
  }

  protected tell(sessionId: string): void {
    for (const listener of [...(this.listeners.get(sessionId) ?? [])]) listener();
  }
}

export class RunStore extends Keyed<TestRun> {
  private readonly pending = new Map<string, ReturnType<typeof setTimeout>>();

  protected override changed(sessionId: string): void {
    if (this.pending.has(sessionId)) return;
    this.pending.set(
      sessionId,
      setTimeout(() => {
        this.pending.delete(sessionId);
        this.tell(sessionId);
      }, RUN_NOTIFY_MS),
    );
  }
}

export type TestViewKind = "app" | "results" | "output" | "preview";

export interface ViewState {
  runId: number | null;
  view: TestViewKind;
  selectedPage: string | null;
  filter: "all" | "failed";
  query: string;
  follow: boolean;
  scrollTop: number;
  // `at`: when the user paused (the page's clock, as a run's start time is).
  frozen: { pageId: string; src: string; at: number } | null;
  pauseError: string | null;
  // When the user last chose a page or paused.
  heldAt: number;
}

// What a run the view has not seen yet changes: it clears the selection and the pause, unless the
// user chose or paused after that run began (its news reached the view late), so no late update
// undoes what the user did during the run.
export function runChange(state: ViewState, run: { id: number; startedAt: number }): Partial<ViewState> | null {
  if (run.id === state.runId) return null;
  if (run.startedAt <= state.heldAt) return { runId: run.id };
  return { runId: run.id, selectedPage: null, frozen: null, pauseError: null };
}

export const runStore = new RunStore();
export const pageStore = new Keyed<PageStream[]>();
export const actionStore = new Keyed<BrowserAction[]>();
export const viewStates = new Map<string, ViewState>();
// Told when something outside the view changes its state (the pane menu choosing a view).
export const viewStateChanges = new EventTarget();

export function forgetSession(sessionId: string): void {
  runStore.set(sessionId, undefined);
  pageStore.set(sessionId, undefined);
  actionStore.set(sessionId, undefined);
  viewStates.delete(sessionId);
}

export const AUTO_OPEN_KEY = "tests-auto-open";
export const SIDEBAR_KEY = "test-sidebar-visible";

const autoOpenListeners = new Set<Listener>();

export function autoOpen(): boolean {
  return readItem(AUTO_OPEN_KEY) !== "false";
}

export function setAutoOpen(on: boolean): void {
  writeItem(AUTO_OPEN_KEY, on ? "true" : "false");
  for (const listener of [...autoOpenListeners]) listener();
}

export function onAutoOpen(listener: Listener): () => void {
  autoOpenListeners.add(listener);
  return () => autoOpenListeners.delete(listener);
}

export function sidebarVisible(): boolean {
  return readJson(SIDEBAR_KEY) !== false;
}

export function setSidebarVisible(on: boolean): void {
  writeItem(SIDEBAR_KEY, JSON.stringify(on));
}
