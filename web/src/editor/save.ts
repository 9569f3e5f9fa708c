// Saving text tabs: which tabs are saved, the per-path write queue (a write waits for the one
// before it on the same path; a failed write does not stop the next), and the question a save asks
// when the file changed or went away on disk since the tab read or wrote it.

import { PSEUDO_EXTENSIONS, servedByProvider } from "../files/fileKinds";
import { toDiskText } from "../files/lineEndings";
import { diskPath } from "../files/reuse";
import { refreshStoppedSaves, stoppedSaveOf } from "../files/stoppedSaves";
import { fileVersion, readTextFile } from "../files/textFile";
import { gitStore } from "../git/git";
import { errorText, invoke } from "../native";
import { chooseDialog } from "../shared/confirm";
import type { WorkspaceStore } from "../workspace/store";
import type { Tab } from "../records/workspace";
import { flushHandoff } from "./handoff";

// The native save's answers when the file is no longer the version the tab knows.
export const CHANGED_ON_DISK = "The file changed on disk since you opened it.";
export const GONE_FROM_DISK = "The file is no longer on disk: it was moved or deleted since you opened it.";
// What the question adds about each answer, so neither loss comes as a surprise.
export const CHANGED_CHOICES =
  "Overwrite saves your text over the file and loses the change made on disk. Reload shows the file as it is on disk and loses your unsaved edits. Cancel keeps both.";
// What a tab over a save that was stopped midway says, and asks before its save lets the earlier version go.
export const STOPPED_SAVE_NOTE = "The file may hold only part of a save that did not finish: see “A save did not finish” above.";
export const stoppedSaveQuestion = (path: string) =>
  `A save of ${path} did not finish, so the file may hold only part of it, and Quillmark kept its earlier version (see “A save did not finish”). Saving writes this text over the file and lets the earlier version go.`;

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
// right after typing never writes older text) in the file's own line ending. The write names the
// version the tab knows, so a file changed or gone since then is not overwritten: the user is
// asked instead. `overwrite` writes whatever is on disk (the user's answer). Placeholders are
// never written over their file. Over a save of the file that was stopped midway, the user is
// asked first, as the save lets the kept earlier version go; the tab notes the version of the text
// being written, so that a stop of this save too brings the newer of the two back.
export async function saveFileTab(store: WorkspaceStore, tabId: string, overwrite = false): Promise<void> {
  flushHandoff(tabId);
  const tab = store.current.tabs.find((t) => t.id === tabId);
  // A document tab is saved by its pane, whose id is the tab's.
  if (tab?.kind === "file" && saveVerdict(tab) === "document") window.dispatchEvent(new CustomEvent("document-save-request", { detail: tabId }));
  if (!tab || tab.kind !== "file" || saveVerdict(tab) !== "write") return;
  const path = diskPath(tab)!;
  const stopped = !!stoppedSaveOf(path);
  if (stopped && !overwrite) {
    if ((await chooseDialog(tab.title, stoppedSaveQuestion(path), ["Save"])) === "Save") await saveFileTab(store, tabId, true);
    return;
  }
  const content = tab.content ?? "";
  const bytes = new TextEncoder().encode(toDiskText(content, tab.lineEnding));
  saving.set(tabId, (saving.get(tabId) ?? 0) + 1);
  tell();
  let question: string | null = null;
  try {
    await queueWrite(path, async () => {
      // Taken when the write runs: a save queued behind another checks against what that one wrote.
      const version = overwrite ? undefined : store.current.tabs.find((t) => t.id === tabId)?.diskVersion;
      const headers: Record<string, string> = { "x-file-path": encodeURIComponent(path) };
      if (version) headers["x-file-version"] = version;
      const writing = invoke("fs_write_file", bytes, { headers });
      writing.catch(() => undefined); // answered below
      // Noted while the bytes are written: a text kept with the mark from now on is at least as new.
      const written = await fileVersion(bytes);
      store.noteSaving(tabId, written);
      await writing;
      store.markFileSaved(tabId, content, written);
    });
    // The git letters and counts follow the program's own writes; a finished save lets the file's stopped saves go.
    void gitStore.refresh(true);
    if (stopped) void refreshStoppedSaves();
  } catch (error) {
    const text = errorText(error);
    if (text === CHANGED_ON_DISK || text === GONE_FROM_DISK) question = text;
    else errors.set(tabId, `Could not save file: ${text}`);
  } finally {
    const left = saving.get(tabId)! - 1;
    if (left) saving.set(tabId, left);
    else saving.delete(tabId);
    tell();
  }
  if (question) await askAboutDisk(store, tabId, question);
}

// Cancel, which loses nothing, has the focus. A changed file offers Overwrite and Reload (which
// drops the tab's edits for the file's text); a file that is gone can be written again where it
// was, its folders made again.
async function askAboutDisk(store: WorkspaceStore, tabId: string, sentence: string): Promise<void> {
  const tab = store.current.tabs.find((t) => t.id === tabId);
  if (!tab) return;
  if (sentence === GONE_FROM_DISK) {
    const again = await chooseDialog(tab.title, `${sentence} Saving writes it again at ${diskPath(tab)}.`, ["Save Anyway"]);
    if (again) await saveFileTab(store, tabId, true);
    return;
  }
  const choice = await chooseDialog(tab.title, `${sentence} ${CHANGED_CHOICES}`, ["Overwrite", "Reload"]);
  if (choice === "Overwrite") await saveFileTab(store, tabId, true);
  if (choice !== "Reload") return;
  try {
    store.reloadFileTab(tabId, await readTextFile(diskPath(tab)!));
  } catch (error) {
    errors.set(tabId, `Could not reload file: ${errorText(error)}`);
    tell();
  }
}
