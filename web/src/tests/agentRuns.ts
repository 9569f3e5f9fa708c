// The own agent's test commands: each shell tool call whose command the command rule recognises is
// a job with its own tracker (controlled: it ends with the tool call) fed through a line splitter.
// Jobs that overlap make one combined run; a job starting while none runs begins a new one.

import { testRunnerOf } from "./commandRule";
import { LineSplitter } from "./lineSplitter";
import { JOIN, keepResults, OUTPUT_KEPT, RESULTS_KEPT, RUNNERS, type TestRun } from "./runs";
import { Tracker, type Finish } from "./tracker";

export const SHELL_TOOLS = new Set(["bash", "shell", "exec", "execute_command"]);

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const record = (v: unknown): Record<string, unknown> | undefined => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined);

// The test command of a tool call's start, or null.
export function testCommandOf(toolName: unknown, args: unknown): { runner: string; command: string } | null {
  if (typeof toolName !== "string" || !SHELL_TOOLS.has(toolName)) return null;
  const a = record(args);
  const command = text(a?.command) ?? text(a?.cmd);
  if (command === undefined) return null;
  const runner = testRunnerOf(command);
  return runner ? { runner, command } : null;
}

// The output so far of a tool's partial or final result.
export function toolOutput(value: unknown): string {
  if (typeof value === "string") return value;
  const o = record(value);
  if (!o) return "";
  if (Array.isArray(o.content)) {
    return o.content
      .filter((c): c is { type: string; text: string } => !!record(c) && c.type === "text" && typeof c.text === "string")
      .map((c) => c.text)
      .join("\n");
  }
  return text(o.stdout) ?? text(o.output) ?? text(o.text) ?? "";
}

// How a finished tool call ended: 130 or 124 (a signal, a timeout) interrupted; an error or another
// non-zero exit code failed.
export function finishOf(result: unknown, isError: boolean): Finish {
  const code = record(record(result)?.details)?.exitCode;
  if (code === 130 || code === 124) return "interrupted";
  if (isError || (typeof code === "number" && code !== 0)) return "failed";
  return "completed";
}

interface Job {
  command: string;
  runner: string;
  tracker: Tracker;
  splitter: LineSplitter;
  seen: string;
  run: TestRun | null;
}

export class AgentJobs {
  private jobs = new Map<string, Job>();
  private runId = 0;

  constructor(
    private readonly sessionId: string,
    private readonly publish: (run: TestRun, started: boolean) => void,
    private readonly now: () => number = Date.now,
  ) {}

  get running(): boolean {
    return [...this.jobs.values()].some((j) => j.run?.status === "running");
  }

  start(toolCallId: string, runner: string, command: string): void {
    let started = false;
    if (!this.running) {
      this.jobs.clear();
      this.runId++;
      started = true;
    }
    const tracker = new Tracker(this.sessionId, (run) => (job.run = run), true, this.now);
    const job: Job = { command, runner, seen: "", run: null, tracker, splitter: new LineSplitter((line) => tracker.line(line)) };
    this.jobs.get(toolCallId)?.tracker.finish("interrupted");
    this.jobs.set(toolCallId, job);
    job.tracker.start(runner, command);
    this.publish(this.combined(), started);
  }

  output(toolCallId: string, value: unknown): void {
    const job = this.jobs.get(toolCallId);
    if (!job) return;
    const all = toolOutput(value);
    const fresh = all.startsWith(job.seen) ? all.slice(job.seen.length) : all;
    job.seen = all;
    if (!fresh) return;
    job.splitter.push(fresh);
    this.publish(this.combined(), false);
  }

  end(toolCallId: string, result: unknown, isError: boolean): void {
    const job = this.jobs.get(toolCallId);
    if (!job) return;
    this.output(toolCallId, result);
    job.splitter.flush();
    job.tracker.finish(finishOf(result, isError));
    this.publish(this.combined(), false);
  }

  // The terminal ended: every job stops as interrupted.
  interrupt(): void {
    if (!this.running) return;
    for (const job of this.jobs.values()) job.tracker.finish("interrupted");
    this.publish(this.combined(), false);
  }

  combined(): TestRun {
    const jobs = [...this.jobs.values()].filter((j): j is Job & { run: TestRun } => !!j.run);
    const runs = jobs.map((j) => j.run);
    const some = (s: TestRun["status"]) => runs.some((r) => r.status === s);
    const status: TestRun["status"] = some("running")
      ? "running"
      : some("failed")
        ? "failed"
        : some("interrupted")
          ? "interrupted"
          : runs.every((r) => r.status === "passed")
            ? "passed"
            : "completed";
    const single = jobs.length === 1;
    const run: TestRun = {
      id: this.runId,
      sessionId: this.sessionId,
      runner: single ? runs[0].runner : RUNNERS.concurrent,
      command: single ? jobs[0].command : `${jobs.length} test commands`,
      status,
      startedAt: Math.min(...runs.map((r) => r.startedAt)),
      passed: runs.reduce((n, r) => n + r.passed, 0),
      failed: runs.reduce((n, r) => n + r.failed, 0),
      skipped: runs.reduce((n, r) => n + r.skipped, 0),
      results: single ? [...runs[0].results] : jobs.flatMap((j) => j.run.results.map((r) => ({ ...r, name: (j.command || j.runner) + JOIN + r.name }))),
      output: single ? [...runs[0].output] : jobs.flatMap((j) => [`$ ${j.command || j.runner}`, ...j.run.output]),
    };
    if (runs.every((r) => r.total !== undefined)) run.total = runs.reduce((n, r) => n + r.total!, 0);
    if (status !== "running") run.endedAt = Math.max(...runs.map((r) => r.endedAt ?? this.now()));
    keepResults(run.results, RESULTS_KEPT);
    run.output = run.output.slice(-OUTPUT_KEPT);
    return run;
  }
}
