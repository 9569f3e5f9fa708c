// One test run built line by line from what the classifier says each line means: Cargo's test
// targets accumulate into one run, Go's results are renamed after their package once its line
// comes, summaries reset the counters to the current target's baseline. A controlled tracker (an
// own-agent tool call) keeps running after a summary until its owner finishes it.

import { classify, type Signal } from "./classifier";
import { JOIN, keepNewest, keepResults, LINE_CHARS, OUTPUT_KEPT, RESULTS_KEPT, RUNNERS, type ResultStatus, type TestRun } from "./runs";

export const NAMES_KEPT = 10_000;

export type Finish = "completed" | "failed" | "interrupted";

interface Base {
  passed: number;
  failed: number;
  skipped: number;
  total: number;
}

const ZERO: Base = { passed: 0, failed: 0, skipped: 0, total: 0 };

export class Tracker {
  private current: TestRun | null = null;
  private nextId = 1;
  private failureSeen = false;
  private summarySeen = false;
  private suite = "";
  private goVerbose = false;
  private goPending: string[] = [];
  private base: Base = ZERO;
  private statuses = new Map<string, ResultStatus>();
  private command: string | undefined;

  constructor(
    private readonly sessionId: string,
    // every change; `started` when the change began a run
    private readonly publish: (run: TestRun, started: boolean) => void,
    private readonly controlled = false,
    private readonly now: () => number = Date.now,
  ) {}

  get run(): TestRun | null {
    return this.current;
  }

  private get open(): boolean {
    return this.current?.status === "running";
  }

  start(runner: string, command?: string): void {
    this.failureSeen = false;
    this.summarySeen = false;
    this.suite = "";
    this.goVerbose = false;
    this.goPending = [];
    this.base = ZERO;
    this.statuses.clear();
    this.command = command;
    this.current = {
      id: this.nextId++,
      sessionId: this.sessionId,
      runner,
      status: "running",
      startedAt: this.now(),
      passed: 0,
      failed: 0,
      skipped: 0,
      results: [],
      output: [],
    };
    if (command !== undefined) this.current.command = command;
    this.publish(this.copy(), true);
  }

  private reopen(): void {
    this.current!.status = "running";
    delete this.current!.endedAt;
  }

  line(text: string): void {
    const s: Signal = classify(text, this.open ? this.current!.runner : null);
    if (s.suite !== undefined) {
      if (!this.current) this.start(RUNNERS.cargo, this.command);
      if (this.current!.runner !== RUNNERS.cargo) return;
      const r = this.current!;
      this.base = { passed: r.passed, failed: r.failed, skipped: r.skipped, total: r.total ?? 0 };
      this.suite = s.suite;
      this.reopen();
    } else if (s.start) {
      const runner = s.runner!;
      const r = this.current;
      if (this.open && r!.runner !== runner && r!.runner !== RUNNERS.tests) return;
      const goContinues = !!r && !this.open && r.runner === RUNNERS.go && this.goVerbose && runner === RUNNERS.go;
      if (!r || s.restart || (!this.open && !goContinues)) this.start(runner, this.command);
      this.current!.runner = runner;
      this.reopen();
      if (runner === RUNNERS.go) this.goVerbose = true;
    } else if (s.pkg !== undefined) {
      if (!this.current || this.current.runner !== RUNNERS.go || this.statuses.has(s.pkg)) this.start(RUNNERS.go, this.command);
      this.reopen();
    } else if (!this.current) {
      if (s.runner && (s.result || s.end)) this.start(s.runner, this.command);
      if (!this.current) return;
    }
    if (!this.open && !s.counts && !s.end) return;

    const run = this.current!;
    run.output.push(text.length > LINE_CHARS ? text.slice(0, LINE_CHARS) : text);
    keepNewest(run.output, OUTPUT_KEPT);
    if (s.pkg !== undefined) this.prefixPending(s.pkg);
    if (s.total !== undefined) run.total = s.total + this.base.total;
    if (s.failed) this.failureSeen = true;
    if (s.result) {
      const name = this.suite ? this.suite + JOIN + s.result.name : s.result.name;
      if (run.runner === RUNNERS.go && s.pkg === undefined) this.goPending.push(name);
      this.record(name, s.result.status, !(s.pkg !== undefined && this.goVerbose));
    }
    if (s.counts) {
      if (s.reset) {
        run.passed = this.base.passed;
        run.failed = this.base.failed;
        run.skipped = this.base.skipped;
      }
      if (s.counts.passed !== undefined) run.passed = this.base.passed + s.counts.passed;
      if (s.counts.failed !== undefined) run.failed = this.base.failed + s.counts.failed;
      if (s.counts.skipped !== undefined) run.skipped = this.base.skipped + s.counts.skipped;
    }
    if (s.end) {
      this.summarySeen = true;
      if (!this.controlled) {
        run.status = this.failureSeen || run.failed > 0 ? "failed" : "passed";
        run.endedAt = this.now();
      }
    }
    this.publish(this.copy(), false);
  }

  // The owner's verdict; only a running run changes.
  finish(how: Finish): void {
    const run = this.current;
    if (!run || run.status !== "running") return;
    if (how === "completed") run.status = this.failureSeen || run.failed > 0 ? "failed" : this.summarySeen ? "passed" : "completed";
    else run.status = how;
    run.endedAt = this.now();
    this.publish(this.copy(), false);
  }

  private prefixPending(pkg: string): void {
    const pending = new Set(this.goPending);
    const run = this.current!;
    for (const r of run.results) if (pending.has(r.name)) r.name = pkg + JOIN + r.name;
    for (const name of this.goPending) {
      const status = this.statuses.get(name);
      if (status === undefined) continue;
      this.statuses.delete(name);
      this.statuses.set(pkg + JOIN + name, status);
    }
    this.goPending = [];
  }

  private record(name: string, status: ResultStatus, counted: boolean): void {
    const run = this.current!;
    const old = this.statuses.get(name);
    if (old === status) return;
    this.statuses.delete(name);
    this.statuses.set(name, status);
    if (this.statuses.size > NAMES_KEPT) this.statuses.delete(this.statuses.keys().next().value!);
    if (counted) {
      if (old !== undefined && run[old] > 0) run[old]--;
      run[status]++;
    }
    const at = run.results.findIndex((r) => r.name === name);
    if (at >= 0) run.results.splice(at, 1);
    run.results.push({ name, status });
    keepResults(run.results, RESULTS_KEPT);
  }

  private copy(): TestRun {
    const r = this.current!;
    return { ...r, results: [...r.results], output: [...r.output] };
  }
}
