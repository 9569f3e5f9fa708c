// The project emblem's stones and cuts, the default stone and resting rotation of a project (a
// 32-bit FNV-1a hash of its id over UTF-16 code units) and the colour a project is drawn in.

export interface Stone {
  id: string;
  name: string;
  color: string;
}

export const STONES: readonly Stone[] = [
  { id: "quartz", name: "Smoky Quartz", color: "#d9c4a8" },
  { id: "sapphire", name: "Sapphire", color: "#8ab4ff" },
  { id: "amethyst", name: "Amethyst", color: "#c4a1ff" },
  { id: "emerald", name: "Emerald", color: "#6ee7b7" },
  { id: "ruby", name: "Ruby", color: "#ff8a9a" },
  { id: "citrine", name: "Citrine", color: "#ffd166" },
  { id: "aquamarine", name: "Aquamarine", color: "#7ee6f2" },
  { id: "rose", name: "Rose Quartz", color: "#ffb3d1" },
  { id: "onyx", name: "Onyx", color: "#c9ced6" },
  { id: "garnet", name: "Garnet", color: "#d63a52" },
  { id: "topaz", name: "Topaz", color: "#ff9a4d" },
  { id: "peridot", name: "Peridot", color: "#b5e67a" },
  { id: "jade", name: "Jade", color: "#2fa86e" },
  { id: "tanzanite", name: "Tanzanite", color: "#8e8cff" },
  { id: "lapis", name: "Lapis", color: "#4166e8" },
  { id: "tourmaline", name: "Tourmaline", color: "#f07ad6" },
];

const DEFAULT_STONES = ["quartz", "sapphire", "amethyst", "emerald", "ruby", "citrine", "aquamarine", "rose", "onyx"];

export type Outline =
  | { kind: "circle" }
  | { kind: "superellipse"; n: number }
  | { kind: "lens" }
  | { kind: "pear" }
  | { kind: "cutCorner" }
  | { kind: "shield" }
  | { kind: "halfMoon" };

export interface Cut {
  id: string;
  name: string;
  a: number;
  b: number;
  outline: Outline;
  culet: number;
}

const cut = (id: string, name: string, a: number, b: number, outline: Outline, culet: number): Cut => ({ id, name, a, b, outline, culet });

export const CUTS: readonly Cut[] = [
  cut("oval", "Oval", 1, 0.76, { kind: "circle" }, 0.26),
  cut("round", "Round", 0.9, 0.9, { kind: "circle" }, 0),
  cut("cushion", "Cushion", 0.92, 0.82, { kind: "superellipse", n: 4 }, 0.08),
  cut("princess", "Princess", 0.84, 0.84, { kind: "superellipse", n: 10 }, 0),
  cut("emerald", "Emerald", 1, 0.68, { kind: "superellipse", n: 6 }, 0.24),
  cut("marquise", "Marquise", 1.06, 0.56, { kind: "lens" }, 0.26),
  cut("pear", "Pear", 1, 0.72, { kind: "pear" }, 0.2),
  cut("asscher", "Asscher", 0.86, 0.86, { kind: "cutCorner" }, 0),
  cut("radiant", "Radiant", 1, 0.72, { kind: "cutCorner" }, 0.2),
  cut("baguette", "Baguette", 1.1, 0.48, { kind: "superellipse", n: 12 }, 0.26),
  cut("shield", "Shield", 1, 0.8, { kind: "shield" }, 0),
  cut("half-moon", "Half Moon", 0.9, 0.86, { kind: "halfMoon" }, 0),
];
export const DEFAULT_CUT = "oval";

export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return hash | 0;
}

export const stoneById = (id: string | undefined) => STONES.find((s) => s.id === id);
export const cutById = (id: string | undefined) => CUTS.find((c) => c.id === id) ?? CUTS[0];

export const defaultStone = (projectId: string): Stone =>
  stoneById(DEFAULT_STONES[Math.abs(fnv1a(projectId)) % DEFAULT_STONES.length])!;

// The resting rotation as a fraction of a full turn.
export const restingYaw = (projectId: string) => (Math.abs(fnv1a(`${projectId}#yaw`)) % 360) / 360;

export interface Drawable {
  id: string;
  color?: string;
  background?: string;
}

// The stone shown for a project: a chosen preset, else the one its id picks.
export function projectStone(p: Drawable): Stone {
  const preset = p.background?.startsWith("preset:") ? stoneById(p.background.slice(7)) : undefined;
  return preset ?? defaultStone(p.id);
}

export function projectColor(p: Drawable, layoutColor: (id: string) => string | undefined): string {
  return (p.color && layoutColor(p.color)) || projectStone(p).color;
}
