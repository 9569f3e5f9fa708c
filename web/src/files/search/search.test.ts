import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { BusyGate } from "./busy";
import {
  appendCapped,
  batchIdOf,
  cacheKey,
  groupByFile,
  matchParts,
  relativeTo,
  SearchCache,
  summaryLine,
  summaryText,
  type SearchBatchPayload,
  type SearchMatch,
} from "./searchRules";
import { NO_ROOT, SearchStore } from "./searchStore";
import { FILE_ROW_PX, MATCH_ROW_PX, ResultRows, visibleRange } from "./virtualList";

const hit = (path: string, line = 1, lineText = "needle"): SearchMatch => ({ path, line, col: 1, lineText, matchStart: 0, matchEnd: 6 });
const hits = (n: number, path = "/p/a.txt") => Array.from({ length: n }, (_, i) => hit(path, i + 1));

describe("search rules", () => {
  it("caps the merged list at 5,000 and never changes its input", () => {
    const table: [number, number, number][] = [
      [0, 10, 10],
      [4_990, 20, 5_000],
      [5_000, 1, 5_000],
      [100, 6_000, 5_000],
    ];
    for (const [have, more, expected] of table) {
      const list = hits(have);
      const merged = appendCapped(list, hits(more, "/p/b.txt"));
      expect(merged).toHaveLength(expected);
      expect(list).toHaveLength(have);
    }
  });

  it("keeps at most 30 lists, a stored key moving to the end and the oldest dropped by a 31st", () => {
    const cache = new SearchCache();
    for (let i = 0; i < 30; i++) cache.store(`k${i}`, []);
    cache.store("k0", hits(1));
    cache.store("k30", []);
    expect(cache.get("k1")).toBeUndefined();
    expect(cache.get("k0")).toHaveLength(1);
    expect(cache.keys()).toHaveLength(30);
    expect(cache.keys().at(-2)).toBe("k0");
  });

  it("keys the cache by root and every option, and names batches by sequence and base-36 time", () => {
    const o = { query: "q", caseSensitive: true, wholeWord: false, useRegex: true, includePattern: "src", excludePattern: "*.js" };
    expect(cacheKey("/r", o)).toBe("/r|q|true|false|true|src|*.js");
    expect(batchIdOf(7, 1_700_000_000_000)).toBe("s7-" + (1_700_000_000_000).toString(36));
  });

  it("writes the summary in singular and plural, with an ellipsis while loading", () => {
    const table: [number, number, boolean, string][] = [
      [1, 1, false, "1 result in 1 file"],
      [2, 1, false, "2 results in 1 file"],
      [5_000, 51, true, "5000 results in 51 files…"],
      [0, 0, false, "No results"],
    ];
    for (const [n, m, loading, text] of table) expect(summaryText(n, m, loading)).toBe(text);
  });

  it("strips leading white space from a match line and shifts the match with it", () => {
    const table: [string, number, number, [string, string, string]][] = [
      ["    let needle = 1;", 8, 14, ["let ", "needle", " = 1;"]],
      ["\t\tneedle", 2, 8, ["", "needle", ""]],
      ["needle", 0, 6, ["", "needle", ""]],
      ["  é ⟨needle⟩", 5, 11, ["é ⟨", "needle", "⟩"]],
      ["   x", 0, 2, ["", "", "x"]],
    ];
    for (const [lineText, matchStart, matchEnd, parts] of table) expect(matchParts({ lineText, matchStart, matchEnd })).toEqual(parts);
  });

  it("groups by file in order of first appearance and names paths below the root", () => {
    const groups = groupByFile([hit("/r/b"), hit("/r/a"), hit("/r/b", 2)]);
    expect(groups.map((g) => [g.path, g.matches.length])).toEqual([
      ["/r/b", 2],
      ["/r/a", 1],
    ]);
    expect(relativeTo("/r/", "/r/src/x.ts")).toBe("src/x.ts");
    expect(relativeTo("/r", "/rx/y.ts")).toBe("/rx/y.ts");
  });
});

