// The key/value store of table terminal_state (the workspace and terminal histories), with its
// browser-storage fallback. Writes are remembered and flushed 40 ms later as one batched upsert;
// a key written twice in that time is written once with the later value. A flush that the database
// refuses keeps every value as a browser-storage copy stamped "{key}:saved-at", which wins over an
// older row at the next read.
//
// A copy made while the database could not be read at all (a locked or damaged file at start) is
// also marked "{key}:store-unread": it was made without the stored value, so once the database can
// be read again it never replaces a row; it is used only where no row exists, or joined with the
// row where the reader knows how (the workspace: the tabs that session opened join the stored
// ones). A window that was restored from an unmarked copy (one that a refused flush left) keeps
// writing unmarked copies. A marked copy dropped, or joined only in part, counts as not kept.
//
// Values the database refused, and those written while it could not be used at all, are told to
// the native session mark (key and stamp) and taken off it once stored, so the next start can say
// what a session that ended meanwhile could not save.
// The browser copies present at this window's start are noted first: a value of the last session
// whose copy reached the disk was not lost after all.
//
// Modes: not using the database (until the preload succeeds; every write goes to browser storage)
// -> using the database (for the window's life; a failed flush falls back per write).

import { errorText } from "../native";
import { raiseDatabaseNotice, type NoticeArea, type Sql } from "./db";
import { SCROLLBACK_PREFIX } from "./policy";
import { DELETE_NULL_STATE, SELECT_STATE, upsertState } from "./statements";
import { readItem, removeItem, storageKeys as storageKeysOf, type BrowserStorage } from "./storage";

export type StoredValue = string | null;
export type WriteValue = StoredValue | (() => StoredValue);
// Joins a copy made without the stored value into that value: the joined value, and whether every
// change of the copy is in it; null when the two cannot be joined.
export type Joined = { value: string; whole: boolean } | null;
export type JoinUnread = (row: string, copy: string) => Joined | Promise<Joined>;

export interface StateStoreDeps {
  db: Sql;
  storage: BrowserStorage;
  now: () => number;
  setTimer: (run: () => void, ms: number) => unknown;
  // Tells the session mark which values the database refused and which are stored since.
  markUnstored?: (unstored: Array<{ key: string; stamp: number }>, stored: string[], cause: string) => Promise<unknown>;
}

interface Row {
  value: string | null;
  updated_at: number | string | null;
}

interface BrowserCopy {
  value: string;
  savedAt: number;
  unread: boolean;
}

interface Entry {
  key: string;
  value: StoredValue;
  stamp: number;
}

export const FLUSH_DELAY_MS = 40;
// The database refuses a longer value (terminal_state's check on its length).
export const STORED_VALUE_CHARS = 16_777_216;
// One huge value (a long history, a workspace with large unsaved files) goes in a statement of its
// own, so a refusal of it cannot take every other entry of the batch down with it.
export const ALONE_CHARS = 256 * 1024;
// Batches stay below SQLite's smallest bound-variable limit (999) and a modest body size.
const BATCH_ENTRIES = 300;
const BATCH_CHARS = 1024 * 1024;

const savedAtKey = (key: string) => `${key}:saved-at`;
// The keys beside a copy: its stamp, its mark, and a history's retention stamp.
const COPY_MARKS = [":saved-at", ":store-unread", ":retained-at"];
const unreadMarkKey = (key: string) => `${key}:store-unread`;
const resolve = (value: WriteValue): StoredValue => (typeof value === "function" ? value() : value);
const areaOf = (key: string): NoticeArea => (key.startsWith(SCROLLBACK_PREFIX) ? "terminals" : "workspace");

export function batches(entries: Entry[]): Entry[][] {
  const out: Entry[][] = [];
  let current: Entry[] = [];
  let chars = 0;
  for (const entry of entries) {
    const size = entry.value?.length ?? 0;
    if (size > ALONE_CHARS) {
      out.push([entry]);
      continue;
    }
    if (current.length && (current.length >= BATCH_ENTRIES || chars + size > BATCH_CHARS)) {
      out.push(current);
      current = [];
      chars = 0;
    }
    current.push(entry);
    chars += size;
  }
  if (current.length) out.push(current);
  return out;
}

