// Keyboard rules of the terminal pane: the clipboard shortcuts and the shared font size.

export type ClipboardMode = "windows" | "ctrl-shift";
export type ClipboardAction = "copy" | "paste" | null;

export interface KeyInfo {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function clipboardAction(e: KeyInfo, mode: ClipboardMode, hasSelection: boolean): ClipboardAction {
  if (e.altKey) return null;
  const key = e.key.toLowerCase();
  const primary = e.ctrlKey || e.metaKey;
  if (e.shiftKey && key === "insert") return "paste";
  if (primary && key === "v" && (e.shiftKey || mode === "windows")) return "paste";
  if (primary && key === "c" && (e.shiftKey || (mode === "windows" && hasSelection))) return "copy";
  return null;
}

export const FONT_SIZE_KEY = "fernwick-font-size";
export const DEFAULT_FONT_SIZE = 14;
export const MIN_FONT_SIZE = 8;
export const MAX_FONT_SIZE = 32;

export function readFontSize(stored: string | null): number {
  const n = Number(stored);
  return stored !== null && Number.isInteger(n) && n >= MIN_FONT_SIZE && n <= MAX_FONT_SIZE ? n : DEFAULT_FONT_SIZE;
}

export function stepFontSize(size: number, step: 1 | -1 | 0): number {
  if (step === 0) return DEFAULT_FONT_SIZE;
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size + step));
}
