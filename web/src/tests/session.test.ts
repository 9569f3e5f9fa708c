import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { normalizeAddress, startAddress } from "./address";
import type { BrowserAction, PageStream } from "./browserEvents";
import { resultKeys, type TestRun } from "./runs";
import { SessionTests } from "./session";
import { RUN_NOTIFY_MS, RunStore, runChange, type ViewState } from "./stores";
import { FAILURE_FALLBACK, noResultsText, progressText, runErrors, summaryText } from "./summary";

const UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";

function run(fields: Partial<TestRun> = {}): TestRun {
  return { id: 1, sessionId: "s", runner: "Node", status: "running", startedAt: 1000, passed: 0, failed: 0, skipped: 0, results: [], output: [], ...fields };
}

function harness() {
  let now = 5000;
  const runs = new Map<string, TestRun>();
  const pages = new Map<string, PageStream[]>();
  const actions = new Map<string, BrowserAction[]>();
  const opened: string[] = [];
  const map = <T>(m: Map<string, T>) => ({ get: (id: string) => m.get(id), set: (id: string, v: T | undefined) => void (v === undefined ? m.delete(id) : m.set(id, v)) });
  const session = new SessionTests("s", { now: () => now, autoOpen: () => true, openView: (id) => opened.push(id), runs: map(runs), pages: map(pages), actions: map(actions) });
  return {
    session,
    opened,
    run: () => runs.get("s"),
    pages: () => pages.get("s") ?? [],
    actions: () => actions.get("s") ?? [],
    at: (t: number) => void (now = t),
  };
}

const update = (generation: number, revision: number, fields: Partial<TestRun> = {}, started = false) => ({ run: run(fields), started, generation, revision });
const frame = (pageId: string, timestamp: unknown, extra: Record<string, unknown> = {}) => ({ type: "frame", pageId, timestamp, imageId: UUID, width: 800, height: 600, ...extra });
const activity = (activityId: string, status: string, startedAt: number, timestamp: number, extra: Record<string, unknown> = {}) => ({
  type: "activity",
  pageId: "p1",
  activityId,
  label: "Click · Save",
  status,
  startedAt,
  timestamp,
  ...extra,
});

describe("native updates", () => {
  it("applies updates in generation and revision order and opens the view on a start", () => {
    const h = harness();
    h.session.nativeUpdate(update(2, 1, { passed: 1 }, true));
    h.session.nativeUpdate(update(2, 3, { passed: 3 }));
    h.session.nativeUpdate(update(2, 2, { passed: 2 })); // late, lower revision
    h.session.nativeUpdate(update(1, 9, { passed: 9 })); // an older terminal
    h.session.nativeUpdate({ ...update(3, 0), run: run({ sessionId: "other" }) });
    h.session.nativeUpdate({ run: "x", generation: 4, revision: 0 });
    expect(h.run()!.passed).toBe(3);
    expect(h.opened).toEqual(["s"]);
    h.session.nativeUpdate(update(3, 0, { passed: 0, id: 1 }));
    expect(h.run()!.passed).toBe(0);
  });

  it("uses the restored answer only when no update came before it", () => {
    const h = harness();
    h.session.nativeUpdate(update(1, 5, { passed: 5 }));
    h.session.nativeUpdate(update(1, 1, { passed: 1 }), true);
    expect(h.run()!.passed).toBe(5);
    const fresh = harness();
    fresh.session.nativeUpdate(update(1, 1, { passed: 1 }), true);
    expect(fresh.run()!.passed).toBe(1);
  });

  it("clears pages and actions when a run starts, unless a Playwright run overlaps the page's own", () => {
    const h = harness();
    h.session.browserEvent(frame("p1", 10));
    expect(h.run()).toMatchObject({ runner: "Playwright", status: "running", startedAt: 5000 });
    h.session.nativeUpdate(update(1, 0, { runner: "Playwright", startedAt: 4000 }, true));
    expect(h.pages()).toHaveLength(1);
    h.session.nativeUpdate(update(2, 0, { runner: "Node", startedAt: 6000 }, true));
    expect(h.pages()).toEqual([]);
  });
});

