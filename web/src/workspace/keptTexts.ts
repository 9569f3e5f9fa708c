// Unsaved texts too large for the stored workspace, kept in private files of their own in the
// program's data folder, one a tab (named by the tab's id). The saved form marks such a tab
// `keptText` with the generation of the text it stands for (`keptGeneration`); the next start reads
// the text back, and names the file when it is gone or holds an older generation.
//
// Each text to keep gets a new generation (a stamp that only grows, also across starts) and its
// write starts at once: a newer text does not wait for an older one still being written, which the
// native side then drops. At most two writes of a tab run at a time; a text that comes while they
// do waits, and a newer one replaces it. A text asked for already is not written again, so typing
// beside a large tab costs nothing. Where the file holds an earlier text of the tab, only the change
// is sent (the native side makes the new text from the file), so a word typed in 30 MB neither
// encodes nor carries the whole text again. A write that fails (a full disk) removes the older file,
// so that the next start says the edit was lost rather than bring back an older one unasked.

import { invoke } from "../native";

export interface KeptText {
  generation: number;
  text: string;
}

// "superseded": a newer generation of the key was asked for meanwhile, and this one was not
// written; "whole": the file does not hold the change's base, and nothing was written.
export type Landing = "written" | "superseded" | "whole";

// A text as a change of the one kept as generation `base`: its first `from` UTF-16 code units, then
// `insert`, then its last `keep` units; `length` units in all.
export interface Patch {
  base: number;
  from: number;
  keep: number;
  insert: string;
  length: number;
}

export interface KeptTextFiles {
  write(key: string, generation: number, text: string): Promise<Landing>;
  patch(key: string, generation: number, patch: Patch): Promise<Landing>;
  read(key: string): Promise<KeptText>;
  // removes the file while it holds `generation` or an older one
  remove(key: string, generation: number): Promise<void>;
  prune(keep: string[]): Promise<void>;
}

// The read's answer: the generation in decimal digits and a line feed, then the text.
export function parseKeptText(bytes: Uint8Array): KeptText {
  const end = bytes.indexOf(0x0a);
  const digits = new TextDecoder().decode(bytes.subarray(0, Math.max(end, 0)));
  const generation = Number(digits);
  if (!/^\d+$/.test(digits) || !Number.isSafeInteger(generation)) throw "The kept text's answer has no generation";
  return { generation, text: new TextDecoder().decode(bytes.subarray(end + 1)) };
}

const PIECE = 1 << 16;

// The change from `base` to `text` (their common ends and what lies between them), or null when
// most of the text changed. A pair of surrogates is never cut.
export function patchOf(base: string, text: string): Omit<Patch, "base" | "length"> | null {
  const most = Math.min(base.length, text.length);
  // Whole pieces first: the engine compares two strings many times faster than a loop over their characters.
  let from = 0;
  while (from + PIECE <= most && base.slice(from, from + PIECE) === text.slice(from, from + PIECE)) from += PIECE;
  while (from < most && base.charCodeAt(from) === text.charCodeAt(from)) from++;
  const room = most - from;
  let keep = 0;
  const endPiece = (s: string) => s.slice(s.length - keep - PIECE, s.length - keep);
  while (keep + PIECE <= room && endPiece(base) === endPiece(text)) keep += PIECE;
  while (keep < room && base.charCodeAt(base.length - 1 - keep) === text.charCodeAt(text.length - 1 - keep)) keep++;
  const high = (c: number) => c >= 0xd800 && c <= 0xdbff;
  const low = (c: number) => c >= 0xdc00 && c <= 0xdfff;
  if (from > 0 && high(text.charCodeAt(from - 1))) from--;
  if (keep > 0 && low(text.charCodeAt(text.length - keep))) keep--;
  const insert = text.slice(from, text.length - keep);
  return insert.length * 2 > text.length ? null : { from, keep, insert };
}

const keyHeaders = (key: string, generation: number) => ({ "X-Kept-Key": key, "X-Kept-Generation": String(generation) });

export const nativeKeptTexts: KeptTextFiles = {
  write: (key, generation, text) => invoke<Landing>("kept_text_write", new TextEncoder().encode(text), { headers: keyHeaders(key, generation) }),
  patch: (key, generation, { base, from, keep, insert, length }) =>
    invoke<Landing>("kept_text_write", new TextEncoder().encode(insert), {
      headers: { ...keyHeaders(key, generation), "X-Kept-Patch": `${base} ${from} ${keep} ${length}` },
    }),
  read: async (key) => parseKeptText(new Uint8Array(await invoke<ArrayBuffer>("kept_text_read", { key }))),
  remove: async (key, generation) => void (await invoke("kept_text_remove", { key, generation })),
  prune: async (keep) => void (await invoke("kept_texts_prune", { keep })),
};

// What was last asked of a tab's file: this text (null: no file), as this generation; `reserved`:
// the generation of an edit whose text is still to come (the file holds an older text until then).
interface Asked {
  text: string | null;
  generation: number;
  reserved?: boolean;
}

// A tab's writes and removals under way, and the one waiting for room.
interface Slot {
  busy: number;
  waiting: (() => Promise<void>) | null;
}

// The older write, on its way to being dropped, and the newest.
const WRITES_A_TAB = 2;

