// The sidebar's stored choices: its edge ("sidebar-side") and the folded and module flags (JSON
// booleans). Anything unreadable falls back to the default silently. Sizes and the fold rule too.

import { readJson, readItem, writeItem } from "../records/storage";

export type Side = "left" | "right" | "top" | "bottom";
export const SIDES: Side[] = ["left", "right", "top", "bottom"];
export const SIDE_KEY = "sidebar-side";
export const COLLAPSED_KEY = "sidebar-collapsed";
export const FILES_KEY = "sidebar-explorer-open";
export const GIT_KEY = "sidebar-git-open";

export const DEFAULT_WIDTH = 280;
export const MIN_WIDTH = 260;
export const MAX_WIDTH = 450;
export const FOLDED_WIDTH = 44;
export const NARROW_WINDOW = 768;

export function readSide(): Side {
  const v = readItem(SIDE_KEY);
  return SIDES.includes(v as Side) ? (v as Side) : "bottom";
}

// The title bar's chooser and the General page both move the sidebar.
const sideListeners = new Set<(side: Side) => void>();
export function setSide(side: Side): void {
  writeItem(SIDE_KEY, side);
  for (const l of [...sideListeners]) l(side);
}
export function onSide(listener: (side: Side) => void): () => void {
  sideListeners.add(listener);
  return () => sideListeners.delete(listener);
}

export const readFlag = (key: string) => readJson(key) === true;
export const writeFlag = (key: string, value: boolean) => writeItem(key, JSON.stringify(value));

// Releasing a drag at `width`: folded when the fold is at least half done, else the clamped width.
export function releaseWidth(width: number): { folded: boolean; width: number } {
  if (width < MIN_WIDTH && (MIN_WIDTH - width) / (MIN_WIDTH - FOLDED_WIDTH) >= 0.5) return { folded: true, width: MIN_WIDTH };
  return { folded: false, width: Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(width))) };
}

// Dragging a folded strip outwards unfolds it once 30 % of the way is done.
export const unfoldsAt = (width: number) => (width - FOLDED_WIDTH) / (MIN_WIDTH - FOLDED_WIDTH) >= 0.3;