describe("virtual result list", () => {
  it("lays out 24 px file rows and 20 px match rows; a collapsed file hides its matches", () => {
    const { rows, tops } = new ResultRows().update([hit("/a", 1), hit("/a", 2), hit("/b", 1)], { "/b": false });
    expect(rows.map((r) => r.kind)).toEqual(["file", "match", "match", "file"]);
    expect([...tops]).toEqual([0, 24, 44, 64, 88]);
    expect(tops[1] - tops[0]).toBe(FILE_ROW_PX);
    expect(tops[2] - tops[1]).toBe(MATCH_ROW_PX);
  });

  it("draws exactly the rows within 240 px of the viewport, as a full scan finds them", () => {
    const matches: SearchMatch[] = [];
    for (let f = 0; f < 60; f++) for (let l = 0; l < (f % 7) + 1; l++) matches.push(hit(`/f${f}`, l + 1));
    const { tops } = new ResultRows().update(matches, { "/f3": false, "/f10": false });
    const total = tops[tops.length - 1];
    for (const [scrollTop, height] of [[0, 300], [500, 200], [total - 100, 400], [total + 50, 300], [123.5, 0]]) {
      const expected: number[] = [];
      for (let i = 0; i + 1 < tops.length; i++) if (tops[i + 1] > scrollTop - 240 && tops[i] < scrollTop + height + 240) expected.push(i);
      const [start, end] = visibleRange(tops, scrollTop, height);
      expect(Array.from({ length: end - start }, (_, k) => start + k)).toEqual(expected);
    }
    expect(visibleRange(new Float64Array([0]), 0, 500)).toEqual([0, 0]);
  });

  it("lays out a growing list as it would lay out the whole list afresh", () => {
    // Flushes append; a file may gain matches after others; a file may be closed; another list comes.
    const steps: [SearchMatch[], Record<string, boolean>][] = [];
    let list: SearchMatch[] = [];
    const closed = { "/b": false };
    const grow = (more: SearchMatch[], expanded: Record<string, boolean> = closed) => steps.push([(list = list.concat(more)), expanded]);
    grow([hit("/a", 1), hit("/a", 2)]);
    grow([hit("/a", 3), hit("/b", 1)]);
    grow([hit("/b", 2), hit("/c", 1)]);
    grow([hit("/a", 4)]);
    grow([], {});
    grow([hit("/c", 2)], {});
    steps.push([hits(3, "/z"), {}]);
    const rows = new ResultRows();
    for (const [results, expanded] of steps) {
      const grown = rows.update(results, expanded);
      const fresh = new ResultRows().update(results, expanded);
      expect(grown.groups).toEqual(groupByFile(results));
      expect(grown.rows).toEqual(fresh.rows);
      expect([...grown.tops]).toEqual([...fresh.tops]);
    }
  });

  it("draws a bounded number of rows for 5,000 matches", () => {
    const { tops } = new ResultRows().update(hits(5_000), {});
    const [start, end] = visibleRange(tops, 50_000, 600);
    expect(end - start).toBeLessThanOrEqual(Math.ceil((600 + 480) / MATCH_ROW_PX) + 2);
  });
});

describe("busy indicator", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const timers = { now: () => Date.now(), set: (f: () => void, ms: number) => setTimeout(f, ms), clear: (h: unknown) => clearTimeout(h as number) };

  it("shows only after 150 ms and then stays at least 800 ms", () => {
    const seen: boolean[] = [];
    const gate = new BusyGate(timers, (v) => seen.push(v));
    gate.set(true);
    vi.advanceTimersByTime(149);
    gate.set(false); // quick work: never shown
    vi.advanceTimersByTime(2_000);
    expect(seen).toEqual([]);

    gate.set(true);
    vi.advanceTimersByTime(150);
    expect(seen).toEqual([true]);
    vi.advanceTimersByTime(100);
    gate.set(false);
    vi.advanceTimersByTime(699);
    expect(gate.visible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual([true, false]);

    gate.set(true);
    vi.advanceTimersByTime(1_000);
    gate.set(false); // shown long enough: goes at once
    expect(seen).toEqual([true, false, true, false]);
  });
});

