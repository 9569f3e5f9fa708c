// Text tabs and the files behind them after the program's own git actions changed files: a clean
// tab shows its file as it is now; a tab with unsaved edits keeps them, and its next save finds the
// file's version changed and asks.

import { PSEUDO_EXTENSIONS, servedByProvider, type TextRead } from "../files/fileKinds";
import { diskPath, fileKey } from "../files/reuse";
import { readTextFile } from "../files/textFile";
import type { Tab } from "../records/workspace";
import type { WorkspaceStore } from "./store";

// The tab with the file's text as read, clean; the fields of the earlier read go with it.
export function withDiskText(tab: Tab, read: TextRead): Tab {
  const next: Tab = { ...tab, ...read, isDirty: false };
  if (!read.lineEnding) delete next.lineEnding;
  if (!read.diskVersion) delete next.diskVersion;
  if (!read.placeholder) delete next.placeholder;
  return next;
}

// A clean tab that shows a text file inside the folder (a file-name key).
export function followsDisk(tab: Tab, folder: string): boolean {
  const path = tab.kind === "file" ? diskPath(tab) : undefined;
  if (!path || tab.isDirty || tab.placeholder || tab.isImage || tab.document) return false;
  const extension = tab.extension ?? "";
  // a clean, empty tab of a provider's extension shows a document pane, not this text
  if (PSEUDO_EXTENSIONS.has(extension) || (servedByProvider(extension) && !tab.content)) return false;
  return fileKey(path).startsWith(`${folder}/`);
}

export async function refreshFromDisk(store: WorkspaceStore, root: string): Promise<void> {
  const folder = fileKey(root);
  for (const tab of store.current.tabs.filter((t) => followsDisk(t, folder))) {
    let read: TextRead;
    try {
      read = await readTextFile(diskPath(tab)!);
    } catch {
      continue; // gone or unreadable: the tab keeps its text, and a save asks
    }
    if (read.diskVersion !== tab.diskVersion) store.reloadFileTab(tab.id, read, tab.content);
  }
}
