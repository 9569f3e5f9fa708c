// One terminal session's tests in the page: native run updates in order, the browser pages and
// actions, the page's own browser-driven run when a browser test starts without a recognised
// command, the own agent's test tool calls, and the end of the terminal.

import { AgentJobs, testCommandOf } from "./agentRuns";
import { interruptActions, mergeAction, mergePage, validAction, validPageEvent, type BrowserAction, type PageStream } from "./browserEvents";
import { RUNNERS, type TestRun, type TestUpdate } from "./runs";
import { Tracker } from "./tracker";

export interface SessionDeps {
  now(): number;
  autoOpen(): boolean;
  openView(sessionId: string): void;
  runs: { get(id: string): TestRun | undefined; set(id: string, run: TestRun | undefined): void };
  pages: { get(id: string): PageStream[] | undefined; set(id: string, pages: PageStream[] | undefined): void };
  actions: { get(id: string): BrowserAction[] | undefined; set(id: string, actions: BrowserAction[] | undefined): void };
}

const record = (v: unknown): Record<string, unknown> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

function validUpdate(payload: unknown, sessionId: string): TestUpdate | null {
  const u = record(payload);
  const run = record(u?.run);
  if (!u || !run || run.sessionId !== sessionId) return null;
  if (typeof u.generation !== "number" || typeof u.revision !== "number" || typeof run.runner !== "string") return null;
  if (!Array.isArray(run.results) || !Array.isArray(run.output)) return null;
  return u as unknown as TestUpdate;
}

export class SessionTests {
  private applied: { generation: number; revision: number } | null = null;
  private browserRun: Tracker | null = null;
  private readonly agent: AgentJobs;
  private stopped = false;

  constructor(
    readonly sessionId: string,
    private readonly deps: SessionDeps,
  ) {
    this.agent = new AgentJobs(sessionId, (run, started) => this.applyRun(run, started, false), deps.now);
  }

  private get running(): boolean {
    return this.deps.runs.get(this.sessionId)?.status === "running";
  }

  private pages(): PageStream[] {
    return this.deps.pages.get(this.sessionId) ?? [];
  }

  private actions(): BrowserAction[] {
    return this.deps.actions.get(this.sessionId) ?? [];
  }

  applyRun(run: TestRun, started: boolean, keepBrowser: boolean): void {
    if (this.stopped) return;
    if (started && !keepBrowser) {
      this.browserRun = null;
      this.deps.pages.set(this.sessionId, undefined);
      this.deps.actions.set(this.sessionId, undefined);
    }
    this.deps.runs.set(this.sessionId, run);
    if (started && this.deps.autoOpen()) this.deps.openView(this.sessionId);
  }

  // "pty-test-<id>"; `restored`: the answer of pty_test_run, used only when no update came first.
  nativeUpdate(payload: unknown, restored = false): void {
    const update = validUpdate(payload, this.sessionId);
    if (!update) return;
    const last = this.applied;
    if (restored && last) return;
    if (last && (update.generation < last.generation || (update.generation === last.generation && update.revision < last.revision))) return;
    this.applied = { generation: update.generation, revision: update.revision };
    const own = this.browserRun?.run;
    const now = this.deps.now();
    const keepBrowser =
      update.run.runner === RUNNERS.playwright && !!own && (update.run.endedAt ?? now) >= own.startedAt && update.run.startedAt <= (own.endedAt ?? now);
    this.applyRun(update.run, update.started, keepBrowser);
    this.browserRun = null;
  }

  browserEvent(payload: unknown): void {
    const e = record(payload);
    if (!e) return;
    if (e.type === "activity") {
      const action = validAction(e);
      if (!action) return;
      const next = mergeAction(this.actions(), action);
      if (!next) return;
      if (action.status === "running") this.startBrowserRun(action.pageId);
      this.deps.actions.set(this.sessionId, next);
      return;
    }
    const page = validPageEvent(e, this.deps.now());
    if (!page) return;
    const next = mergePage(this.pages(), page);
    if (!next) return;
    if (page.type === "frame") this.startBrowserRun(page.pageId);
    this.deps.pages.set(this.sessionId, next);
    if (page.type === "closed") {
      this.deps.actions.set(this.sessionId, interruptActions(this.actions(), page.pageId, this.deps.now()));
      if (this.browserRun && !next.some((p) => p.type === "frame")) this.browserRun.finish("completed");
    }
  }

  // A browser test with no run of its own: the page makes one.
  private startBrowserRun(pageId: string): void {
    if (this.running || this.pages().some((p) => p.pageId === pageId)) return;
    const tracker = new Tracker(this.sessionId, (run, started) => this.browserRun === tracker && this.applyRun(run, started, true), false, this.deps.now);
    this.browserRun = tracker;
    tracker.start(RUNNERS.playwright);
  }

  // "pty-exit-<id>": everything still going stops as interrupted.
  exit(): void {
    this.browserRun?.finish("interrupted");
    this.agent.interrupt();
    const pages = this.pages();
    if (pages.length) this.deps.pages.set(this.sessionId, pages.map((p) => ({ ...p, type: "closed" })));
    const actions = this.actions();
    if (actions.length) this.deps.actions.set(this.sessionId, interruptActions(actions, null, this.deps.now()));
  }

  // "agent-event" of this session.
  agentEvent(e: Record<string, unknown>): void {
    const id = e.toolCallId;
    if (typeof id !== "string") return;
    if (e.type === "tool_execution_start") {
      const found = testCommandOf(e.toolName, e.args);
      if (found) this.agent.start(id, found.runner, found.command);
    } else if (e.type === "tool_execution_update") {
      this.agent.output(id, e.partialResult);
    } else if (e.type === "tool_execution_end") {
      this.agent.end(id, e.result, e.isError === true);
    }
  }

  // Observation ends: nothing more is published.
  stop(): void {
    this.stopped = true;
    this.browserRun = null;
  }
}