describe("search state", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(opts: { listenFails?: number; searchFails?: string } = {}) {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    let deliver: ((p: SearchBatchPayload) => void) | null = null;
    let listenFails = opts.listenFails ?? 0;
    const printed: string[] = [];
    const logged: unknown[] = [];
    const store = new SearchStore({
      now: () => Date.now(),
      set: (f, ms) => setTimeout(f, ms),
      clear: (h) => clearTimeout(h as number),
      invoke: async (cmd, args) => {
        calls.push({ cmd, args });
        if (cmd === "fs_search_files" && opts.searchFails) throw opts.searchFails;
        if (cmd === "fs_refresh_search_index") throw "index failed";
        return args.batchId ?? null;
      },
      listen: async (_event, handler) => {
        if (listenFails > 0) {
          listenFails -= 1;
          throw "no listener";
        }
        deliver = handler;
      },
      logError: (e) => logged.push(e),
      print: (message) => printed.push(message),
    });
    const searches = () => calls.filter((c) => c.cmd === "fs_search_files");
    const cancels = () => calls.filter((c) => c.cmd === "fs_search_cancel").map((c) => c.args.batchId);
    const batch = (matches: SearchMatch[], done = false, batchId = store.current.currentBatchId!) => deliver!({ batchId, matches, done });
    const settle = async (ms = 300) => {
      await vi.advanceTimersByTimeAsync(ms);
    };
    return { store, calls, searches, cancels, batch, settle, printed, logged };
  }

  it("waits 150 ms after typing (300 ms with regular expressions) and runs once with the page's arguments", async () => {
    const t = setup();
    t.store.setRoot("/r");
    t.store.change({ query: "ne" });
    await t.settle(100);
    t.store.change({ query: "nee" });
    await t.settle(149);
    expect(t.searches()).toHaveLength(0);
    await t.settle(1);
    expect(t.searches()).toHaveLength(1);
    expect(t.searches()[0].args).toMatchObject({
      root: "/r",
      query: "nee",
      caseSensitive: false,
      wholeWord: false,
      useRegex: false,
      includePattern: "",
      excludePattern: "",
      contextLines: 0,
    });
    expect(t.searches()[0].args.batchId).toMatch(/^s\d+-[0-9a-z]+$/);
    t.store.change({ useRegex: true });
    await t.settle(299);
    expect(t.searches()).toHaveLength(1);
    await t.settle(1);
    expect(t.searches()).toHaveLength(2);
  });

  it("needs 2 characters, 1 with regular expressions, and a root", async () => {
    const table: [string, boolean, string, number, string | null][] = [
      ["x", false, "/r", 0, null],
      ["x", true, "/r", 1, null],
      ["xy", false, "/r", 1, null],
      ["xy", false, "", 0, NO_ROOT],
      ["", false, "", 0, null],
    ];
    for (const [query, useRegex, root, runs, error] of table) {
      const t = setup();
      t.store.setRoot(root);
      t.store.change({ query, useRegex });
      await t.settle();
      expect([query, useRegex, root, t.searches().length, t.store.current.error]).toEqual([query, useRegex, root, runs, error]);
    }
  });

  it("cancels the running batch for a newer search and ignores batches of other ids", async () => {
    const t = setup();
    t.store.setRoot("/r");
    t.store.change({ query: "ab" });
    await t.settle();
    const first = t.store.current.currentBatchId!;
    t.store.change({ query: "abc" });
    await t.settle();
    expect(t.cancels()).toEqual([first]);
    t.batch(hits(3), true, first);
    expect(t.store.current.results).toEqual([]);
    expect(t.store.current.loading).toBe(true);
  });

  it("merges batches every 32 ms, caps them at 5,000 and finishes at done", async () => {
    const t = setup();
    t.store.setRoot("/r");
    t.store.change({ query: "needle" });
    await t.settle();
    t.batch(hits(250));
    t.batch(hits(250));
    expect(t.store.current.results).toHaveLength(0);
    await t.settle(32);
    expect(t.store.current.results).toHaveLength(500);
    for (let i = 0; i < 25; i++) t.batch(hits(250, `/p/${i}`));
    t.batch([], true);
    // drawn in a task of its own, not in the delivery that brought the end
    expect(t.store.current.loading).toBe(true);
    await t.settle(0);
    expect(t.store.current.results).toHaveLength(5_000);
    expect(t.store.current).toMatchObject({ loading: false, currentBatchId: null, error: null });
  });

  it("says No results only after a search finished empty, never while the query waits to run", async () => {
    const t = setup();
    const line = () => summaryLine(t.store.current.results.length, 0, false, t.store.current.finished);
    t.store.setRoot("/r");
    t.store.change({ query: "zz" });
    await t.settle(149);
    expect(line()).toBeNull();
    await t.settle(1);
    expect(line()).toBeNull(); // running
    t.batch([], true);
    await t.settle(0);
    expect(line()).toBe("No results");
    t.store.change({ query: "z" }); // too short: cleared, not searched
    await t.settle();
    expect(line()).toBeNull();
    t.store.change({ query: "zzz" });
    await t.settle();
    t.batch(hits(2));
    await t.settle(32);
    expect(summaryLine(2, 1, true, t.store.current.finished)).toBe("2 results in 1 file…");
    expect(summaryLine(0, 0, true, false)).toBe("Searching…");
  });

  it("shows a cached list at once and keeps it until the new run is done", async () => {
    const t = setup();
    t.store.setRoot("/r");
    t.store.change({ query: "needle" });
    await t.settle();
    t.batch(hits(2), true);
    await t.settle(0);
    t.store.change({ query: "other" });
    await t.settle();
    t.batch([], true);
    await t.settle(0);
    expect(t.store.current.results).toEqual([]);

    t.store.change({ query: "needle" });
    await t.settle();
    expect(t.store.current.results).toHaveLength(2);
    expect(t.store.current.loading).toBe(true);
    t.batch(hits(5, "/p/new"));
    await t.settle(32);
    expect(t.store.current.results).toHaveLength(2);
    t.batch([], true);
    await t.settle(0);
    expect(t.store.current.results.map((m) => m.path)).toEqual(Array(5).fill("/p/new"));
  });

  it("shows the native error of a failed search, unless a newer search started", async () => {
    const t = setup({ searchFails: "regex parse error: missing )" });
    t.store.setRoot("/r");
    t.store.change({ query: "(ab", useRegex: true });
    await t.settle();
    expect(t.store.current).toMatchObject({ error: "regex parse error: missing )", loading: false, results: [], currentBatchId: null });
  });

  it("registers the listener once, and again at the next search after a failure", async () => {
    const t = setup({ listenFails: 1 });
    t.store.setRoot("/r");
    t.store.change({ query: "ab" });
    await t.settle();
    expect(t.printed).toEqual(["[search] failed to register event listener:"]);
    expect(t.searches()).toHaveLength(0);
    t.store.change({ query: "abc" });
    await t.settle();
    t.store.change({ query: "abcd" });
    await t.settle();
    expect(t.searches()).toHaveLength(2);
    expect(t.printed).toHaveLength(1);
    t.batch(hits(1), true);
    await t.settle(0);
    expect(t.store.current.results).toHaveLength(1);
  });

  it("Escape cancels the batch and clears results, loading and expanded flags, keeping the query", async () => {
    const t = setup();
    t.store.setRoot("/r");
    t.store.open();
    t.store.change({ query: "needle" });
    await t.settle();
    t.batch(hits(3));
    await t.settle(32);
    t.store.toggleFile("/p/a.txt");
    const running = t.store.current.currentBatchId;
    t.store.close();
    expect(t.cancels()).toEqual([running]);
    expect(t.store.current).toMatchObject({ isOpen: false, query: "needle", results: [], loading: false, expandedFiles: {}, currentBatchId: null });
    t.store.open();
    await t.settle();
    expect(t.searches()).toHaveLength(2);
  });

  it("refreshes the index once for each new non-empty root and logs its failure", async () => {
    const t = setup();
    t.store.setRoot("/r");
    t.store.setRoot("/r");
    t.store.setRoot("");
    t.store.setRoot("/s");
    await t.settle(0);
    expect(t.calls.filter((c) => c.cmd === "fs_refresh_search_index").map((c) => c.args.root)).toEqual(["/r", "/s"]);
    expect(t.logged).toEqual(["index failed", "index failed"]);
  });
});