export class StateStore {
  private usingDb = false;
  private lastStamp = 0;
  private readonly cache = new Map<string, StoredValue>();
  private readonly pending = new Map<string, WriteValue>();
  private readonly inFlight = new Map<string, StoredValue>();
  private timer: unknown = null;
  private chain: Promise<void> = Promise.resolve();
  private flushing: Promise<void> | null = null;
  private flushCount = 0;
  // per key, whether this window's browser copies were made without the stored value
  private readonly unreadCopies = new Map<string, boolean>();
  // keys the database refused, not stored since
  private readonly refused = new Set<string>();
  private readonly copiesAtStart = new Map<string, number>();
  // why the database could not be used at this window's start (null: it could, or not asked yet)
  private unusable: unknown = null;
  private moving: Promise<void> = Promise.resolve();

  constructor(private readonly deps: StateStoreDeps) {
    for (const key of storageKeysOf(deps.storage)) {
      if (!key.endsWith(":saved-at")) continue;
      const base = key.slice(0, -":saved-at".length);
      if (readItem(base, deps.storage) !== null) this.copiesAtStart.set(base, Number(readItem(key, deps.storage)) || 0);
    }
  }

  // The stamp of the browser copy of `key` as this window found it at its start (0: none).
  copyAtStart(key: string): number {
    return this.copiesAtStart.get(key) ?? 0;
  }

  get usesDatabase(): boolean {
    return this.usingDb;
  }

  // Stamps only grow: max(now, last + 1), raised by every stamp read from the database.
  private nextStamp(): number {
    this.lastStamp = Math.max(this.deps.now(), this.lastStamp + 1);
    return this.lastStamp;
  }

  private observe(stamp: unknown): number {
    const value = Number(stamp);
    if (!Number.isFinite(value)) return 0;
    if (value > this.lastStamp) this.lastStamp = value;
    return value;
  }

  private browserCopy(key: string): BrowserCopy | null {
    const storage = this.deps.storage;
    const value = readItem(key, storage);
    if (value === null) return null;
    return {
      value,
      savedAt: Number(readItem(savedAtKey(key), storage)) || 0,
      unread: readItem(unreadMarkKey(key), storage) !== null,
    };
  }

  // The value that replaces the row: the copy when there is no row, or it is newer and was made
  // from the stored value; a marked copy joined with the row (`joined`, when the reader could). A
  // marked copy that loses to a row is dropped.
  private winningCopy(key: string, row: Row | undefined, updatedAt: number, joined: Joined = null): string | null {
    const copy = this.browserCopy(key);
    if (!copy) return null;
    if (!row || (!copy.unread && copy.savedAt > updatedAt)) return copy.value;
    if (!copy.unread) return null;
    if (!joined?.whole) {
      console.warn("[storage] a copy made while the database could not be read was dropped", key, joined ? "(in part)" : "");
      this.copiesAtStart.delete(key);
    }
    if (joined) return joined.value;
    this.dropCopy(key);
    return null;
  }

  private dropCopy(key: string): void {
    for (const k of [key, savedAtKey(key), unreadMarkKey(key)]) removeItem(k, this.deps.storage);
  }

  // Decided at this window's first write of the key: unmarked only when the copy it was restored
  // from is an unmarked one.
  private writesUnread(key: string): boolean {
    let unread = this.unreadCopies.get(key);
    if (unread === undefined) {
      const copy = this.browserCopy(key);
      unread = !copy || copy.unread;
      this.unreadCopies.set(key, unread);
    }
    return unread;
  }

