// Opening files into tabs: every way ends in the "editor-open-file" signal that the workspace
// answers (reusing an open tab of the same file).

import { extensionOf, type EditorOpenFile } from "./drops";
import { invoke, openDialog } from "../native";
import { isImageExtension, readAsText, servedByProvider } from "./fileKinds";
import { lastName } from "./rules";
import { readTextFile, unreadableText } from "./textFile";

export function announceOpen(file: EditorOpenFile): void {
  window.dispatchEvent(new CustomEvent("editor-open-file", { detail: file }));
}

const showExplorer = () => {
  window.dispatchEvent(new CustomEvent("app-switch-view", { detail: "chat" }));
  window.dispatchEvent(new CustomEvent("app-open-module", { detail: "files" }));
};

export interface TreeFile {
  name: string;
  // names from the tree root, joined with "/"
  path: string;
  fullPath: string;
  openInSplit?: boolean;
}

// Opening from the tree: a picture, a document of a provider, else text (binary extensions get a
// placeholder). A failure rejects with the error text.
export async function openTreeFile(file: TreeFile): Promise<void> {
  const extension = extensionOf(file.name);
  const base = { title: file.name, path: file.path, fullPath: file.fullPath, extension, openInSplit: file.openInSplit };
  if (isImageExtension(extension)) {
    const imageSrc = await invoke<string>("fs_read_file_data_url", { path: file.fullPath });
    return announceOpen({ ...base, content: "", isImage: true, imageSrc });
  }
  if (servedByProvider(extension)) return announceOpen({ ...base, content: "", document: {} });
  announceOpen({ ...base, ...(await readAsText(file.name, extension, file.fullPath)) });
}

// A file read as text whatever its kind (search results), with a line and text to highlight.
export async function openTextAt(fullPath: string, path: string, line: number, highlightText: string): Promise<void> {
  const title = lastName(fullPath);
  announceOpen({ title, path, fullPath, extension: extensionOf(title), ...(await readTextFile(fullPath)), line, highlightText });
}

export function newUntitledFile(): void {
  announceOpen({ title: "Untitled", path: "Untitled", content: "", extension: "" });
  showExplorer();
}

// The system's file dialog; the first picked file is opened. A file that cannot be read as text
// opens as a placeholder that says why.
export async function openFileDialog(): Promise<void> {
  const picked = await openDialog({ multiple: true }).catch(() => null);
  const fullPath = Array.isArray(picked) ? picked[0] : picked;
  if (!fullPath) return;
  const title = lastName(fullPath);
  const extension = extensionOf(title);
  const base = { title, path: fullPath, fullPath, extension };
  if (servedByProvider(extension)) announceOpen({ ...base, content: "", document: {} });
  else if (isImageExtension(extension)) announceOpen({ ...base, content: "", isImage: true });
  else announceOpen({ ...base, ...(await readAsText(title, extension, fullPath).catch((error) => unreadableText(title, error))) });
  showExplorer();
}
