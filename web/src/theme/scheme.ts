// The colour scheme computed from the appearance settings and the system's light or dark
// preference: the colour operations, the scheme, its CSS variables and the terminal palette.

import { DEFAULT_APPEARANCE, type Appearance } from "./appearance";
import { presetById, type Palette, type Preset } from "./presets";

type Rgb = [number, number, number];

export function parseHex(hex: string): Rgb {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}
export const toHex = (c: Rgb) => "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");

const clamp = (v: number) => Math.min(255, Math.max(0, v));
export function mix(x: string, y: string, f: number): string {
  const a = parseHex(x);
  const b = parseHex(y);
  return toHex([0, 1, 2].map((i) => clamp(Math.round(a[i] + (b[i] - a[i]) * f))) as Rgb);
}
export const shade = (c: string, b: number) => mix(c, b >= 100 ? "#ffffff" : "#000000", (Math.abs(b - 100) / 100) * 0.65);

export function luminance(hex: string): number {
  const [r, g, b] = parseHex(hex).map((v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
export function contrastRatio(a: string, b: string): number {
  const [l1, l2] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (l1 + 0.05) / (l2 + 0.05);
}

export interface Scheme extends Palette {
  themeId: string;
  dark: boolean;
  accentText: string;
  secondary: string;
  icon: string | null; // the custom icon colour as shown, or null for the text colour
  iconBrightness: number;
  syntax: Record<SyntaxRole, string>;
}

export type SyntaxRole = "keyword" | "type" | "string" | "number" | "function" | "deleted";

// [on dark, on light] before the text brightness.
const SYNTAX: Record<SyntaxRole, [string, string]> = {
  keyword: ["#c4b5fd", "#7c3ab0"],
  type: ["#5eead4", "#087b71"],
  string: ["#86efac", "#276a36"],
  number: ["#fcd34d", "#966016"],
  function: ["#7dd3fc", "#1665a0"],
  deleted: ["#fca5a5", "#b52635"],
};

// The theme in force: in "system" mode a preset of the other mode gives way to "quillmark" (dark
// system) or "white" (light system).
export function themeFor(a: Appearance, systemDark: boolean): Preset {
  const preset = presetById(a.preset);
  if (a.mode !== "system" || (preset.mode === "dark") === systemDark) return preset;
  return presetById(systemDark ? "quillmark" : "white");
}

const MUTED_CONTRAST = 4.55;

export function computeScheme(a: Appearance = DEFAULT_APPEARANCE, systemDark = true): Scheme {
  const theme = themeFor(a, systemDark);
  const { colors } = a;
  const contrast = a.contrast / 100;
  const background = shade(colors.background ?? theme.background, a.surfaceBrightness);
  const dark = luminance(background) < 0.35;
  const card = colors.background ? mix(background, dark ? "#ffffff" : "#000000", 0.035) : shade(theme.card, a.surfaceBrightness);
  const foreground = shade(mix(background, colors.foreground ?? theme.foreground, contrast), a.textBrightness);
  const secondary = mix(background, foreground, dark ? 0.055 : 0.045);
  const baseMuted = shade(mix(background, theme.muted, contrast), a.textBrightness);
  // Muted text moves towards the foreground until it reads on every surface it sits on, at most
  // 85 % of the way; a lowered contrast is the user's choice and stays.
  let muted = baseMuted;
  for (let step = 0; a.contrast >= 100 && step <= 17; step++) {
    muted = mix(baseMuted, foreground, step * 0.05);
    if ([background, card, secondary].every((c) => contrastRatio(muted, c) >= MUTED_CONTRAST)) break;
  }
  const border = mix(background, colors.border ?? theme.border, (a.borderVisibility / 100) * contrast);
  const accent = colors.accent ?? theme.accent;
  const accentText = contrastRatio(accent, "#000000") > contrastRatio(accent, "#ffffff") ? "#000000" : "#ffffff";
  const icon = colors.icons ? mix(background, colors.icons, contrast) : null;
  const syntax = {} as Record<SyntaxRole, string>;
  for (const [role, [onDark, onLight]] of Object.entries(SYNTAX)) syntax[role as SyntaxRole] = shade(dark ? onDark : onLight, a.textBrightness);
  return { themeId: theme.id, dark, background, card, foreground, muted, border, accent, accentText, secondary, icon, iconBrightness: a.iconBrightness / 100, syntax };
}

export interface TerminalTheme {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  selectionForeground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

const DARK_ANSI = ["#ef646c", "#73c991", "#e6bf70", "#7ba9ed", "#c397e0", "#68bdcc"];
const LIGHT_ANSI = ["#b42332", "#247442", "#8a6418", "#235ab2", "#8542a0", "#167486"];

export function terminalTheme(s: Scheme, transparent = false): TerminalTheme {
  const background = transparent ? "#00000000" : s.background;
  const [red, green, yellow, blue, magenta, cyan] = s.dark ? DARK_ANSI : LIGHT_ANSI;
  return {
    background,
    foreground: s.foreground,
    cursor: s.accent,
    cursorAccent: background,
    selectionBackground: mix(s.background, s.accent, 0.3),
    selectionForeground: s.foreground,
    black: s.dark ? s.background : "#20242b",
    red,
    green,
    yellow,
    blue,
    magenta,
    cyan,
    white: s.foreground,
    brightBlack: s.muted,
    brightRed: red,
    brightGreen: green,
    brightYellow: yellow,
    brightBlue: blue,
    brightMagenta: magenta,
    brightCyan: cyan,
    brightWhite: s.dark ? "#ffffff" : s.foreground,
  };
}

// The CSS variables of the page frame, as "h s% l%" triples.
export function hslTriple(hex: string): string {
  const [r, g, b] = parseHex(hex).map((v) => v / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
    h *= 60;
  }
  return `${h.toFixed(1)} ${(s * 100).toFixed(1)}% ${(l * 100).toFixed(1)}%`;
}

// The document's CSS variables of a scheme: the frame's colours as "h s% l%" triples, the rest as
// ready colours.
export function schemeVariables(s: Scheme): Record<string, string> {
  const triples: Record<string, string> = {
    background: s.background,
    foreground: s.foreground,
    card: s.card,
    "card-foreground": s.foreground,
    popover: s.card,
    "popover-foreground": s.foreground,
    primary: s.accent,
    "primary-foreground": s.accentText,
    secondary: s.secondary,
    "secondary-foreground": s.foreground,
    muted: s.secondary,
    "muted-foreground": s.muted,
    accent: mix(s.background, s.accent, s.dark ? 0.16 : 0.1),
    "accent-foreground": s.foreground,
    border: s.border,
    input: s.border,
    ring: s.accent,
    destructive: s.dark ? "#ef4444" : "#be2633",
    "destructive-foreground": "#ffffff",
  };
  const vars: Record<string, string> = {};
  for (const [name, hex] of Object.entries(triples)) vars[`--${name}`] = hslTriple(hex);
  vars["--terminal-background"] = s.background;
  vars["--ui-icon-color"] = s.icon ?? "currentColor";
  vars["--ui-icon-brightness"] = String(s.iconBrightness);
  vars["--ui-accent-color"] = s.accent;
  for (const [role, hex] of Object.entries(s.syntax)) vars[`--syntax-${role}`] = hex;
  return vars;
}
