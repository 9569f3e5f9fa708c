// Between the editor and the tab store: how long an edit waits before its text is handed over,
// the smallest replacement that brings in a text from outside, and the pending hand-offs that a
// save flushes first.

export const HANDOFF_AT_ONCE = 50_000;
export const HANDOFF_LONG = 200_000;
export const WHOLE_REPLACE_LIMIT = 100_000;

// 0 for documents up to 50,000 characters, 200 ms above that, 400 ms above 200,000.
export function handoffDelay(length: number): number {
  if (length > HANDOFF_LONG) return 400;
  return length > HANDOFF_AT_ONCE ? 200 : 0;
}

export interface Replacement {
  from: number;
  to: number;
  insert: string;
}

// The whole document for texts up to 100,000 characters; above that only the span between the
// longest common prefix and the longest common suffix.
export function replacementFor(current: string, next: string): Replacement {
  if (next.length <= WHOLE_REPLACE_LIMIT) return { from: 0, to: current.length, insert: next };
  const most = Math.min(current.length, next.length);
  let prefix = 0;
  while (prefix < most && current.charCodeAt(prefix) === next.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  while (suffix < most - prefix && current.charCodeAt(current.length - 1 - suffix) === next.charCodeAt(next.length - 1 - suffix)) suffix++;
  return { from: prefix, to: current.length - suffix, insert: next.slice(prefix, next.length - suffix) };
}

const pending = new Map<string, () => void>();
const startListeners = new Set<(tabId: string) => void>();

// The editor of a tab registers its pending hand-off while one waits.
export function setPendingHandoff(tabId: string, flush: (() => void) | null): void {
  if (!flush) {
    pending.delete(tabId);
    return;
  }
  const started = !pending.has(tabId);
  pending.set(tabId, flush);
  if (started) for (const listener of [...startListeners]) listener(tabId);
}

// Told when a tab's editor begins to hold an edit it has not handed over.
export function onHandoffPending(listener: (tabId: string) => void): () => void {
  startListeners.add(listener);
  return () => startListeners.delete(listener);
}

// Every waiting hand-off, before the records are saved for a close.
export function flushAllHandoffs(): void {
  for (const tabId of [...pending.keys()]) flushHandoff(tabId);
}

export function flushHandoff(tabId: string): void {
  const flush = pending.get(tabId);
  pending.delete(tabId);
  flush?.();
}
