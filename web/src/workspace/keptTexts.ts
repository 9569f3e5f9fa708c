// Unsaved texts too large for the stored workspace, kept in private files of their own in the
// program's data folder, one a tab (named by the tab's id). The saved form marks such a tab
// `keptText`; the next start reads its text back, and names the file when it is gone.
//
// Writes of one tab run one at a time and only the latest text is written; a text already written
// is not written again, so typing beside a large tab costs nothing. A write that fails (a full
// disk) removes the older file, so that the next start says the edit was lost rather than bring
// back an older one.

import { invoke } from "../native";

export interface KeptTextFiles {
  write(key: string, text: string): Promise<void>;
  read(key: string): Promise<string>;
  remove(key: string): Promise<void>;
  prune(keep: string[]): Promise<void>;
}

export const nativeKeptTexts: KeptTextFiles = {
  write: async (key, text) => void (await invoke("kept_text_write", new TextEncoder().encode(text), { headers: { "X-Kept-Key": key } })),
  read: async (key) => new TextDecoder().decode(await invoke<ArrayBuffer>("kept_text_read", { key })),
  remove: async (key) => void (await invoke("kept_text_remove", { key })),
  prune: async (keep) => void (await invoke("kept_texts_prune", { keep })),
};

// What a tab's file should hold: this text, or whatever it holds now (AS_IS: a text not read back yet).
export const AS_IS: unique symbol = Symbol("as-is");
export type Wanted = string | typeof AS_IS;

export class KeptTexts {
  // the text each file holds, as last written or read (by reference: unchanged texts compare at once)
  private readonly held = new Map<string, string>();
  private readonly wanted = new Map<string, string | null>();
  private readonly running = new Map<string, Promise<void>>();
  private readonly failed = new Set<string>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly files: KeptTextFiles) {}

  // The files the tabs need now; every other file this window knows of is removed.
  sync(need: ReadonlyMap<string, Wanted>): void {
    for (const [key, text] of need) if (text !== AS_IS && this.held.get(key) !== text) this.queue(key, text);
    for (const key of new Set([...this.held.keys(), ...this.failed, ...this.wanted.keys()]))
      if (!need.has(key)) this.queue(key, null);
  }

  // A text read back at start: its file already holds it.
  async read(key: string): Promise<string> {
    const text = await this.files.read(key);
    this.held.set(key, text);
    return text;
  }

  // Files no tab names any more (a tab closed just before a crash).
  prune(keep: string[]): Promise<void> {
    return this.files.prune([...new Set([...keep, ...this.held.keys(), ...this.running.keys()])]);
  }

  // The tabs whose last write failed: their text will not come back.
  get failedKeys(): ReadonlySet<string> {
    return this.failed;
  }

  onFailedChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Resolves once every write and removal asked for so far has ended.
  async settled(): Promise<void> {
    while (this.running.size) await Promise.all([...this.running.values()]);
  }

  private queue(key: string, text: string | null): void {
    this.wanted.set(key, text);
    if (this.running.has(key)) return;
    const work = this.work(key).finally(() => this.running.delete(key));
    this.running.set(key, work);
  }

  private async work(key: string): Promise<void> {
    while (this.wanted.has(key)) {
      const text = this.wanted.get(key)!;
      this.wanted.delete(key);
      const failedBefore = this.failed.has(key);
      try {
        if (text === null) {
          await this.files.remove(key);
          this.held.delete(key);
        } else {
          await this.files.write(key, text);
          this.held.set(key, text);
        }
        this.failed.delete(key);
      } catch (error) {
        this.held.delete(key);
        if (text !== null) {
          console.warn("[workspace] could not keep an unsaved text", key, error);
          this.failed.add(key);
          await this.files.remove(key).catch(() => undefined);
        } else {
          // left for the next start's pruning
          console.warn("[workspace] could not remove a kept text", key, error);
          this.failed.delete(key);
        }
      }
      if (failedBefore !== this.failed.has(key)) for (const listener of [...this.listeners]) listener();
    }
  }
}