  // `join`: how a copy made while the database could not be read joins the row (else it is dropped).
  async preload(key: string, join?: JoinUnread): Promise<void> {
    let rows: Row[];
    try {
      rows = await this.deps.db.select<Row>(SELECT_STATE, [key]);
    } catch (error) {
      this.usingDb = false;
      this.unusable = error;
      raiseDatabaseNotice("workspace", error);
      raiseDatabaseNotice("terminals", error);
      return;
    }
    this.usingDb = true;
    const row = rows[0];
    const updatedAt = row ? this.observe(row.updated_at) : 0;
    const unread = this.browserCopy(key);
    let joined: Joined = null;
    if (join && row?.value != null && unread?.unread) {
      const stored = row.value;
      joined = await Promise.resolve()
        .then(() => join(stored, unread.value))
        .catch((error) => {
          console.warn("[storage] a copy made while the database could not be read could not be joined", key, error);
          return null;
        });
    }
    const copy = this.winningCopy(key, row, updatedAt, joined);
    if (copy !== null) this.cache.set(key, copy);
    else if (row) this.cache.set(key, row.value ?? null);
  }

  // Once the database is in use, the browser copies of the keys under `prefix` move into it: a copy
  // that wins over its row is written there (the flush then drops it), any other is dropped now.
  // Other users of the machine may read the engine's storage files; nothing typed stays there.
  moveCopies(prefix: string): Promise<void> {
    const run = this.moving.then(async () => {
      if (!this.usingDb) return;
      for (const key of storageKeysOf(this.deps.storage)) {
        if (!key.startsWith(prefix) || COPY_MARKS.some((mark) => key.endsWith(mark))) continue;
        await this.read(key);
        if (!this.pending.has(key)) this.dropCopy(key);
      }
      await this.flush();
    });
    this.moving = run.catch(() => undefined);
    return run;
  }

  // Settles once the copies moveCopies was asked to move are moved (or could not be).
  copiesMoved(): Promise<void> {
    return this.moving;
  }

  readSync(key: string): StoredValue {
    if (this.pending.has(key)) return resolve(this.pending.get(key)!);
    if (this.inFlight.has(key)) return this.inFlight.get(key)!;
    if (this.cache.has(key)) return this.cache.get(key)!;
    return readItem(key, this.deps.storage);
  }

  async read(key: string): Promise<StoredValue> {
    if (!this.usingDb) return readItem(key, this.deps.storage);
    for (;;) {
      if (this.pending.has(key)) return resolve(this.pending.get(key)!);
      while (this.flushing) await this.flushing.catch(() => undefined);
      const started = this.flushCount;
      const rows = await this.deps.db.select<Row>(SELECT_STATE, [key]);
      if (this.flushCount !== started) continue; // a flush began meanwhile: its values are newer
      if (this.pending.has(key)) return resolve(this.pending.get(key)!);
      const row = rows[0];
      const updatedAt = row ? this.observe(row.updated_at) : 0;
      const copy = this.winningCopy(key, row, updatedAt);
      if (copy !== null) {
        this.write(key, copy);
        return copy;
      }
      const value = row ? (row.value ?? null) : null;
      this.cache.set(key, value);
      return value;
    }
  }

  write(key: string, value: WriteValue): void {
    if (!this.usingDb) {
      const resolved = resolve(value);
      const unread = this.writesUnread(key);
      this.cache.set(key, resolved);
      const storage = this.deps.storage;
      const stamp = this.nextStamp();
      try {
        if (resolved === null) storage.removeItem(key);
        else storage.setItem(key, resolved);
        storage.setItem(savedAtKey(key), String(stamp));
        if (unread) storage.setItem(unreadMarkKey(key), "1");
        else storage.removeItem(unreadMarkKey(key));
      } catch (error) {
        console.warn("[storage] browser storage refused a write", key, error);
      }
      this.markUnusable(key, stamp);
      return;
    }
    this.pending.set(key, value);
    if (this.timer === null) {
      this.timer = this.deps.setTimer(() => {
        this.timer = null;
        this.flush().catch((error) => console.warn("[storage] flush failed", error));
      }, FLUSH_DELAY_MS);
    }
  }