describe("browser events", () => {
  it.each([
    ["a cached frame", frame("p", 1), true],
    ["an inline frame", frame("p", 1, { imageId: undefined, image: "QUJD" }), true],
    ["an upper-case image id", frame("p", 1, { imageId: UUID.toUpperCase() }), false],
    ["no picture", frame("p", 1, { imageId: undefined }), false],
    ["an image that is not Base64", frame("p", 1, { imageId: undefined, image: "<svg>" }), false],
    ["a fractional width", frame("p", 1, { width: 1.5 }), false],
    ["a too tall frame", frame("p", 1, { height: 16_385 }), false],
    ["an unknown browser", frame("p", 1, { browserName: "edge" }), false],
    ["a long project name", frame("p", 1, { projectName: "x".repeat(513) }), false],
    ["an empty page id", frame("", 1), false],
    ["a long page id", frame("x".repeat(129), 1), false],
    ["a text time stamp", frame("p", "1"), false],
  ])("%s counts: %s", (_, event, counts) => {
    const h = harness();
    h.session.browserEvent(event);
    expect(h.pages().length).toBe(counts ? 1 : 0);
  });

  it("drops older events, events of closed pages and closings of unknown pages; a closing keeps the picture", () => {
    const h = harness();
    h.session.browserEvent({ type: "closed", pageId: "ghost", timestamp: 1 });
    h.session.browserEvent(frame("p1", 10, { title: "One" }));
    h.session.browserEvent(frame("p1", 5, { title: "Older" }));
    expect(h.pages()[0].title).toBe("One");
    h.session.browserEvent({ type: "closed", pageId: "p1", timestamp: 11 });
    h.session.browserEvent(frame("p1", 12));
    expect(h.pages()).toEqual([expect.objectContaining({ pageId: "p1", type: "closed", imageId: UUID, title: "One", width: 800 })]);
  });

  it("keeps the newest 12 pages", () => {
    const h = harness();
    for (let i = 0; i < 14; i++) h.session.browserEvent(frame(`p${i}`, i));
    expect(h.pages().map((p) => p.pageId)).toEqual(Array.from({ length: 12 }, (_, i) => `p${i + 2}`));
  });

  it("keeps actions by start, replacing a running one only with a newer event", () => {
    const h = harness();
    h.session.browserEvent(activity("b", "running", 20, 20));
    h.session.browserEvent(activity("a", "running", 10, 10));
    h.session.browserEvent(activity("a", "completed", 10, 15));
    h.session.browserEvent(activity("a", "failed", 10, 30)); // already finished
    h.session.browserEvent(activity("b", "completed", 20, 19)); // older
    h.session.browserEvent(activity("c", "running", 30, 29)); // ends before it starts
    h.session.browserEvent(activity("d", "done", 30, 30));
    expect(h.actions().map((a) => `${a.activityId}:${a.status}`)).toEqual(["a:completed", "b:running"]);
  });

  it("a closing page interrupts its steps and completes the page-made run once no page shows frames", () => {
    const h = harness();
    h.session.browserEvent(frame("p1", 10));
    h.session.browserEvent(frame("p2", 10));
    h.session.browserEvent(activity("a", "running", 4000, 4000));
    h.at(3000); // a clock behind the step's start
    h.session.browserEvent({ type: "closed", pageId: "p1", timestamp: 11 });
    expect(h.actions()[0]).toMatchObject({ status: "interrupted", timestamp: 4000 });
    expect(h.run()!.status).toBe("running");
    h.session.browserEvent({ type: "closed", pageId: "p2", timestamp: 11 });
    expect(h.run()!.status).toBe("completed");
  });

  it("the terminal's end interrupts the page-made run and marks every page closed", () => {
    const h = harness();
    h.session.browserEvent(activity("a", "running", 1, 1));
    h.session.browserEvent(frame("p1", 10));
    h.session.exit();
    expect(h.run()!.status).toBe("interrupted");
    expect(h.pages()[0].type).toBe("closed");
    expect(h.actions()[0].status).toBe("interrupted");
  });
});

