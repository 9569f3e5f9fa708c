// The shared terminal font size ("fernwick-font-size"), changed in every window at once.

import { readItem, writeItem } from "../records/storage";
import { FONT_SIZE_KEY, readFontSize, stepFontSize } from "./keys";

const listeners = new Set<(size: number) => void>();
let size = readFontSize(readItem(FONT_SIZE_KEY));

export const fontSize = () => size;

export function onFontSize(listener: (size: number) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function set(next: number): void {
  if (next === size) return;
  size = next;
  writeItem(FONT_SIZE_KEY, String(next));
  for (const l of [...listeners]) l(next);
}

export const changeFontSize = (step: 1 | -1 | 0) => set(stepFontSize(size, step));

if (typeof window !== "undefined") {
  // Another window changed it.
  window.addEventListener("storage", (e) => {
    if (e.key === FONT_SIZE_KEY) set(readFontSize(e.newValue));
  });
}