  // Writes every pending entry; rejects only when neither the database nor browser storage took
  // them (they are then pending again). Runs again while new entries arrived meanwhile.
  async flush(): Promise<void> {
    const run = this.chain.then(() => this.flushPending());
    this.chain = run.catch(() => undefined);
    this.flushing = run;
    this.flushCount++;
    try {
      await run;
    } finally {
      if (this.flushing === run) this.flushing = null;
    }
    if (this.pending.size) await this.flush();
  }

  private async flushPending(): Promise<void> {
    if (!this.pending.size) return;
    const entries: Entry[] = [...this.pending].map(([key, value]) => ({
      key,
      value: resolve(value),
      stamp: this.nextStamp(),
    }));
    this.pending.clear();
    for (const entry of entries) this.inFlight.set(entry.key, entry.value);
    try {
      const failed: Entry[] = [];
      let failure: unknown = null;
      let wroteNull = false;
      for (const batch of batches(entries)) {
        try {
          await this.deps.db.execute(
            upsertState(batch.length),
            batch.flatMap((e) => [e.key, e.value, e.stamp]),
          );
        } catch (error) {
          failed.push(...batch);
          failure = error;
          continue;
        }
        for (const entry of batch) {
          this.cache.set(entry.key, entry.value);
          this.dropCopy(entry.key);
          if (entry.value === null) wroteNull = true;
        }
      }
      if (wroteNull) {
        await this.deps.db
          .execute(DELETE_NULL_STATE)
          .catch((error) => console.warn("[storage] could not drop cleared rows", error));
      }
      if (failed.length) {
        for (const area of new Set(failed.map((e) => areaOf(e.key)))) raiseDatabaseNotice(area, failure);
      }
      try {
        if (failed.length) this.keepInBrowser(failed, failure);
      } finally {
        await this.markSession(entries, failed, failure);
      }
    } finally {
      for (const entry of entries) {
        if (this.inFlight.get(entry.key) === entry.value) this.inFlight.delete(entry.key);
      }
    }
  }

  // A value written while the database could not be used is named to the session mark once: the
  // browser copy may not reach the disk either (a full home), and the next start names it unless
  // that copy, as new as this write or newer, is there.
  private markUnusable(key: string, stamp: number): void {
    if (this.unusable === null || this.refused.has(key)) return;
    this.refused.add(key);
    void this.deps
      .markUnstored?.([{ key, stamp }], [], errorText(this.unusable))
      .catch((error) => console.warn("[storage] the session mark was not updated", error));
  }

  private async markSession(entries: Entry[], failed: Entry[], failure: unknown): Promise<void> {
    const refusedNow = new Set(failed.map((e) => e.key));
    const stored = entries.filter((e) => !refusedNow.has(e.key) && this.refused.has(e.key)).map((e) => e.key);
    for (const key of stored) this.refused.delete(key);
    for (const key of refusedNow) this.refused.add(key);
    if (!failed.length && !stored.length) return;
    const unstored = failed.map((e) => ({ key: e.key, stamp: e.stamp }));
    await this.deps
      .markUnstored?.(unstored, stored, errorText(failure))
      .catch((error) => console.warn("[storage] the session mark was not updated", error));
  }

  private keepInBrowser(entries: Entry[], failure: unknown): void {
    const storage = this.deps.storage;
    try {
      for (const entry of entries) {
        if (entry.value === null) storage.removeItem(entry.key);
        else storage.setItem(entry.key, entry.value);
        storage.setItem(savedAtKey(entry.key), String(entry.stamp));
        storage.removeItem(unreadMarkKey(entry.key));
        this.cache.set(entry.key, entry.value);
      }
      console.warn("[storage] SQLite write failed; recovery copy saved", failure);
    } catch (error) {
      for (const entry of entries) if (!this.pending.has(entry.key)) this.pending.set(entry.key, entry.value);
      throw error;
    }
  }
}
