// What one line of test output means (33 rules, the first match decides). Rules marked with a
// runner apply only while no run is open, while the open run is a generic "Tests" run, or while it
// is that runner's.
//
// The window's main thread runs these on tool output, so no expression may take more than linear
// time on any line. Where the plain form backtracks over long lines, the equivalent form here
// fixes the part that cannot change the outcome: an atomic group written (?=(…))\1, a count that
// starts only where its digits start ((?<!\d)), a blank run entered only at its first blank.

import { RUNNERS, type ResultStatus } from "./runs";

export interface Counts {
  passed?: number;
  failed?: number;
  skipped?: number;
}

export interface Signal {
  start?: boolean;
  restart?: boolean;
  runner?: string;
  total?: number;
  counts?: Counts;
  reset?: boolean; // counts are the whole summary: the counters return to the baseline first
  end?: boolean;
  failed?: boolean;
  suite?: string;
  pkg?: string;
  result?: { name: string; status: ResultStatus };
}

const R = RUNNERS;
const COUNT = {
  passed: /(?<!\d)(\d+)\s+pass(?:ed)?\b/gis,
  failed: /(?<!\d)(\d+)\s+fail(?:ed|ure|ures)?\b/gis,
  skipped: /(?<!\d)(\d+)\s+(?:skip(?:ped)?|todo|ignored|deselected)\b/gis,
};

