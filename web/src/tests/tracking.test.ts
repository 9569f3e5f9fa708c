/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";

import EXPECTED from "../../../tests/testing/recordings/page-runs.json";
import { AgentJobs, finishOf, testCommandOf, toolOutput } from "./agentRuns";
import { classify, countsOf } from "./classifier";
import { testRunnerOf } from "./commandRule";
import { LineSplitter } from "./lineSplitter";
import { keepResults, type ResultStatus, type TestRun } from "./runs";
import { Tracker } from "./tracker";

// The recordings of the native observation's tests, and the runs the page makes of them.
const RECORDINGS = import.meta.glob<string>("../../../tests/testing/recordings/*.txt", { query: "?raw", import: "default", eager: true });
const recording = (file: string) => RECORDINGS[`../../../tests/testing/recordings/${file}`];

describe("testRunnerOf", () => {
  it.each([
    ["npx vitest run", "Vitest"],
    ["CI=1 FOO=bar pnpm exec vitest", "Vitest"],
    ["cd web && npx --yes vitest", "Vitest"],
    ["bunx playwright test --project=chromium", "Playwright"],
    ["yarn exec jest src", "Jest"],
    ["python3.12 -m pytest -q", "pytest"],
    ["py.test tests/", "pytest"],
    ["cargo nextest run", "Cargo"],
    ["cargo test -p core", "Cargo"],
    ["make build; go test ./...", "Go"],
    ["bun test", "Bun"],
    ["node --experimental-vm-modules --test", "Node"],
    ["npm test", "Tests"],
    ["pnpm run test:unit -- --watch", "Tests"],
    ["yarn test", "Tests"],
    // near misses
    ["npm install vitest", null],
    ["echo vitest", null],
    ["node test.js", null],
    ["cargo testing", null],
    ["npm run tests", null],
    ["gotest ./...", null],
    ["git commit -m 'go test'", null],
    ["CI=1 echo pytest", null],
  ])("%s -> %s", (command, runner) => expect(testRunnerOf(command)).toBe(runner));
});

describe("LineSplitter", () => {
  const split = (...chunks: string[]) => {
    const lines: string[] = [];
    const s = new LineSplitter((l) => lines.push(l));
    for (const c of chunks) s.push(c);
    s.flush();
    return lines;
  };
  it.each([
    ["colours and OSC titles vanish", ["\x1b[32mok\x1b[0m 1\r\n\x1b]0;title\x07next\n"], ["ok 1", "next"]],
    ["an OSC ends at ESC \\", ["\x1b]8;;http://x\x1b\\link\n"], ["link"]],
    ["cursor home ends the line", ["abc\x1b[Hdef"], ["abc", "def"]],
    ["end of synchronized output ends it", ["abc\x1b[?2026ldef"], ["abc", "def"]],
    ["other controls do not", ["ab\x1b[2Kcd"], ["abcd"]],
    ["backspace takes one character back", ["abx\bc\n"], ["abc"]],
    ["blank lines are dropped", ["\n   \n\t\na\n"], ["a"]],
    ["sequences split across chunks", ["a\x1b", "[3", "1mb\r", "\nc"], ["ab", "c"]],
    ["an astral character is one character", ["a😀\b\n"], ["a"]],
  ])("%s", (_, chunks, lines) => expect(split(...chunks)).toEqual(lines));

  it("cuts a line longer than 16,384 characters", () => {
    expect(split("x".repeat(16_385) + "y\n").map((l) => l.length)).toEqual([16_385, 1]);
  });
});

