// Unsaved document edits kept across the end of a session (a logout, a crash): a pane asks its
// provider for the document's bytes as edits settle and keeps them in a private file of the data
// folder's "unsaved-documents", named by the tab's id. The file holds the version the edits started
// from (64 hexadecimal characters) and then the bytes. A pane reads it back when it opens again;
// a close without the edits ("Close and discard", closing the tab, Reload) removes it.
//
// A provider that cannot hand its bytes over leaves an empty file "lost-" + the tab's id instead,
// so that the next start names the file rather than show it clean as if nothing was typed.
//
// Work on one tab's files runs one step at a time and only the latest wish is carried out.

import { invoke } from "../native";
import type { WorkspaceStore } from "../workspace/store";

const VERSION_CHARS = 64;
export const LOST_PREFIX = "lost-";
const lostKey = (tabId: string) => LOST_PREFIX + tabId;

export interface KeptDocument {
  version: string;
  bytes: Uint8Array;
}

export interface KeptDocumentFiles {
  write(key: string, bytes: Uint8Array): Promise<void>;
  read(key: string): Promise<Uint8Array>;
  remove(key: string): Promise<void>;
  // Removes every file whose key is not in `keep`; answers the keys that remain.
  prune(keep: string[]): Promise<string[]>;
}

export const nativeKeptDocuments: KeptDocumentFiles = {
  write: async (key, bytes) => void (await invoke("kept_document_write", bytes, { headers: { "X-Kept-Key": key } })),
  read: async (key) => new Uint8Array(await invoke<ArrayBuffer>("kept_document_read", { key })),
  remove: async (key) => void (await invoke("kept_document_remove", { key })),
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

type Wish = { kind: "keep"; blob: Uint8Array } | { kind: "lost" } | { kind: "drop" };

export class KeptDocuments {
  private readonly wanted = new Map<string, Wish>();
  private readonly running = new Map<string, Promise<void>>();
  // tabs that may have a "lost-" file: written here, or found at start
  private readonly lostFiles = new Set<string>();
  private readonly flushers = new Set<() => Promise<void>>();

  constructor(private readonly files: KeptDocumentFiles) {}

  keep(tabId: string, kept: KeptDocument): Promise<void> {
    return this.queue(tabId, { kind: "keep", blob: packKept(kept) });
  }

  // The pane has edits its provider could not hand over.
  lost(tabId: string): Promise<void> {
    return this.queue(tabId, { kind: "lost" });
  }

  drop(tabId: string): Promise<void> {
    return this.queue(tabId, { kind: "drop" });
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

  // A close that discards every unsaved edit: nothing may come back.
  async dropAll(): Promise<void> {
    await this.settled();
    await this.files.prune([]);
    this.lostFiles.clear();
  }

  async settled(): Promise<void> {
    while (this.running.size) await Promise.all([...this.running.values()]);
  }

  // Panes register the keeping they have waiting; the end of a session asks them all to finish.
  onFlush(flush: () => Promise<void>): () => void {
    this.flushers.add(flush);
    return () => this.flushers.delete(flush);
  }

  async flush(): Promise<void> {
    await Promise.all([...this.flushers].map((f) => f().catch(() => undefined)));
    await this.settled();
  }

  private queue(tabId: string, wish: Wish): Promise<void> {
    this.wanted.set(tabId, wish);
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
      const wish = this.wanted.get(tabId)!;
      this.wanted.delete(tabId);
      try {
        if (wish.kind === "keep") {
          await this.files.write(tabId, wish.blob);
          if (this.lostFiles.delete(tabId)) await this.files.remove(lostKey(tabId));
        } else if (wish.kind === "lost") {
          await this.files.write(lostKey(tabId), new Uint8Array());
          this.lostFiles.add(tabId);
          await this.files.remove(tabId);
        } else {
          await this.files.remove(tabId);
          if (this.lostFiles.delete(tabId)) await this.files.remove(lostKey(tabId));
        }
      } catch (error) {
        console.warn("[documents] could not keep unsaved edits", tabId, error);
        if (wish.kind === "keep") {
          // An older copy must not come back in place of these edits: name the file instead.
          await this.files.remove(tabId).catch(() => undefined);
          await this.files.write(lostKey(tabId), new Uint8Array()).then(() => this.lostFiles.add(tabId), () => undefined);
        }
      }
    }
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

// The main window: tabs with kept edits show unsaved from the start, files whose edits were lost
// are named, and a tab that goes (closed, its project removed) takes its kept edits with it.
export async function followKeptDocuments(store: WorkspaceStore, noteLost: (files: string[]) => void): Promise<void> {
  const documentTabs = () => new Set(store.current.tabs.filter((t) => t.kind === "file" && t.document).map((t) => t.id));
  let known = documentTabs();
  store.subscribe(() => {
    const now = documentTabs();
    for (const id of known) if (!now.has(id)) void keptDocuments.drop(id);
    known = now;
  });
  const { kept, lost } = await keptDocuments.prune([...known]);
  for (const id of kept) if (known.has(id)) store.updateDocumentTab(id, { isDirty: true });
  const files = lost.flatMap((id) => {
    const tab = store.current.tabs.find((t) => t.id === id);
    return tab ? [tab.fullPath ?? tab.title] : [];
  });
  for (const id of lost) void keptDocuments.drop(id);
  if (files.length) noteLost(files);
}
