// Unsaved document edits kept across the end of a session (a logout, a crash): a pane asks its
// provider for the document's bytes as edits settle and keeps them in a private file of the data
// folder's "unsaved-documents", named by the tab's id. The file holds the version the edits started
// from (64 hexadecimal characters) and then the bytes. A pane reads it back when it opens again;
// a close without the edits ("Close and discard", closing the tab, Reload) discards it.
//
// A provider that cannot hand its bytes over leaves an empty file "lost-" + the tab's id instead,
// so that the next start names the file rather than show it clean as if nothing was typed.
//
// Every keep carries a generation the native store issued before the provider was asked; the
// store refuses a keep older than the tab's last keep or discard, whichever window it comes from,
// and any keep of a tab closed since. Work on one tab's files runs one step at a time and only
// the latest keep is carried out; a discard is never skipped.

import { invoke } from "../native";
import type { Tab } from "../records/workspace";
import type { WorkspaceStore } from "../workspace/store";

const VERSION_CHARS = 64;
export const LOST_PREFIX = "lost-";
const lostKey = (tabId: string) => LOST_PREFIX + tabId;

export interface KeptDocument {
  version: string;
  bytes: Uint8Array;
}

export interface KeptDocumentFiles {
  generation(): Promise<number>;
  // Answers false when the store refused the write as older than the tab's last keep or discard.
  write(key: string, generation: number, bytes: Uint8Array): Promise<boolean>;
  read(key: string): Promise<Uint8Array>;
  remove(key: string): Promise<void>;
  // Removes the tab's files and refuses every keep of it taken so far (with `close`, every later one too).
  discard(tabId: string, close: boolean): Promise<void>;
  // Removes every file whose key is not in `keep`; answers the keys that remain.
  prune(keep: string[]): Promise<string[]>;
}

export const nativeKeptDocuments: KeptDocumentFiles = {
  generation: () => invoke<number>("kept_document_generation"),
  write: (key, generation, bytes) =>
    invoke<boolean>("kept_document_write", bytes, { headers: { "X-Kept-Key": key, "X-Kept-Generation": String(generation) } }),
  read: async (key) => new Uint8Array(await invoke<ArrayBuffer>("kept_document_read", { key })),
  remove: async (key) => void (await invoke("kept_document_remove", { key })),
  discard: async (tabId, close) => void (await invoke("kept_document_discard", { tab: tabId, close })),
  prune: (keep) => invoke<string[]>("kept_documents_prune", { keep }),
};

export function packKept({ version, bytes }: KeptDocument): Uint8Array {
  const head = new TextEncoder().encode(version);
  const out = new Uint8Array(head.length + bytes.length);
  out.set(head);
  out.set(bytes, head.length);
  return out;
}

// Null for anything that is not a version and bytes.
export function unpackKept(blob: Uint8Array): KeptDocument | null {
  if (blob.length < VERSION_CHARS) return null;
  const version = new TextDecoder().decode(blob.subarray(0, VERSION_CHARS));
  if (!/^[0-9a-f]{64}$/.test(version)) return null;
  return { version, bytes: blob.slice(VERSION_CHARS) };
}

type Wish =
  | { kind: "keep"; blob: Uint8Array; generation: number }
  | { kind: "lost"; generation: number }
  | { kind: "discard"; close: boolean };

export class KeptDocuments {
  // per tab, what is still to be done: at most a discard, then the latest keep or lost mark
  private readonly wanted = new Map<string, Wish[]>();
  private readonly running = new Map<string, Promise<void>>();
  // tabs that may have a "lost-" file: written here, or found at start
  private readonly lostFiles = new Set<string>();
  private readonly flushers = new Set<() => Promise<void>>();

  constructor(private readonly files: KeptDocumentFiles) {}

  // The generation a keep of the tab carries, issued once the work asked for the tab has ended
  // (a discard still on its way must not refuse the keep of what came after it).
  async generation(tabId: string): Promise<number> {
    await this.running.get(tabId);
    return this.files.generation();
  }

  keep(tabId: string, kept: KeptDocument, generation: number): Promise<void> {
    return this.queue(tabId, { kind: "keep", blob: packKept(kept), generation });
  }

  // The pane has edits its provider could not hand over.
  lost(tabId: string, generation: number): Promise<void> {
    return this.queue(tabId, { kind: "lost", generation });
  }

  // The edits are saved or thrown away: no keep taken before this may land after it.
  drop(tabId: string): Promise<void> {
    return this.queue(tabId, { kind: "discard", close: false });
  }

  // The tab is gone: nothing of it is kept again.
  close(tabId: string): Promise<void> {
    return this.queue(tabId, { kind: "discard", close: true });
  }

  // What the tab's file holds once the work asked for it has ended; null when nothing is kept.
  async read(tabId: string): Promise<KeptDocument | null> {
    await this.running.get(tabId);
    let blob: Uint8Array;
    try {
      blob = await this.files.read(tabId);
    } catch {
      return null;
    }
    return unpackKept(blob);
  }

  // At start: the files of tabs that are gone go; answers the tabs with kept edits and the tabs
  // whose edits were lost.
  async prune(tabIds: string[]): Promise<{ kept: string[]; lost: string[] }> {
    const left = await this.files.prune([...tabIds, ...tabIds.map(lostKey), ...this.running.keys()]);
    const lost = left.filter((k) => k.startsWith(LOST_PREFIX)).map((k) => k.slice(LOST_PREFIX.length));
    for (const id of lost) this.lostFiles.add(id);
    // A lost mark beside bytes: the bytes are older than the edits that could not be kept.
    return { kept: left.filter((k) => !k.startsWith(LOST_PREFIX) && !lost.includes(k)), lost };
  }

