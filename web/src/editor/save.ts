// Saving text tabs: which tabs are saved, and the per-path write queue (a write waits for the one
// before it on the same path; a failed write does not stop the next).

import { PSEUDO_EXTENSIONS, servedByProvider } from "../files/fileKinds";
import { diskPath } from "../files/reuse";
import { invoke } from "../native";
import type { WorkspaceStore } from "../workspace/store";
import type { Tab } from "../records/workspace";
import { flushHandoff } from "./handoff";

export type SaveVerdict = "write" | "document" | "none" | "placeholder";

export function saveVerdict(tab: Tab): SaveVerdict {
  if (tab.document) return "document";
  if (tab.placeholder) return "placeholder";
  const ext = tab.extension ?? "";
  if (!diskPath(tab) || tab.isImage || PSEUDO_EXTENSIONS.has(ext)) return "none";
  if (!tab.isDirty && servedByProvider(ext)) return "none";
  return "write";
}

const queues = new Map<string, Promise<void>>();

// Runs `write` after every earlier write to the same path has ended; the entry goes when the last
// queued write ends.
export function queueWrite(path: string, write: () => Promise<void>): Promise<void> {
  const before = queues.get(path) ?? Promise.resolve();
  const mine = before.then(write);
  const tail = mine.catch(() => undefined);
  queues.set(path, tail);
  void tail.then(() => {
    if (queues.get(path) === tail) queues.delete(path);
  });
  return mine;
}

export const pendingWrites = () => queues.size;

// ---- what the strip above the editor shows: running saves and save errors ----

const errors = new Map<string, string>();
const saving = new Map<string, number>();
const listeners = new Set<() => void>();
const tell = () => listeners.forEach((l) => l());

export const saveError = (tabId: string) => errors.get(tabId) ?? null;
export const isSaving = (tabId: string) => (saving.get(tabId) ?? 0) > 0;
export function onSaveStatus(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
export function clearSaveError(tabId: string): void {
  if (errors.delete(tabId)) tell();
}

// Saves a text tab with the editor's current text (a pending hand-off is flushed first, so a save
// right after typing never writes older text). Placeholders are never written over their file.
export async function saveFileTab(store: WorkspaceStore, tabId: string): Promise<void> {
  flushHandoff(tabId);
  const tab = store.current.tabs.find((t) => t.id === tabId);
  // A document tab is saved by its pane, whose id is the tab's.
  if (tab?.kind === "file" && saveVerdict(tab) === "document") window.dispatchEvent(new CustomEvent("document-save-request", { detail: tabId }));
  if (!tab || tab.kind !== "file" || saveVerdict(tab) !== "write") return;
  const path = diskPath(tab)!;
  const content = tab.content ?? "";
  saving.set(tabId, (saving.get(tabId) ?? 0) + 1);
  tell();
  try {
    await queueWrite(path, () => invoke("fs_write_file", { path, content }));
    store.markFileSaved(tabId, content);
  } catch (error) {
    errors.set(tabId, `Could not save file: ${String(error)}`);
  } finally {
    const left = saving.get(tabId)! - 1;
    if (left) saving.set(tabId, left);
    else saving.delete(tabId);
    tell();
  }
}
