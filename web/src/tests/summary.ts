// The sentences of a test view: the status chip, the counts, the execution block, the summary of a
// finished run and the errors found in its results, actions and output.

import type { BrowserAction } from "./browserEvents";
import { doneCount, type TestRun } from "./runs";

export const seconds = (ms: number) => `${(Math.max(0, ms) / 1000).toFixed(1)}`;

const STATUS_WORD: Record<TestRun["status"], string> = {
  running: "Running",
  passed: "Passed",
  failed: "Failed",
  completed: "Finished",
  interrupted: "Interrupted",
};

export const chipText = (run: TestRun | undefined) => (run ? STATUS_WORD[run.status] : "Waiting");
export const executionTitle = (run: TestRun) => `${run.runner} execution · ${STATUS_WORD[run.status]}`;

export const progressText = (run: TestRun) =>
  run.total !== undefined ? `${doneCount(run)} / ${run.total} tests` : `${run.results.length} observed results`;

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

const VERB_GROUPS: ReadonlyArray<[string, ReadonlyArray<string>]> = [
  ["Visited", ["Navigate"]],
  ["Clicked", ["Click", "Double click", "Tap"]],
  ["Updated fields", ["Fill", "Type", "Clear"]],
  ["Changed selections", ["Select option", "Check", "Uncheck"]],
];

function actionSentences(actions: BrowserAction[]): string[] {
  const out: string[] = [];
  for (const [word, verbs] of VERB_GROUPS) {
    const targets: string[] = [];
    for (const a of actions) {
      if (a.status !== "completed") continue;
      const at = a.label.indexOf(" · ");
      if (at < 0 || !verbs.includes(a.label.slice(0, at))) continue;
      const target = a.label.slice(at + 3);
      if (!targets.includes(target)) targets.push(target);
    }
    if (!targets.length) continue;
    const more = targets.length > 4 ? ` and ${targets.length - 4} more` : "";
    out.push(`${word} ${targets.slice(0, 4).join(", ")}${more}.`);
  }
  return out;
}

export function summaryText(run: TestRun, actions: BrowserAction[]): string {
  const failedActions = actions.filter((a) => a.status === "failed").length;
  const parts: string[] = [];
  if (run.status === "interrupted") parts.push("Execution was interrupted.");
  else if (run.status === "failed" || run.failed > 0 || failedActions > 0) parts.push("Execution finished with errors.");
  else parts.push("Execution finished.");
  parts.push(...actionSentences(actions));
  if (actions.length) {
    const done = actions.filter((a) => a.status === "completed").length;
    const pages = new Set(actions.map((a) => a.pageId)).size;
    parts.push(`${done} recorded ${plural(done, "step", "steps")} completed across ${pages} browser ${plural(pages, "page", "pages")}.`);
  }
  if (failedActions) parts.push(`${failedActions} browser ${plural(failedActions, "action", "actions")} failed.`);
  const open = actions.filter((a) => a.status === "running" || a.status === "interrupted").length;
  if (open) parts.push(`${open} ${plural(open, "step", "steps")} did not complete.`);
  if (run.total !== undefined || doneCount(run) > 0) parts.push(`Tests: ${run.passed} passed, ${run.failed} failed, ${run.skipped} skipped.`);
  else if (!actions.length) parts.push(`${run.runner} finished without individual results.`);
  if (run.endedAt !== undefined) parts.push(`Duration: ${seconds(run.endedAt - run.startedAt)}s.`);
  return parts.join(" ");
}

export interface RunError {
  title: string;
  details: string[];
}

const ERROR_LINE = /^(?:\w*Error\b|error\s*[:[]|FAIL\b|panic\b|thread .+ panicked)/i;
const DETAIL_STOP = /^(?:[✓✔✘×]|(?:Tests|Test Files|Test Suites)\b|\d+\s+(?:passed|failed|skipped)\b)/i;
export const DETAIL_LINES = 6;
export const ERROR_LINES = 8;
export const FAILURE_FALLBACK = "The runner reported a failure. See Output for details.";

export function runErrors(run: TestRun, actions: BrowserAction[]): RunError[] {
  const errors: RunError[] = [];
  for (const r of run.results) if (r.status === "failed") errors.push({ title: `Failed test · ${r.name}`, details: [] });
  for (const a of actions) if (a.status === "failed") errors.push({ title: `Failed action · ${a.label}`, details: [] });
  const seen = new Set<string>();
  let found = 0;
  const lines = run.output.map((l) => l.trim());
  for (let i = 0; i < lines.length && found < ERROR_LINES; i++) {
    const line = lines[i];
    if (!ERROR_LINE.test(line) || seen.has(line)) continue;
    seen.add(line);
    found++;
    const details: string[] = [];
    for (let j = i + 1; j < lines.length && details.length < DETAIL_LINES; j++) {
      const next = lines[j];
      if (!next || ERROR_LINE.test(next) || DETAIL_STOP.test(next)) break;
      details.push(next);
    }
    errors.push({ title: line, details });
  }
  if (!errors.length && run.status === "failed") errors.push({ title: FAILURE_FALLBACK, details: [] });
  return errors;
}

// The execution block's sentence under the command, and the note without individual results.
export function executionText(run: TestRun, actions: BrowserAction[]): string {
  return run.status === "running" ? "Execution is running. Results appear as the runner reports them." : summaryText(run, actions);
}

export function noResultsText(run: TestRun): string {
  if (run.status === "running") return "Waiting for individual test results.";
  if (run.total === 0) return "No tests were reported.";
  if (doneCount(run) > 0) return "The runner reported aggregate counts, not individual test names.";
  return "No individual test results were reported; this is the execution status.";
}