describe("classify", () => {
  it.each([
    ["Vitest summary with total", " Tests  3 passed (3)", null, { counts: { passed: 3 }, reset: true, end: true, total: 3 }],
    ["Jest summary", "Tests:       1 failed, 2 passed, 3 total", null, { counts: { passed: 2, failed: 1 }, reset: true, end: true, total: 3 }],
    ["box frame", "│ ✓ adds (2 ms)", null, { result: { name: "adds", status: "passed" } }],
    ["glyph failure", "✘ breaks", "Playwright", { result: { name: "breaks", status: "failed" } }],
    ["Vitest counts only files by glyph", "✓ adds 2ms", "Vitest", {}],
    ["Vitest file by glyph", "✓ src/a.test.ts (3 tests) 4ms", "Vitest", { result: { name: "src/a.test.ts (3 tests) 4ms", status: "passed" } }],
    ["runner-bound rules wait for their runner", "ok 1 - a", "pytest", {}],
    ["TAP skip", "ok 4 - later # SKIP", null, { result: { name: "later # SKIP", status: "skipped" } }],
    ["TAP counts", "# fail 1", "Node", { counts: { failed: 1 } }],
    ["Tests keeps others' rules", "test a::b ... ok", "Tests", { result: { name: "a::b", status: "passed" } }],
    ["typed go test restarts Go", "user@host$ go test ./...", "Go", { start: true, restart: true, runner: "Go" }],
    ["Cargo suite", "Running unittests src/lib.rs (target/debug/deps/x)", null, { runner: "Cargo", suite: "unittests src/lib.rs" }],
    ["Cargo finished", "Finished `test` profile [unoptimized] target(s) in 0.1s", null, { start: true, restart: true, runner: "Cargo" }],
    ["pytest summary", "==== 1 failed, 2 passed in 0.13s ====", null, { counts: { passed: 2, failed: 1 }, reset: true, end: true, failed: true }],
    ["pytest nothing", "============ no tests ran in 0.01s ============", null, { end: true, failed: true }],
    ["pytest result", "tests/t.py::test_a PASSED [ 50%]", null, { result: { name: "tests/t.py::test_a", status: "passed" } }],
    ["no tests", "No test files found, exiting with code 0", null, { end: true, total: 0, failed: false }],
    ["Go package", "FAIL\texample.com/b\t0.01s", null, { runner: "Go", pkg: "example.com/b", end: true, failed: true, result: { name: "example.com/b", status: "failed" } }],
    ["Jest file", "FAIL   src/a.test.js", null, { runner: "Jest", result: { name: "src/a.test.js", status: "failed" } }],
  ] as const)("%s", (_, line, current, signal) => expect(classify(line, current)).toEqual(signal));

  it("sums every count word of a line, in any case", () => {
    expect(countsOf("1 passed, 2 PASS, 3 failures, 1 todo, 2 deselected")).toEqual({ passed: 3, failed: 3, skipped: 3 });
    expect(countsOf("nothing here")).toEqual({});
  });

  // Lines built to make a backtracking form slow (each took 0.1 s to 20 s in the plain forms).
  it("classifies hostile lines of 16,000 units in linear time", () => {
    const n = 16_000;
    const lines = [
      "=" + "1 passed ".repeat(n / 9) + "x",
      "=" + "=".repeat(n),
      "= no tests ran " + "=".repeat(n) + "x",
      "Finished " + " test".repeat(n / 5),
      "✓ " + " ".repeat(n) + "x\u2028",
      "✓ a" + " (1".repeat(n / 3),
      "1".repeat(n) + " x",
      "1 ".repeat(n / 2),
      "1".repeat(n) + " ".repeat(n),
      "Tests " + "1".repeat(n),
      "PASS" + " ".repeat(n) + "x",
      "Running x" + " ".repeat(n) + "y",
      "a::" + "a::".repeat(n / 3),
      "a" + " ".repeat(n) + "PASSEDx",
      "--- PASS: x" + " (1".repeat(n / 3),
    ];
    const started = performance.now();
    for (const line of lines) for (const runner of [null, "Vitest", "Jest", "pytest", "Cargo", "Go"]) classify(line, runner);
    expect(performance.now() - started).toBeLessThan(2000);
  });
});

function feed(tracker: Tracker, text: string) {
  const splitter = new LineSplitter((l) => tracker.line(l));
  splitter.push(text);
  splitter.flush();
}

describe("Tracker", () => {
  it.each(Object.entries(EXPECTED as Record<string, Record<string, unknown>>))("%s", (file, want) => {
    let last: TestRun | null = null;
    const tracker = new Tracker("s", (run) => (last = run), false, () => 5);
    feed(tracker, recording(file));
    tracker.finish("interrupted");
    const run = last! as TestRun;
    const { results, ...counts } = want;
    expect({ runner: run.runner, status: run.status, total: run.total, passed: run.passed, failed: run.failed, skipped: run.skipped }).toEqual({ total: undefined, ...counts });
    expect(run.results.map((r) => `${r.name}=${r.status}`)).toEqual(results);
  });

  it("ends a Vitest run on its summary, but a controlled one only when finished", () => {
    for (const controlled of [false, true]) {
      const runs: TestRun[] = [];
      const t = new Tracker("s", (r) => runs.push(r), controlled, () => 7);
      t.start("Vitest", "npx vitest run");
      t.line(" Tests  3 passed (3)");
      expect(runs.at(-1)).toMatchObject({ passed: 3, total: 3, status: controlled ? "running" : "passed", command: "npx vitest run" });
      t.finish("completed");
      expect(runs.at(-1)!.status).toBe("passed");
    }
  });

  it("accumulates a Cargo workspace's targets and keeps the newest 600 lines", () => {
    let run: TestRun | null = null;
    const t = new Tracker("s", (r) => (run = r));
    const target = (name: string) => `Running ${name} (target/debug/deps/x)\nrunning 2 tests\ntest a ... ok\ntest b ... FAILED\ntest result: FAILED. 1 passed; 1 failed; 0 ignored\n`;
    feed(t, target("unittests src/lib.rs") + target("tests/api.rs") + "noise\n".repeat(700));
    expect(run!).toMatchObject({ runner: "Cargo", passed: 2, failed: 2, total: 4, status: "failed" });
    expect(run!.results.map((r) => r.name)).toEqual(["unittests src/lib.rs › a", "unittests src/lib.rs › b", "tests/api.rs › a", "tests/api.rs › b"]);
    t.finish("completed");
    feed(t, "running 1 test\n" + "x\n".repeat(700));
    expect(run!.output).toHaveLength(600);
  });

  it("replaces a result whose status changes and counts it once", () => {
    let run: TestRun | null = null;
    const t = new Tracker("s", (r) => (run = r));
    feed(t, "TAP version 13\nnot ok 1 - flaky\nok 1 - flaky\nok 2 - other\n");
    expect(run!).toMatchObject({ passed: 2, failed: 0 });
    expect(run!.results.map((r) => r.name)).toEqual(["flaky", "other"]);
  });
});

