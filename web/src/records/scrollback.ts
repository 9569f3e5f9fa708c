// Terminal history kept per session id under "fernwick-scrollback:{sessionId}", with the time of
// the last save in browser storage ("…:retained-at") deciding whether it is still within the
// retention period.

import { currentPolicy, DAY_MS, SCROLLBACK_PREFIX } from "./policy";
import type { StateStore } from "./stateStore";
import { readItem, removeItem, writeItem, type BrowserStorage } from "./storage";

export const DATABASE_HISTORY_CHARS = 262_144;
export const BROWSER_HISTORY_CHARS = 20_000;

const historyKey = (sessionId: string) => SCROLLBACK_PREFIX + sessionId;
const retainedKey = (sessionId: string) => `${historyKey(sessionId)}:retained-at`;

export class Scrollback {
  // Terminals of this window closed for good: a save that comes after the close (the pane's unmount
  // saves once more, so may the background ticker) must not bring their cleared history back.
  private readonly closed = new Set<string>();

  constructor(
    private readonly store: StateStore,
    private readonly storage: BrowserStorage,
    private readonly now: () => number = Date.now,
  ) {}

  save(sessionId: string, text: string): void {
    if (!currentPolicy().persistScrollback || this.closed.has(sessionId)) return;
    try {
      const limit = this.store.usesDatabase ? DATABASE_HISTORY_CHARS : BROWSER_HISTORY_CHARS;
      this.store.write(historyKey(sessionId), text.length > limit ? text.slice(-limit) : text);
      writeItem(retainedKey(sessionId), String(this.now()), this.storage);
    } catch (error) {
      console.warn("[scrollback] could not save history", error);
    }
  }

  async restore(sessionId: string): Promise<string | null> {
    const policy = currentPolicy();
    if (!policy.persistScrollback) return null;
    // A missing stamp counts as older than any retention period.
    const retainedAt = Number(readItem(retainedKey(sessionId), this.storage)) || 0;
    if (!retainedAt || retainedAt < this.now() - policy.retentionDays * DAY_MS) {
      this.clear(sessionId);
      return null;
    }
    try {
      return await this.store.read(historyKey(sessionId));
    } catch (error) {
      console.warn("[scrollback] could not restore history", error);
      return readItem(historyKey(sessionId), this.storage);
    }
  }

  // The terminal was closed: its history goes and is never saved again.
  close(sessionId: string): void {
    this.closed.add(sessionId);
    this.clear(sessionId);
  }

  clear(sessionId: string): void {
    try {
      this.store.write(historyKey(sessionId), null);
      removeItem(retainedKey(sessionId), this.storage);
    } catch (error) {
      console.warn("[scrollback] could not clear history", error);
    }
  }
}
