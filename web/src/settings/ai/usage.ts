// Subscription usage limits: the texts and colours of a limit bar, and the one shared reading of
// the reports (one request at a time; every display shows the last answer with its time).

export interface UsageWindow {
  kind: string;
  label: string;
  usedPercent: number;
  resetsAt: number | null; // seconds since the epoch
  resetsText?: string | null;
}

export interface UsageReport {
  id: string;
  name: string;
  plan?: string | null;
  windows: UsageWindow[];
  error?: string | null;
  note?: string | null;
  warning?: string | null;
  updatedAt?: number | null; // seconds
}

export const SHOW_REMAINING_KEY = "quillmark.usage.showRemaining";
export const USAGE_DISPLAY_SIGNAL = "quillmark-usage-display";

export function usedPercent(w: UsageWindow): number {
  const n = Math.round(Number(w.usedPercent));
  return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
}

export interface Bar {
  fill: number; // 0..100, the part of the bar that is filled
  text: string;
  level: "ok" | "amber" | "red";
}

export function bar(w: UsageWindow, showRemaining: boolean): Bar {
  const used = usedPercent(w);
  const level = used >= 90 ? "red" : used >= 75 ? "amber" : "ok";
  return showRemaining ? { fill: 100 - used, text: `${100 - used}% left`, level } : { fill: used, text: `${used}% used`, level };
}

export function resetText(w: UsageWindow, nowMs: number): string | null {
  if (typeof w.resetsAt === "number" && Number.isFinite(w.resetsAt)) {
    const minutes = Math.max(0, Math.floor((w.resetsAt * 1000 - nowMs) / 60_000));
    const days = Math.floor(minutes / 1440);
    const hours = Math.floor((minutes % 1440) / 60);
    if (days > 0) return `Resets in ${days}d ${hours}h`;
    if (minutes >= 60) return `Resets in ${hours}h ${minutes % 60}m`;
    return `Resets in ${minutes}m`;
  }
  if (w.resetsText) return `Resets ${w.resetsText.replace(/\s*\([^()]*\)\s*$/, "")}`;
  return null;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const twoDigits = (n: number) => String(n).padStart(2, "0");

export function clockTime(d: Date): string {
  return `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}`;
}

// "Last seen 14:05 in Codex", with the month and day when it was not today.
export function lastSeenText(report: UsageReport, nowMs: number): string | null {
  if (typeof report.updatedAt !== "number" || !Number.isFinite(report.updatedAt)) return null;
  const seen = new Date(report.updatedAt * 1000);
  const now = new Date(nowMs);
  const today = seen.getFullYear() === now.getFullYear() && seen.getMonth() === now.getMonth() && seen.getDate() === now.getDate();
  const when = today ? clockTime(seen) : `${MONTHS[seen.getMonth()]} ${seen.getDate()} ${clockTime(seen)}`;
  return `Last seen ${when} in ${report.name}`;
}

export interface UsageState {
  reports: UsageReport[] | null; // null until the first answer
  at: number | null; // when the last answer arrived (ms)
  loading: boolean;
  error: string | null;
}

// The shared reading: a refresh while one is running joins it.
export class UsageStore {
  private state: UsageState = { reports: null, at: null, loading: false, error: null };
  private running: Promise<void> | null = null;
  private listeners = new Set<(s: UsageState) => void>();

  constructor(
    private readonly read: () => Promise<UsageReport[]>,
    private readonly now: () => number,
    private readonly describe: (error: unknown) => string,
  ) {}

  get current(): UsageState {
    return this.state;
  }

  subscribe(listener: (s: UsageState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  refresh(): Promise<void> {
    this.running ??= this.run().finally(() => (this.running = null));
    return this.running;
  }

  private async run(): Promise<void> {
    this.set({ loading: true });
    try {
      const reports = await this.read();
      this.set({ reports: Array.isArray(reports) ? reports : [], at: this.now(), loading: false, error: null });
    } catch (error) {
      this.set({ loading: false, error: this.describe(error) });
    }
  }

  private set(change: Partial<UsageState>): void {
    this.state = { ...this.state, ...change };
    this.listeners.forEach((l) => l(this.state));
  }
}