describe("own agent events", () => {
  it("make one run of the session's test tool calls", () => {
    const h = harness();
    h.session.agentEvent({ type: "tool_execution_start", toolCallId: "t1", toolName: "bash", args: { command: "npm test" } });
    h.session.agentEvent({ type: "tool_execution_start", toolCallId: "t2", toolName: "bash", args: { command: "npx vitest run" } });
    h.session.agentEvent({ type: "tool_execution_start", toolCallId: "t3", toolName: "bash", args: { command: "ls" } });
    h.session.agentEvent({ type: "tool_execution_end", toolCallId: "t1", result: { content: [{ type: "text", text: "ok 1 - a\n" }] }, isError: false });
    h.session.agentEvent({ type: "tool_execution_end", toolCallId: "t2", result: "", isError: false });
    expect(h.run()).toMatchObject({ runner: "Concurrent tests", command: "2 test commands", status: "completed" });
    expect(h.opened).toEqual(["s"]);
  });
});

describe("RunStore", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());
  it("tells subscribers once, 80 ms after a burst's first change", () => {
    const store = new RunStore();
    const told = vi.fn();
    store.subscribe("s", told);
    store.set("s", run({ passed: 1 }));
    vi.advanceTimersByTime(RUN_NOTIFY_MS - 10);
    store.set("s", run({ passed: 2 }));
    expect(told).not.toHaveBeenCalled();
    vi.advanceTimersByTime(10);
    expect(told).toHaveBeenCalledTimes(1);
    expect(store.get("s")!.passed).toBe(2);
  });
});

describe("runChange", () => {
  const view = (fields: Partial<ViewState>): ViewState => ({
    runId: 1, view: "app", selectedPage: "p", filter: "all", query: "", follow: true, scrollTop: 0,
    frozen: { pageId: "p", src: "test-frame://localhost/x", at: 3000 }, pauseError: "e", heldAt: 3000, ...fields,
  });
  it("a run begun after the user's pause clears it; one whose news came late keeps it", () => {
    expect(runChange(view({}), run({ id: 1 }))).toBeNull();
    expect(runChange(view({}), run({ id: 2, startedAt: 3001 }))).toEqual({ runId: 2, selectedPage: null, frozen: null, pauseError: null });
    expect(runChange(view({}), run({ id: 2, startedAt: 2999 }))).toEqual({ runId: 2 });
    expect(runChange(view({ runId: null, frozen: null, selectedPage: null, heldAt: 0 }), run({ id: 1 }))).toEqual({ runId: 1, selectedPage: null, frozen: null, pauseError: null });
  });
});

describe("resultKeys", () => {
  it("gives every row its own key, a repeated name its ordinal", () => {
    const keys = resultKeys([
      { name: "a", status: "passed" },
      { name: "b", status: "failed" },
      { name: "a", status: "failed" },
      { name: "a", status: "skipped" },
    ]);
    expect(new Set(keys).size).toBe(4);
    expect(keys.slice(0, 2)).toEqual(["a", "b"]);
  });
});

