// The appearance in force in this window: the stored settings, the scheme computed from them and
// the system's preference, and the transparency. Every window recomputes when the settings change
// here, when the system preference changes and when another window stores new settings; listeners
// (the terminals' colours, the settings pages) hear every application.

import { setEffects } from "../native";
import { readJson, writeItem } from "../records/storage";
import {
  APPEARANCE_KEY,
  DEFAULT_APPEARANCE,
  DEFAULT_TRANSPARENCY,
  PARTS,
  TRANSPARENCY_KEY,
  parseAppearance,
  parseTransparency,
  partAlphas,
  type Appearance,
  type Transparency,
} from "./appearance";
import { computeScheme, schemeVariables, terminalTheme, type Scheme } from "./scheme";
import { materialQueue } from "./material";
import "./theme.css";

const DARK_QUERY = "(prefers-color-scheme: dark)";
const systemDark = () => typeof matchMedia !== "function" || matchMedia(DARK_QUERY).matches;

let appearance = parseAppearance(readJson(APPEARANCE_KEY));
let transparency = parseTransparency(readJson(TRANSPARENCY_KEY));
// Computed when first applied or asked for, not while the page's first script loads.
let computed: Scheme | null = null;
const listeners = new Set<(s: Scheme) => void>();
const applyMaterial = materialQueue((effects) => setEffects(effects));

export const currentScheme = (): Scheme => (computed ??= computeScheme(appearance, systemDark()));
export const currentAppearance = () => appearance;
export const currentTransparency = () => transparency;
// The terminals' colours: a translucent window shows through their background.
export const terminalColors = () => terminalTheme(currentScheme(), transparency.enabled);

// Told after every application of the scheme or the transparency.
export function onScheme(listener: (s: Scheme) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function apply(): void {
  const scheme = (computed = computeScheme(appearance, systemDark()));
  if (typeof document !== "undefined") {
    const root = document.documentElement;
    root.classList.toggle("dark", scheme.dark);
    root.style.colorScheme = scheme.dark ? "dark" : "light";
    root.dataset.theme = scheme.themeId;
    root.toggleAttribute("data-custom-icons", scheme.icon !== null);
    for (const [name, value] of Object.entries(schemeVariables(scheme))) root.style.setProperty(name, value);
    root.toggleAttribute("data-translucent", transparency.enabled);
    root.toggleAttribute("data-header-follows", transparency.headerFollowsSidebar);
    const alphas = partAlphas(transparency);
    for (const part of PARTS) root.style.setProperty(`--alpha-${part}`, String(alphas[part]));
    applyMaterial(transparency, scheme.dark);
  }
  for (const l of [...listeners]) l(scheme);
}

export function setAppearance(change: Partial<Appearance>): void {
  appearance = parseAppearance({ ...appearance, ...change });
  writeItem(APPEARANCE_KEY, JSON.stringify(appearance));
  apply();
}

// A preset comes with its own colours: the adjustments start over.
export const applyPreset = (id: string) => setAppearance({ ...DEFAULT_APPEARANCE, mode: appearance.mode, preset: id });
export const resetAdjustments = () => setAppearance({ ...DEFAULT_APPEARANCE, mode: appearance.mode, preset: appearance.preset });

export function setTransparency(change: Partial<Transparency>): void {
  transparency = parseTransparency({ ...transparency, ...change });
  writeItem(TRANSPARENCY_KEY, JSON.stringify(transparency));
  apply();
}

export const resetTransparencyLevels = () => setTransparency({ ...DEFAULT_TRANSPARENCY, enabled: transparency.enabled, material: transparency.material });

export function installAppearance(): void {
  apply();
  window.addEventListener("storage", (e) => {
    if (e.key !== null && e.key !== APPEARANCE_KEY && e.key !== TRANSPARENCY_KEY) return;
    appearance = parseAppearance(readJson(APPEARANCE_KEY));
    transparency = parseTransparency(readJson(TRANSPARENCY_KEY));
    apply();
  });
  if (typeof matchMedia === "function") matchMedia(DARK_QUERY).addEventListener?.("change", apply);
}
