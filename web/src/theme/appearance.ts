// The appearance settings ("quillmark-appearance") and the transparency settings
// ("quillmark-transparency") as stored in browser storage, read forgivingly: numbers are clamped
// into their ranges, anything unreadable takes its default.

export const APPEARANCE_KEY = "quillmark-appearance";
export const TRANSPARENCY_KEY = "quillmark-transparency";

export const COLOR_SLOTS = ["background", "foreground", "accent", "icons", "border"] as const;
export type ColorSlot = (typeof COLOR_SLOTS)[number];

export interface Appearance {
  preset: string;
  mode: "preset" | "system";
  contrast: number;
  surfaceBrightness: number;
  textBrightness: number;
  iconBrightness: number;
  borderVisibility: number;
  colors: Partial<Record<ColorSlot, string>>;
}

export type Adjustment = "contrast" | "surfaceBrightness" | "textBrightness" | "iconBrightness" | "borderVisibility";

export const ADJUSTMENT_RANGES: Record<Adjustment, [number, number]> = {
  contrast: [75, 150],
  surfaceBrightness: [80, 120],
  textBrightness: [70, 130],
  iconBrightness: [50, 150],
  borderVisibility: [50, 200],
};

export const DEFAULT_APPEARANCE: Appearance = {
  preset: "quillmark",
  mode: "preset",
  contrast: 100,
  surfaceBrightness: 100,
  textBrightness: 100,
  iconBrightness: 100,
  borderVisibility: 100,
  colors: {},
};

export const isHexColor = (v: unknown): v is string => typeof v === "string" && /^#[0-9a-fA-F]{6}$/.test(v);

const record = (v: unknown) => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const clampTo = (v: number, [lo, hi]: [number, number]) => Math.min(hi, Math.max(lo, v));
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function parseAppearance(value: unknown): Appearance {
  const v = record(value);
  const colors: Appearance["colors"] = {};
  const stored = record(v.colors);
  for (const slot of COLOR_SLOTS) if (isHexColor(stored[slot])) colors[slot] = stored[slot].toLowerCase();
  const out: Appearance = {
    ...DEFAULT_APPEARANCE,
    preset: typeof v.preset === "string" ? v.preset : DEFAULT_APPEARANCE.preset,
    mode: v.mode === "system" ? "system" : "preset",
    colors,
  };
  for (const key of Object.keys(ADJUSTMENT_RANGES) as Adjustment[]) out[key] = clampTo(finite(v[key]) ? v[key] : 100, ADJUSTMENT_RANGES[key]);
  return out;
}

export const PARTS = ["header", "sidebar", "tabs", "terminal", "panels", "overlays"] as const;
export type Part = (typeof PARTS)[number];
export type Material = "blur" | "mica" | "clear";

export interface Transparency {
  enabled: boolean;
  material: Material;
  priority: "global" | "parts";
  overall: number;
  surfaces: Record<Part, number>;
  headerFollowsSidebar: boolean;
}

export const DEFAULT_SURFACES: Record<Part, number> = { header: 80, sidebar: 75, tabs: 80, terminal: 75, panels: 88, overlays: 92 };

export const DEFAULT_TRANSPARENCY: Transparency = {
  enabled: false,
  material: "blur",
  priority: "parts",
  overall: 100,
  surfaces: DEFAULT_SURFACES,
  headerFollowsSidebar: true,
};

// The lowest level of a part: menus and dialogs stay readable.
export const partMinimum = (part: Part) => (part === "overlays" ? 30 : 0);
export const OVERALL_MINIMUM = 10;

export function parseTransparency(value: unknown): Transparency {
  const v = record(value);
  const stored = record(v.surfaces);
  const surfaces = { ...DEFAULT_SURFACES };
  for (const part of PARTS) if (finite(stored[part])) surfaces[part] = clampTo(Math.round(stored[part]), [partMinimum(part), 100]);
  return {
    enabled: v.enabled === true,
    material: v.material === "mica" || v.material === "clear" ? v.material : "blur",
    priority: v.priority === "global" ? "global" : "parts",
    overall: finite(v.overall) ? clampTo(Math.round(v.overall), [OVERALL_MINIMUM, 100]) : 100,
    surfaces,
    headerFollowsSidebar: v.headerFollowsSidebar !== false,
  };
}

// Each part's opacity (0..1): solid while off; one level everywhere under global priority; else
// the part's own level, the title bar taking the sidebar's while it follows it.
export function partAlphas(t: Transparency): Record<Part, number> {
  const out = {} as Record<Part, number>;
  for (const part of PARTS) {
    if (!t.enabled) out[part] = 1;
    else if (t.priority === "global") out[part] = t.overall / 100;
    else out[part] = t.surfaces[part === "header" && t.headerFollowsSidebar ? "sidebar" : part] / 100;
  }
  return out;
}