  // A close that discards every unsaved edit: nothing may come back, not even from a document
  // window still keeping.
  async dropAll(tabIds: string[]): Promise<void> {
    await this.settled();
    await Promise.all(tabIds.map((id) => this.files.discard(id, true)));
    await this.files.prune([]);
    this.lostFiles.clear();
  }

  async settled(): Promise<void> {
    while (this.running.size) await Promise.all([...this.running.values()]);
  }

  // Panes register how they hand over their edits; the end of a session asks them all.
  onFlush(flush: () => Promise<void>): () => void {
    this.flushers.add(flush);
    return () => this.flushers.delete(flush);
  }

  async flush(): Promise<void> {
    await Promise.all([...this.flushers].map((f) => f().catch(() => undefined)));
    await this.settled();
  }

  private queue(tabId: string, wish: Wish): Promise<void> {
    const before = this.wanted.get(tabId) ?? [];
    const discard = before.find((w) => w.kind === "discard");
    if (wish.kind === "discard") this.wanted.set(tabId, [{ kind: "discard", close: wish.close || (discard?.kind === "discard" && discard.close) }]);
    else this.wanted.set(tabId, discard ? [discard, wish] : [wish]);
    let work = this.running.get(tabId);
    if (!work) {
      work = this.work(tabId).finally(() => this.running.delete(tabId));
      this.running.set(tabId, work);
    }
    return work;
  }

  private async work(tabId: string): Promise<void> {
    // Lets the caller's later wishes of the same turn replace this one.
    await Promise.resolve();
    while (this.wanted.has(tabId)) {
      const wishes = this.wanted.get(tabId)!;
      this.wanted.delete(tabId);
      for (const wish of wishes) await this.carryOut(tabId, wish);
    }
  }

  private async carryOut(tabId: string, wish: Wish): Promise<void> {
    try {
      if (wish.kind === "keep") {
        if ((await this.files.write(tabId, wish.generation, wish.blob)) && this.lostFiles.delete(tabId)) await this.files.remove(lostKey(tabId));
      } else if (wish.kind === "lost") {
        await this.markLost(tabId, wish.generation);
      } else {
        await this.files.discard(tabId, wish.close);
        this.lostFiles.delete(tabId);
      }
    } catch (error) {
      console.warn("[documents] could not keep unsaved edits", tabId, error);
      // An older copy must not come back in place of these edits: name the file instead.
      if (wish.kind === "keep") await this.markLost(tabId, wish.generation).catch(() => undefined);
    }
  }

  private async markLost(tabId: string, generation: number): Promise<void> {
    if (!(await this.files.write(lostKey(tabId), generation, new Uint8Array()))) return;
    this.lostFiles.add(tabId);
    await this.files.remove(tabId);
  }
}

export const keptDocuments = new KeptDocuments(nativeKeptDocuments);

// The end of a session waits this long at most for panes to hand over their last edits.
const FLUSH_BOUND_MS = 3000;

export function keptDocumentsFlushed(): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, FLUSH_BOUND_MS)));
  return Promise.race([keptDocuments.flush(), bound]).finally(() => clearTimeout(timer));
}

const isDocumentTab = (t: Tab) => t.kind === "file" && !!t.document;

// The main window: tabs with kept edits show unsaved from the start; files whose edits were lost,
// and tabs stored unsaved whose edits nothing kept, are named; a tab that goes (closed, its
// project removed) takes its kept edits with it. `storeNow` writes the workspace at once when a
// document tab's unsaved state changes or an unsaved one goes: a first edit is then named at the next
// start whatever ends the program, and a discard leaves as little time as can be for a notice
// about edits the user threw away.
export async function followKeptDocuments(store: WorkspaceStore, noteLost: (files: string[]) => void, storeNow: () => void): Promise<void> {
  const documentTabs = () => new Map(store.current.tabs.filter(isDocumentTab).map((t) => [t.id, t]));
  let known = documentTabs();
  const storedUnsaved = [...known.values()].filter((t) => t.isDirty).map((t) => t.id);
  store.subscribe(() => {
    const now = documentTabs();
    for (const id of known.keys()) if (!now.has(id)) void keptDocuments.close(id);
    const changed = [...known.values()].some((t) => !!now.get(t.id)?.isDirty !== !!t.isDirty) || [...now.values()].some((t) => t.isDirty && !known.has(t.id));
    known = now;
    // After the store's own write is queued, which follows its listeners.
    if (changed) queueMicrotask(storeNow);
  });
  const { kept, lost } = await keptDocuments.prune([...known.keys()]);
  for (const id of kept) if (known.has(id)) store.updateDocumentTab(id, { isDirty: true });
  const unkept = [...lost, ...storedUnsaved.filter((id) => !kept.includes(id) && !lost.includes(id))];
  const files = unkept.flatMap((id) => {
    const tab = store.current.tabs.find((t) => t.id === id);
    if (!tab) return [];
    if (tab.isDirty) store.updateDocumentTab(id, { isDirty: false });
    return [tab.fullPath ?? tab.title];
  });
  for (const id of lost) void keptDocuments.drop(id);
  if (files.length) noteLost(files);
}
