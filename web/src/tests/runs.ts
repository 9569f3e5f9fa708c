// A test run as the native observation sends it ("pty-test-<id>") and as the page makes its own:
// counters, the newest 500 results (failures kept first) and the newest 600 output lines.

export type ResultStatus = "passed" | "failed" | "skipped";
export type RunStatus = "running" | "passed" | "failed" | "completed" | "interrupted";

export interface TestResult {
  name: string;
  status: ResultStatus;
}

export interface TestRun {
  id: number;
  sessionId: string;
  runner: string;
  command?: string;
  status: RunStatus;
  startedAt: number;
  endedAt?: number;
  total?: number;
  passed: number;
  failed: number;
  skipped: number;
  results: TestResult[];
  output: string[];
}

export interface TestUpdate {
  run: TestRun;
  started: boolean;
  generation: number;
  revision: number;
}

export const RESULTS_KEPT = 500;
export const OUTPUT_KEPT = 600;
export const LINE_CHARS = 16_384;
// Between a suite, package or command and a test name.
export const JOIN = " \u203A ";

export const RUNNERS = {
  vitest: "Vitest",
  playwright: "Playwright",
  jest: "Jest",
  pytest: "pytest",
  cargo: "Cargo",
  go: "Go",
  bun: "Bun",
  node: "Node",
  tests: "Tests",
  concurrent: "Concurrent tests",
} as const;

export const doneCount = (run: TestRun) => run.passed + run.failed + run.skipped;

// Keeps the newest `cap` entries of a list, in place.
export function keepNewest<T>(list: T[], cap: number): void {
  if (list.length > cap) list.splice(0, list.length - cap);
}

// Keeps at most `cap` results, in place, in their order: the oldest that did not fail go first, and
// failures only when the failures alone are more than `cap`.
export function keepResults(results: TestResult[], cap: number): void {
  const over = results.length - cap;
  if (over <= 0) return;
  const passing = results.reduce((n, r) => n + (r.status === "failed" ? 0 : 1), 0);
  let passingOut = Math.min(over, passing);
  let failedOut = over - passingOut;
  const kept = results.filter((r) => (r.status === "failed" ? failedOut-- <= 0 : passingOut-- <= 0));
  results.splice(0, results.length, ...kept);
}

// One key per result for the view's rows: the name, which a run holds once; a repeated name (a
// runner reporting one twice) gets its ordinal, so no two rows share a key.
export function resultKeys(results: ReadonlyArray<TestResult>): string[] {
  const seen = new Map<string, number>();
  return results.map((r) => {
    const n = seen.get(r.name) ?? 0;
    seen.set(r.name, n + 1);
    return n ? `${r.name}\u0000${n}` : r.name;
  });
}
