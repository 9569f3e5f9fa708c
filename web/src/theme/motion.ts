// Motion settings ("gem-display": {frozen, forceMotion}) and whether emblems move. The document
// carries data-force-motion while animations are forced on.

import { readJson, writeItem } from "../records/storage";

export const MOTION_KEY = "gem-display";

export interface Motion {
  frozen: boolean;
  forceMotion: boolean;
}

export function parseMotion(value: unknown): Motion {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  return { frozen: v.frozen === true, forceMotion: v.forceMotion === true };
}

let motion = parseMotion(readJson(MOTION_KEY));
const listeners = new Set<() => void>();

const systemReduces = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export const currentMotion = () => motion;
export const reducedMotion = () => systemReduces() && !motion.forceMotion;
export const emblemsFrozen = () => motion.frozen || reducedMotion();

export function onMotion(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function apply(next: Motion): void {
  motion = next;
  if (typeof document !== "undefined") document.documentElement.toggleAttribute("data-force-motion", next.forceMotion);
  for (const l of [...listeners]) l();
}

export function setMotion(change: Partial<Motion>): void {
  const next = { ...motion, ...change };
  writeItem(MOTION_KEY, JSON.stringify(next));
  apply(next);
}

// "Freeze 3D Rotation" / "Unfreeze 3D Rotation".
export function toggleRotation(): void {
  if (emblemsFrozen()) setMotion({ frozen: false, forceMotion: true });
  else setMotion({ frozen: true });
}

export function installMotion(): void {
  apply(motion);
  window.addEventListener("storage", (e) => {
    if (e.key === MOTION_KEY || e.key === null) apply(parseMotion(readJson(MOTION_KEY)));
  });
  matchMedia?.("(prefers-reduced-motion: reduce)").addEventListener?.("change", () => apply(motion));
}