describe("keepResults", () => {
  const list = (codes: string) => [...codes].map((c, i) => ({ name: `${c}${i}`, status: (c === "F" ? "failed" : c === "S" ? "skipped" : "passed") as ResultStatus }));
  it.each([
    ["under the cap nothing goes", "FPP", 3, "F0 P1 P2"],
    ["the oldest that did not fail go", "FFPSPP", 4, "F0 F1 P4 P5"],
    ["failures go, oldest first, only when they alone are over", "FPFFF", 3, "F2 F3 F4"],
  ])("%s", (_, codes, cap, kept) => {
    const results = list(codes);
    keepResults(results, cap);
    expect(results.map((r) => r.name).join(" ")).toBe(kept);
  });

  it("keeps the two early failures of a 2,000-test TAP run", () => {
    let run: TestRun | null = null;
    const t = new Tracker("s", (r) => (run = r));
    feed(t, "TAP version 13\nnot ok 1 - f1\nnot ok 2 - f2\n" + Array.from({ length: 1998 }, (_, i) => `ok ${i + 3} - p${i}\n`).join(""));
    expect(run!.results).toHaveLength(500);
    expect(run!.results.filter((r) => r.status === "failed").map((r) => r.name)).toEqual(["f1", "f2"]);
    expect(run!.results.at(-1)!.name).toBe("p1997");
  });
});

describe("own-agent tool runs", () => {
  it.each([
    [{ command: "npm test" }, "bash", { runner: "Tests", command: "npm test" }],
    [{ cmd: "go test ./..." }, "exec", { runner: "Go", command: "go test ./..." }],
    [{ command: "npm test" }, "read", null],
    [{ command: "ls" }, "shell", null],
    [{ command: 3 }, "bash", null],
  ])("%j via %s", (args, tool, want) => expect(testCommandOf(tool, args)).toEqual(want));

  it.each([
    ["text", "a\nb", "a\nb"],
    ["content items", { content: [{ type: "text", text: "a" }, { type: "image" }, { type: "text", text: "b" }] }, "a\nb"],
    ["stdout", { stdout: "s", output: "o" }, "s"],
    ["output", { output: "o" }, "o"],
    ["nothing", { code: 1 }, ""],
  ])("output from %s", (_, value, text) => expect(toolOutput(value)).toBe(text));

  it.each([
    [{ details: { exitCode: 130 } }, false, "interrupted"],
    [{ details: { exitCode: 124 } }, true, "interrupted"],
    [{ details: { exitCode: 2 } }, false, "failed"],
    [{ details: { exitCode: 0 } }, true, "failed"],
    [{}, false, "completed"],
  ])("%j, isError %s -> %s", (result, isError, how) => expect(finishOf(result, isError)).toBe(how));

  it("combines two overlapping tool calls into one run", () => {
    let now = 1000;
    const published: Array<[TestRun, boolean]> = [];
    const jobs = new AgentJobs("s", (run, started) => published.push([run, started]), () => now);
    jobs.start("a", "Tests", "npm test");
    now = 1100;
    jobs.start("b", "Vitest", "npx vitest run");
    jobs.output("a", "TAP version 13\nok 1 - one\n");
    jobs.output("a", "TAP version 13\nok 1 - one\nnot ok 2 - two\n# tests 2\n");
    jobs.output("b", { content: [{ type: "text", text: " ✓ src/x.test.ts (1 test)\n Tests  1 passed (1)\n" }] });
    now = 1500;
    jobs.end("a", { details: { exitCode: 1 } }, true);
    expect(published.at(-1)![0].status).toBe("running");
    now = 1700;
    jobs.end("b", { details: { exitCode: 0 } }, false);
    const [run] = published.at(-1)!;
    expect(published.filter(([, started]) => started)).toHaveLength(1);
    expect(run).toMatchObject({ runner: "Concurrent tests", command: "2 test commands", status: "failed", startedAt: 1000, endedAt: 1700, passed: 2, failed: 1 });
    expect(run.total).toBe(3);
    expect(run.results.map((r) => r.name)).toEqual(["npm test › one", "npm test › two", "npx vitest run › src/x.test.ts (1 test)"]);
    expect(run.output[0]).toBe("$ npm test");
    expect(run.output).toContain("$ npx vitest run");
    // a later call while none runs starts a new run with one job
    jobs.start("c", "Go", "go test ./...");
    expect(published.at(-1)).toEqual([expect.objectContaining({ id: 2, runner: "Go", command: "go test ./...", status: "running" }), true]);
  });
});
