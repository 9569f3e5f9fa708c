// The page-wide registry of view-backed plugin calls ("plugin-call", "plugin-call-result"), and
// which calls plugin tabs refer to. Pure: the wiring lives in pluginCalls.ts.

export interface PluginCall {
  id: string;
  plugin: string;
  pluginName: string;
  pluginLogo: string;
  terminal: string | null;
  agent: { id: string; name: string | null } | null;
  tool: { name?: string; title?: string };
  arguments: unknown;
  viewUrl: string;
  view: { permissions?: Record<string, unknown>; csp?: Record<string, unknown> } | null;
}

export type CallStatus = "running" | "done" | "failed";

export interface CallEntry {
  call: PluginCall;
  status: CallStatus;
  startedAt: number;
  endedAt?: number;
  result?: unknown;
  error?: string;
  recovered?: boolean;
}

// Finished calls that no tab refers to are kept up to this many, the newest.
export const KEEP_FINISHED = 64;

const isObject = (value: unknown): value is Record<string, unknown> => !!value && typeof value === "object" && !Array.isArray(value);

export function parseCall(payload: unknown): PluginCall | null {
  if (!isObject(payload) || typeof payload.id !== "string" || typeof payload.plugin !== "string" || typeof payload.viewUrl !== "string") return null;
  const agent = isObject(payload.agent) && typeof payload.agent.id === "string" ? { id: payload.agent.id, name: typeof payload.agent.name === "string" ? payload.agent.name : null } : null;
  const tool = isObject(payload.tool) ? payload.tool : {};
  return {
    id: payload.id,
    plugin: payload.plugin,
    pluginName: typeof payload.pluginName === "string" ? payload.pluginName : payload.plugin,
    pluginLogo: typeof payload.pluginLogo === "string" ? payload.pluginLogo : "",
    terminal: typeof payload.terminal === "string" ? payload.terminal : null,
    agent,
    tool: { name: typeof tool.name === "string" ? tool.name : undefined, title: typeof tool.title === "string" ? tool.title : undefined },
    arguments: payload.arguments ?? null,
    viewUrl: payload.viewUrl,
    view: isObject(payload.view) ? (payload.view as PluginCall["view"]) : null,
  };
}

export class CallRegistry {
  readonly entries = new Map<string, CallEntry>();

  start(call: PluginCall, now: number): CallEntry {
    const entry: CallEntry = { call, status: "running", startedAt: now };
    this.entries.delete(call.id);
    this.entries.set(call.id, entry);
    return entry;
  }

  // "plugin-call-result": failed with an error or a result whose isError is true.
  finish(payload: unknown, now: number): CallEntry | null {
    if (!isObject(payload) || typeof payload.id !== "string") return null;
    const entry = this.entries.get(payload.id);
    if (!entry) return null;
    const error = typeof payload.error === "string" ? payload.error : undefined;
    const failed = error !== undefined || (isObject(payload.result) && payload.result.isError === true);
    const next: CallEntry = { ...entry, status: failed ? "failed" : "done", endedAt: now, result: payload.result, error };
    this.entries.set(payload.id, next);
    return next;
  }

  markRecovered(id: string): void {
    const entry = this.entries.get(id);
    if (entry) this.entries.set(id, { ...entry, recovered: true });
  }

  // Running and referenced calls stay; of the others only the KEEP_FINISHED newest.
  trim(referenced: ReadonlySet<string>): void {
    const others = [...this.entries.values()].filter((e) => e.status !== "running" && !referenced.has(e.call.id));
    others.sort((a, b) => b.startedAt - a.startedAt);
    for (const stale of others.slice(KEEP_FINISHED)) this.entries.delete(stale.call.id);
  }
}

// The call ids that entered and left a set of references.
export function referenceChanges(before: ReadonlySet<string>, after: ReadonlySet<string>): { retained: string[]; released: string[] } {
  return { retained: [...after].filter((id) => !before.has(id)), released: [...before].filter((id) => !after.has(id)) };
}

// Elapsed seconds with one decimal.
export const elapsedText = (entry: CallEntry, now: number) => `${(((entry.endedAt ?? now) - entry.startedAt) / 1000).toFixed(1)}s`;