export class KeptTexts {
  private readonly asked = new Map<string, Asked>();
  // the newest text each file is known to hold
  private readonly landed = new Map<string, KeptText>();
  private readonly running = new Set<Promise<void>>();
  private readonly slots = new Map<string, Slot>();
  private readonly failed = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private lastGeneration = 0;

  constructor(
    private readonly files: KeptTextFiles,
    private readonly now: () => number = Date.now,
  ) {}

  // The generation the tab's file stands for once this text is kept: the one it was asked for
  // already, or a new one whose write starts now.
  keep(key: string, text: string): number {
    const last = this.asked.get(key);
    if (last && !last.reserved && last.text === text && !this.failed.has(key)) return last.generation;
    const generation = this.nextGeneration();
    this.asked.set(key, { text, generation });
    this.run(key, () => this.write(key, generation, text));
    return generation;
  }

  // The generation of an edit the editor has not handed over yet: nothing is written, and the file
  // stays older than it until `keep` gives the text, so a crash meanwhile is named at the next start.
  reserve(key: string): number {
    const last = this.asked.get(key);
    if (last?.reserved) return last.generation;
    const generation = this.nextGeneration();
    this.asked.set(key, { text: last?.text ?? "", generation, reserved: true });
    return generation;
  }

  // Every other file this window knows of is removed (`need`: the tabs that keep one, written or not).
  retain(need: ReadonlySet<string>): void {
    for (const key of new Set([...this.asked.keys(), ...this.failed])) {
      if (need.has(key) || this.asked.get(key)?.text === null) continue;
      const generation = this.nextGeneration();
      this.asked.set(key, { text: null, generation });
      this.run(key, () => this.remove(key, generation));
    }
  }

  // A text read back at start: its file already holds it, as the generation answered.
  async read(key: string): Promise<KeptText> {
    const kept = await this.files.read(key);
    this.lastGeneration = Math.max(this.lastGeneration, kept.generation);
    if (!this.asked.has(key)) this.asked.set(key, { text: kept.text, generation: kept.generation });
    this.noteLanded(key, kept);
    return kept;
  }

  // Files no tab names any more (a tab closed just before a crash).
  prune(keep: string[]): Promise<void> {
    const held = [...this.asked].filter(([, a]) => a.text !== null).map(([key]) => key);
    return this.files.prune([...new Set([...keep, ...held, ...this.slots.keys()])]);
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
    while (this.running.size) await Promise.all([...this.running]);
  }

  // Grows with every text and across starts (a clock set back still gets a larger one).
  private nextGeneration(): number {
    this.lastGeneration = Math.max(this.now(), this.lastGeneration + 1);
    return this.lastGeneration;
  }

  private isNewest(key: string, generation: number): boolean {
    return this.asked.get(key)?.generation === generation;
  }

  private run(key: string, work: () => Promise<void>): void {
    const slot = this.slots.get(key) ?? { busy: 0, waiting: null };
    this.slots.set(key, slot);
    if (slot.busy >= WRITES_A_TAB) slot.waiting = work;
    else this.start(key, slot, work);
  }

  private start(key: string, slot: Slot, work: () => Promise<void>): void {
    slot.busy++;
    const job = work().finally(() => {
      this.running.delete(job);
      slot.busy--;
      const next = slot.waiting;
      slot.waiting = null;
      if (next) this.start(key, slot, next);
      else if (!slot.busy) this.slots.delete(key);
    });
    this.running.add(job);
  }

  private noteLanded(key: string, kept: KeptText): void {
    if (kept.generation >= (this.landed.get(key)?.generation ?? 0)) this.landed.set(key, kept);
  }

  private async write(key: string, generation: number, text: string): Promise<void> {
    // replaced while it waited
    if (!this.isNewest(key, generation)) return;
    try {
      const base = this.landed.get(key);
      const change = base ? patchOf(base.text, text) : null;
      let landing =
        base && change
          ? await this.files.patch(key, generation, { base: base.generation, ...change, length: text.length })
          : await this.files.write(key, generation, text);
      if (landing === "whole") {
        // The file is not the text the change was made from, and its generation is spent: the whole
        // text goes as a newer one.
        if (!this.isNewest(key, generation)) return;
        this.landed.delete(key);
        generation = this.nextGeneration();
        this.asked.set(key, { text, generation });
        landing = await this.files.write(key, generation, text);
      }
      if (landing === "written") this.noteLanded(key, { generation, text });
      if (this.isNewest(key, generation)) this.setFailed(key, false);
    } catch (error) {
      // an older text's failure is moot once a newer one is on its way
      if (!this.isNewest(key, generation)) return;
      console.warn("[workspace] could not keep an unsaved text", key, error);
      this.setFailed(key, true);
      this.landed.delete(key);
      await this.files.remove(key, generation).catch(() => undefined);
    }
  }

  private async remove(key: string, generation: number): Promise<void> {
    try {
      await this.files.remove(key, generation);
    } catch (error) {
      // left for the next start's pruning
      console.warn("[workspace] could not remove a kept text", key, error);
    }
    if (!this.isNewest(key, generation)) return;
    this.asked.delete(key);
    this.landed.delete(key);
    this.setFailed(key, false);
  }

  private setFailed(key: string, failed: boolean): void {
    if (this.failed.has(key) === failed) return;
    if (failed) this.failed.add(key);
    else this.failed.delete(key);
    for (const listener of [...this.listeners]) listener();
  }
}
