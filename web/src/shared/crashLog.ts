// The crash log: the newest 100 entries in memory, the newest 50 in browser storage under
// "fernwick:crash-log" while the data policy allows persistence (removed when it does not;
// nothing is written before the policy is known). Entries past the retention period or dated in
// the future are dropped on every read and write.

import type { DataPolicy } from "../records/policy";
import { readJson, removeItem, writeItem, type BrowserStorage } from "../records/storage";

export const CRASH_LOG_KEY = "fernwick:crash-log";
// Native panics: one short word for both the module tag and the kind.
export const NATIVE_TAG = "native";
export const KINDS = ["render", "async", "invoke", "event", "global", NATIVE_TAG] as const;
export type CrashKind = (typeof KINDS)[number];

export interface CrashEntry {
  id: string;
  module: string;
  kind: CrashKind;
  message: string;
  stack: string;
  componentStack?: string;
  timestamp: number;
  recovered: boolean;
  // how many times the same failure was recorded, when more than once
  repeats?: number;
}

export interface CrashSummary {
  module: string;
  total: number;
  byKind: Record<CrashKind, number>;
  lastCrash: number;
}

const MEMORY_ENTRIES = 100;
const STORED_ENTRIES = 50;
const DAY_MS = 86_400_000;

function isEntry(v: unknown): v is CrashEntry {
  if (!v || typeof v !== "object") return false;
  const e = v as Record<string, unknown>;
  return typeof e.id === "string" && typeof e.module === "string" && KINDS.includes(e.kind as CrashKind);
}

const counterOf = (id: string) => {
  const match = /^c(\d+)_/.exec(id);
  return match ? Number(match[1]) : 0;
};

export function retentionMs(policy: { retentionDays?: number } | null): number {
  const days = policy?.retentionDays;
  const value = typeof days === "number" && Number.isFinite(days) && days > 0 ? Math.min(365, Math.max(1, days)) : 7;
  return value * DAY_MS;
}

function text(value: unknown, limit: number): string {
  let s = "";
  try {
    s = typeof value === "string" ? value : value == null ? "" : String(value);
  } catch {
    s = "";
  }
  return s.length > limit ? s.slice(0, limit) : s;
}

export interface RecordInput {
  module: string;
  kind: CrashKind;
  error: unknown;
  componentStack?: string;
}

export class CrashLog {
  private entries: CrashEntry[] = [];
  private counter = 0;
  private policy: DataPolicy | null = null;
  private merged = false;
  private recording = false;
  private readonly listeners = new Set<() => void>();
  private notifyScheduled = false;

  constructor(
    private readonly storage: BrowserStorage,
    private readonly now: () => number = Date.now,
    private readonly later: (run: () => void) => void = (run) => void setTimeout(run, 0),
  ) {
    for (const entry of this.stored()) this.counter = Math.max(this.counter, counterOf(entry.id));
  }

  private stored(): CrashEntry[] {
    const value = readJson(CRASH_LOG_KEY, this.storage);
    return Array.isArray(value) ? value.filter(isEntry) : [];
  }

  private fresh(entries: CrashEntry[]): CrashEntry[] {
    const now = this.now();
    const oldest = now - retentionMs(this.policy);
    return entries.filter((e) => typeof e.timestamp === "number" && e.timestamp >= oldest && e.timestamp <= now);
  }

  list(): CrashEntry[] {
    this.entries = this.fresh(this.entries);
    return [...this.entries];
  }

  record(input: RecordInput): CrashEntry | null {
    if (this.recording) return null;
    this.recording = true;
    try {
      const error = input.error as { message?: unknown; stack?: unknown } | null;
      const isObject = !!error && typeof error === "object";
      const now = this.now();
      const entry: CrashEntry = {
        id: `c${++this.counter}_${now.toString(36)}`,
        module: input.module,
        kind: input.kind,
        message: text(isObject ? (error.message ?? String(error)) : input.error, 500),
        stack: isObject ? text(error.stack, 2000) : "",
        timestamp: now,
        recovered: false,
      };
      if ((input.kind === "render" || input.kind === NATIVE_TAG) && input.componentStack !== undefined) {
        entry.componentStack = text(input.componentStack, 1000);
      }
      // A failure that repeats (a command that is missing, asked at every menu opening) keeps one
      // entry with a count, so it cannot push other crashes out of the log.
      const same = this.entries.find(
        (e) => e.module === entry.module && e.kind === entry.kind && e.message === entry.message && e.stack === entry.stack,
      );
      if (same) entry.repeats = (same.repeats ?? 1) + 1;
      this.entries = this.fresh([...this.entries.filter((e) => e !== same), entry]).slice(-MEMORY_ENTRIES);
      this.persist();
      return entry;
    } catch {
      return null;
    } finally {
      this.recording = false;
    }
  }

  // The first application also places the stored entries before the in-memory ones.
  applyPolicy(policy: DataPolicy): void {
    this.policy = policy;
    if (!this.merged) {
      this.merged = true;
      const known = new Set(this.entries.map((e) => e.id));
      this.entries = [...this.stored().filter((e) => !known.has(e.id)), ...this.entries].slice(-MEMORY_ENTRIES);
    }
    this.entries = this.fresh(this.entries);
    this.persist();
  }

  clear(): void {
    this.entries = [];
    this.persist();
  }

  summary(): CrashSummary[] {
    const byModule = new Map<string, CrashSummary>();
    for (const e of this.list()) {
      let s = byModule.get(e.module);
      if (!s) {
        s = {
          module: e.module,
          total: 0,
          byKind: Object.fromEntries(KINDS.map((k) => [k, 0])) as Record<CrashKind, number>,
          lastCrash: 0,
        };
        byModule.set(e.module, s);
      }
      s.total += e.repeats ?? 1;
      s.byKind[e.kind] += e.repeats ?? 1;
      s.lastCrash = Math.max(s.lastCrash, e.timestamp);
    }
    return [...byModule.values()].sort((a, b) => b.total - a.total);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private persist(): void {
    try {
      if (this.policy) {
        if (this.policy.persistScrollback) writeItem(CRASH_LOG_KEY, JSON.stringify(this.entries.slice(-STORED_ENTRIES)), this.storage);
        else removeItem(CRASH_LOG_KEY, this.storage);
      }
    } catch {
      // recording must never throw
    }
    if (this.notifyScheduled) return;
    this.notifyScheduled = true;
    this.later(() => {
      this.notifyScheduled = false;
      for (const listener of [...this.listeners]) {
        try {
          listener();
        } catch {
          // a listener's failure is its own
        }
      }
    });
  }
}