describe("texts", () => {
  const actions = (labels: Array<[string, BrowserAction["status"], string?]>): BrowserAction[] =>
    labels.map(([label, status, pageId = "p1"], i) => ({ pageId, activityId: `a${i}`, label, status, startedAt: i, timestamp: i }));

  it.each([
    ["a finished node run", run({ status: "failed", total: 4, passed: 2, failed: 1, skipped: 1, endedAt: 2500 }), [], "Execution finished with errors. Tests: 2 passed, 1 failed, 1 skipped. Duration: 1.5s."],
    ["an interrupted run without results", run({ status: "interrupted", endedAt: 1000 }), [], "Execution was interrupted. Node finished without individual results. Duration: 0.0s."],
    [
      "a browser walkthrough",
      run({ runner: "Playwright", status: "passed", endedAt: 3000 }),
      actions([
        ["Navigate · http://a/", "completed"],
        ["Fill · Password", "completed"],
        ["Click · Save", "completed"],
        ["Click · Save", "completed", "p2"],
        ["Click · Cancel", "failed"],
        ["Click · Next", "running"],
      ]),
      "Execution finished with errors. Visited http://a/. Clicked Save. Updated fields Password. 4 recorded steps completed across 2 browser pages. 1 browser action failed. 1 step did not complete. Duration: 2.0s.",
    ],
    ["many targets", run({ status: "passed", endedAt: 1000 }), actions(["A", "B", "C", "D", "E", "F"].map((t) => [`Click · ${t}`, "completed"])), expect.stringContaining("Clicked A, B, C, D and 2 more. 6 recorded steps completed across 1 browser page.")],
  ])("%s", (_, r, a, text) => expect(summaryText(r, a)).toEqual(text));

  it("finds errors in results, actions and output", () => {
    const output = ["TypeError: x is not a function", "  at a.js:1", "  at b.js:2", "", "TypeError: x is not a function", "error: build failed", ...Array.from({ length: 9 }, (_, i) => `detail ${i}`), "✓ passes"];
    const errors = runErrors(run({ status: "failed", results: [{ name: "adds", status: "failed" }], output }), actions([["Click · Save", "failed"]]));
    expect(errors.map((e) => e.title)).toEqual(["Failed test · adds", "Failed action · Click · Save", "TypeError: x is not a function", "error: build failed"]);
    expect(errors[2].details).toEqual(["at a.js:1", "at b.js:2"]);
    expect(errors[3].details).toHaveLength(6);
    expect(runErrors(run({ status: "failed" }), [])).toEqual([{ title: FAILURE_FALLBACK, details: [] }]);
    const many = Array.from({ length: 12 }, (_, i) => `Error: ${i}`);
    expect(runErrors(run({ output: many }), [])).toHaveLength(8);
  });

  it.each([
    [run({ total: 4, passed: 2, failed: 1, skipped: 1 }), "4 / 4 tests", "Waiting for individual test results."],
    [run({ status: "passed", results: [{ name: "a", status: "passed" }] }), "1 observed results", "No individual test results were reported; this is the execution status."],
    [run({ status: "passed", total: 0 }), "0 / 0 tests", "No tests were reported."],
    [run({ status: "passed", passed: 3 }), "0 observed results", "The runner reported aggregate counts, not individual test names."],
  ])("progress and note %#", (r, progress, note) => {
    expect(progressText(r)).toBe(progress);
    expect(noResultsText(r)).toBe(note);
  });
});

describe("normalizeAddress", () => {
  it.each([
    ["  localhost:5173/app ", "http://localhost:5173/app"],
    ["127.0.0.1:8000", "http://127.0.0.1:8000/"],
    ["[::1]:3000", "http://[::1]:3000/"],
    ["example.com/docs", "https://example.com/docs"],
    ["http://example.com", "http://example.com/"],
    ["", "Enter an HTTP or HTTPS address"],
    ["x".repeat(8193), "Enter an HTTP or HTTPS address"],
    ["myapp", "Invalid browser address"],
    ["http://", "Invalid browser address"],
    ["ftp://example.com/", "Only HTTP and HTTPS addresses without credentials are supported"],
    ["javascript:alert(1)", "Only HTTP and HTTPS addresses without credentials are supported"],
    ["https://user:pw@example.com/", "Only HTTP and HTTPS addresses without credentials are supported"],
    ["user@example.com", "Only HTTP and HTTPS addresses without credentials are supported"],
  ])("%s -> %s", (input, want) => {
    const got = normalizeAddress(input);
    expect(got.ok ? got.url : got.error).toBe(want);
  });

  it("starts from the shown page's web address", () => {
    expect(startAddress("http://127.0.0.1:9/x")).toBe("http://127.0.0.1:9/x");
    expect(startAddress("about:blank")).toBe("http://localhost:3000");
  });
});