const X = {
  goCommand: /^.*[$>#]\s*go\s+test\b/s,
  rerun: /^RERUN\s+/s,
  vitestBanner: /^(?:RUN|DEV)\s+v?\d[\w.-]*\s+\S/s,
  playwrightStart: /^Running (\d+) tests? using \d+ workers?/s,
  pytestBanner: /^=+\s*test session starts\s*=+/s,
  cargoTargetStart: /^running (\d+) tests?$/s,
  bunBanner: /^bun test v\d/s,
  tapHeader: /^TAP version \d+/s,
  goRun: /^=== RUN\s+/s,
  jestRuns: /^RUNS\s+\S/s,
  // the first "test" word leaves the most room for the rest
  cargoFinished: /^Finished\s(?=(.*?\btest\b))\1.*target\(s\)/s,
  cargoSuite: /^(?:Running(?=(\s+))\1(.+?)(?<!\s)\s+\(target|Doc-tests\s+(.+))/s,
  vitestFiles: /^Test Files\s/s,
  jestSuites: /^Test Suites:?\s/s,
  someFailed: /(?<!\d)\d+ failed/s,
  vitestTests: /^Tests\s/s,
  jestTests: /^Tests:\s/s,
  summaryTotal: /\((\d+)\)|\b(\d+) total/s,
  cargoResult: /^test result: (?:ok|FAILED)\./s,
  // the earliest count word and the earliest digit after it leave the most room for the rest
  pytestSummary: /^=(?=(.*?\d (?:passed|failed|skipped|error)))\1(?=(.*?\d))\2.*s\s*=+$/s,
  pytestFailures: /(?<!\d)\d+ (?:failed|errors?)/s,
  noTests: /^(?:No (?:test files|tests) found|Error: No tests found)/s,
  // the tail only asks that the line end in "="
  pytestNothing: /^=+\s*(?:no tests ran|\d+ errors?) .*=$/s,
  playwrightSummary: /^(?:\d+ (?:passed|failed|skipped)(?:\s|\(|$))/s,
  bunRan: /^Ran (\d+) tests? across /s,
  bunCount: /^(\d+) (pass|fail|skip)$/s,
  tapCount: /^# (tests|pass|fail|skipped) (\d+)/s,
  tapDuration: /^# duration_ms /s,
  goPackage: /^(ok|FAIL|\?)\s+(\S+)\s+(?:[\d.]+s|\(cached\)|\[no test files\]|\[build failed\])/s,
  vitestWaiting: /^PASS\s+Waiting for file changes/s,
  // the name starts after the whole blank run, as the greedy form would have it
  jestFile: /^(PASS|FAIL)\s+(?!\s)(.+\.(?:[cm]?[jt]sx?|py))(?:\s|$)/s,
  cargoTest: /^test (.+) \.{3} (ok|FAILED|ignored)/s,
  goTest: /^--- (PASS|FAIL|SKIP): (.+?)(?: \([\d.]+s\))?$/s,
  // the name ends before a blank run that the status follows, and its last word holds "::"
  pytestTest: /^(.+)(?<=\S)(?=\s+(?:PASSED|FAILED|SKIPPED))(?<=.::\S+)\s+(PASSED|FAILED|SKIPPED)/s,
  bunTest: /^\((pass|fail|skip)\)\s+(.+)/s,
  tapPoint: /^(ok|not ok)\s+\d+\s+(?:- )?(.+)/s,
  tapDirective: /# (?:SKIP|TODO)/s,
  // the duration's blank can only begin a blank run
  glyphResult: /^[✓✔√×✗✘-]\s+(?:\d+\s+)?(.+?)(?:(?<!\s)\s+\([\d.]+\s*m?s\))?$/s,
  testFile: /^\S+\.(?:[cm]?[jt]sx?)(?:\s|$)/s,
};

function sum(re: RegExp, text: string): number | undefined {
  let total: number | undefined;
  re.lastIndex = 0;
  for (const m of text.matchAll(re)) total = (total ?? 0) + Number(m[1]);
  return total;
}

// The "N passed", "N failed" and "N skipped" (and their synonyms) of a line, summed; only those
// that occur are set.
export function countsOf(text: string): Counts {
  const c: Counts = {};
  const passed = sum(COUNT.passed, text);
  const failed = sum(COUNT.failed, text);
  const skipped = sum(COUNT.skipped, text);
  if (passed !== undefined) c.passed = passed;
  if (failed !== undefined) c.failed = failed;
  if (skipped !== undefined) c.skipped = skipped;
  return c;
}

const anyCount = (c: Counts) => c.passed !== undefined || c.failed !== undefined || c.skipped !== undefined;

function statusOf(word: string): ResultStatus {
  if (/^(?:fail|failed|not ok|×|✗|✘)$/i.test(word)) return "failed";
  if (/^(?:skip|skipped|ignored|-|\?)$/i.test(word)) return "skipped";
  return "passed";
}

const result = (name: string, word: string, extra: Signal = {}): Signal => ({ ...extra, result: { name, status: statusOf(word) } });

// The line without surrounding blanks and without a box frame ("│" or "┃") in front.
export function cleanLine(line: string): string {
  return line.trim().replace(/^[│┃]\s*/, "");
}

// `current`: the runner of the run that is open, if any.
export function classify(line: string, current: string | null): Signal {
  const text = cleanLine(line);
  const any = !current || current === R.tests;
  const as = (runner: string) => any || current === runner;
  let m: RegExpExecArray | null;

  if (current === R.go && X.goCommand.test(text)) return { start: true, restart: true, runner: R.go };
  if (current !== R.go && as(R.vitest) && X.rerun.test(text)) return { start: true, restart: true, runner: R.vitest };
  if (X.vitestBanner.test(text)) return { start: true, runner: R.vitest };
  if ((m = X.playwrightStart.exec(text))) return { start: true, runner: R.playwright, total: Number(m[1]) };
  if (X.pytestBanner.test(text)) return { start: true, runner: R.pytest };
  if ((m = X.cargoTargetStart.exec(text))) return { start: true, runner: R.cargo, total: Number(m[1]) };
  if (X.bunBanner.test(text)) return { start: true, runner: R.bun };
  if (X.tapHeader.test(text)) return { start: true, runner: R.node };
  if (X.goRun.test(text)) return { start: true, runner: R.go };
  if (X.jestRuns.test(text)) return { start: true, runner: R.jest };
  if (as(R.cargo)) {
    if (X.cargoFinished.test(text)) return { start: true, restart: true, runner: R.cargo };
    if ((m = X.cargoSuite.exec(text))) return { runner: R.cargo, suite: m[2] ?? m[3] };
  }
  if ((as(R.vitest) && X.vitestFiles.test(text)) || (as(R.jest) && X.jestSuites.test(text))) return { failed: X.someFailed.test(text) };
  if ((as(R.vitest) && X.vitestTests.test(text)) || (as(R.jest) && X.jestTests.test(text))) {
    const counts = countsOf(text);
    if (anyCount(counts)) {
      const t = X.summaryTotal.exec(text);
      const total = t ? Number(t[1] ?? t[2]) : (counts.passed ?? 0) + (counts.failed ?? 0) + (counts.skipped ?? 0);
      return { counts, reset: true, end: true, total };
    }
  }
  if (as(R.cargo) && X.cargoResult.test(text)) return { counts: countsOf(text), reset: true, end: true, failed: text.includes("FAILED") };
  if (as(R.pytest) && X.pytestSummary.test(text)) return { counts: countsOf(text), reset: true, end: true, failed: X.pytestFailures.test(text) };
  if (X.noTests.test(text)) return { end: true, total: 0, failed: !text.includes("code 0") };
  if (as(R.pytest) && X.pytestNothing.test(text)) return { end: true, failed: true };
  if (as(R.playwright) && X.playwrightSummary.test(text)) return { counts: countsOf(text), end: true };
  if (as(R.bun)) {
    if ((m = X.bunRan.exec(text))) return { end: true, total: Number(m[1]) };
    if (X.bunCount.test(text)) return { counts: countsOf(text) };
  }
  if (as(R.node)) {
    if ((m = X.tapCount.exec(text))) {
      const n = Number(m[2]);
      if (m[1] === "tests") return { total: n };
      return { counts: m[1] === "pass" ? { passed: n } : m[1] === "fail" ? { failed: n } : { skipped: n } };
    }
    if (X.tapDuration.test(text)) return { end: true };
  }
  if (as(R.go)) {
    if ((m = X.goPackage.exec(text))) return result(m[2], m[1], { runner: R.go, pkg: m[2], end: true, failed: m[1] === "FAIL" });
    if (text === "FAIL") return { runner: R.go, end: true, failed: true };
  }
  if (as(R.vitest) && X.vitestWaiting.test(text)) return { end: true };
  if (as(R.jest) && (m = X.jestFile.exec(text))) return result(m[2], m[1], { runner: R.jest });
  if (as(R.cargo) && (m = X.cargoTest.exec(text))) return result(m[1], m[2]);
  if (as(R.go) && (m = X.goTest.exec(text))) return result(m[2], m[1]);
  if (as(R.pytest) && (m = X.pytestTest.exec(text))) return result(m[1], m[2]);
  if (as(R.bun) && (m = X.bunTest.exec(text))) return result(m[2], m[1]);
  if (as(R.node) && (m = X.tapPoint.exec(text))) return result(m[2], X.tapDirective.test(text) ? "skipped" : m[1]);
  if ((any || current === R.vitest || current === R.playwright || current === R.jest) && (m = X.glyphResult.exec(text))) {
    const name = m[1];
    if (current === R.vitest && !X.testFile.test(name)) return {};
    return result(name, text[0]);
  }
  return {};
}
