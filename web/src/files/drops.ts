// Dropped and pasted files (main window): each becomes a file tab of the editor area, announced
// with the "editor-open-file" signal. Files that a document viewer could show are opened as plain
// files here until the documents area registers its viewers.

import { extensionOf } from "./rules";
import { listen } from "../native";
import { readTextFile, unreadableText, type DiskText } from "./textFile";

const DROPPED_TEXT = new Set(
  "json md yaml yml ts tsx js jsx css html py rs sql sh toml xml csv log cfg ini env gitignore editorconfig skill txt markdown ipynb".split(" "),
);
const PASTED_TEXT = new Set("json md markdown yaml yml ts tsx js jsx css html py rs sql sh toml xml csv tsv log cfg ini env txt ipynb".split(" "));
const IMAGE = new Set("png jpg jpeg gif webp bmp svg ico avif".split(" "));
const MAX_DOCUMENT_BYTES = 32 * 1024 * 1024;

// Document viewers (the documents area) say which extensions they show.
let documentViewer: (extension: string) => boolean = () => false;
export function registerDocumentViewers(has: (extension: string) => boolean): void {
  documentViewer = has;
}

export const hasDocumentViewer = (extension: string) => documentViewer(extension);

export interface EditorOpenFile extends DiskText {
  title: string;
  path: string;
  fullPath?: string;
  extension: string;
  isImage?: boolean;
  imageSrc?: string;
  binarySrc?: string;
  document?: { providerId?: string };
  line?: number;
  highlightText?: string;
  openInSplit?: boolean;
  // the content stands in for the file: the tab is read-only and never saved over it
  placeholder?: boolean;
}

export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() || "Untitled";
}

export { extensionOf };

export type DropMode = "document" | "text" | "binary";

export function droppedPathMode(path: string): DropMode {
  const ext = extensionOf(fileName(path));
  if (documentViewer(ext)) return "document";
  return DROPPED_TEXT.has(ext) ? "text" : "binary";
}

export type PasteMode = "image" | "document" | "text" | "binary";

export function pastedFileMode(name: string, type: string, size: number): PasteMode {
  const ext = extensionOf(name);
  if (IMAGE.has(ext) || type.startsWith("image/")) return "image";
  if (size <= MAX_DOCUMENT_BYTES && documentViewer(ext)) return "document";
  if (type.startsWith("text/") || PASTED_TEXT.has(ext)) return "text";
  return "binary";
}

export function pastedName(name: string, type: string, now: number): string {
  if (name) return name;
  const subtype = type.split("/")[1]?.split(/[;+]/)[0] || "png";
  return `clipboard-image-${now}.${subtype}`;
}

export const binaryText = (name: string, size?: number) =>
  size === undefined ? `[Binary: ${name}]` : `[Binary: ${name} (${(size / 1024).toFixed(1)}KB)]`;

function announce(file: EditorOpenFile): void {
  window.dispatchEvent(new CustomEvent("editor-open-file", { detail: file }));
}

function afterBatch(): void {
  window.dispatchEvent(new CustomEvent("app-switch-view", { detail: "chat" }));
  window.dispatchEvent(new CustomEvent("app-open-module", { detail: "files" }));
}

export async function openDroppedPath(path: string): Promise<void> {
  const name = fileName(path);
  const extension = extensionOf(name);
  const base = { title: name, path, fullPath: path, extension };
  const mode = droppedPathMode(path);
  if (mode === "binary") return announce({ ...base, content: binaryText(name), placeholder: true });
  if (mode === "document") return announce({ ...base, content: "", document: {} });
  try {
    announce({ ...base, ...(await readTextFile(path)) });
  } catch (error) {
    announce({ ...base, ...unreadableText(name, error) });
  }
}

async function openBlob(file: File): Promise<void> {
  const name = pastedName(file.name, file.type, Date.now());
  const extension = extensionOf(name);
  const base = { title: name, path: "", fullPath: "", extension };
  const mode = pastedFileMode(name, file.type, file.size);
  const dataUrl = () =>
    new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    });
  if (mode === "image") return announce({ ...base, content: "", imageSrc: await dataUrl() });
  if (mode === "document") return announce({ ...base, content: "", binarySrc: await dataUrl(), document: {} });
  if (mode === "text") return announce({ ...base, content: await file.text() });
  announce({ ...base, content: binaryText(name, file.size), placeholder: true });
}

async function openFiles(files: File[]): Promise<void> {
  for (const file of files) await openBlob(file).catch((error) => console.warn("[main] could not open a dropped file", error));
  if (files.length) afterBatch();
}

export function installDrops(): () => void {
  let stop: (() => void) | null = null;
  void listen<string[]>("os-file-drop", async ({ payload }) => {
    for (const path of Array.isArray(payload) ? payload : []) await openDroppedPath(path);
    afterBatch();
  }).then((s) => (stop = s)).catch((error) => console.warn("[main] file drops unavailable", error));
  const onDragOver = (e: DragEvent) => {
    if (e.dataTransfer?.types.includes("Files")) e.preventDefault();
  };
  const onDrop = (e: DragEvent) => {
    const files = [...(e.dataTransfer?.files ?? [])];
    if (!files.length) return;
    e.preventDefault();
    void openFiles(files);
  };
  const onPaste = (e: ClipboardEvent) => {
    const files = [...(e.clipboardData?.files ?? [])];
    if (!files.length) return;
    e.preventDefault();
    void openFiles(files);
  };
  window.addEventListener("dragover", onDragOver);
  window.addEventListener("drop", onDrop);
  window.addEventListener("paste", onPaste, true);
  return () => {
    stop?.();
    window.removeEventListener("dragover", onDragOver);
    window.removeEventListener("drop", onDrop);
    window.removeEventListener("paste", onPaste, true);
  };
}
