// The colour scheme as far as the terminals and the page frame need it: the default "quillmark"
// preset (and "white" for light systems), the colour operations, and the terminal palette.

export interface Preset {
  id: string;
  name: string;
  mode: "light" | "dark";
  background: string;
  card: string;
  foreground: string;
  muted: string;
  border: string;
  accent: string;
}

export const PRESETS: Preset[] = [
  { id: "quillmark", name: "Quillmark", mode: "dark", background: "#0a0a0a", card: "#121212", foreground: "#fafafa", muted: "#a5a5ac", border: "#262626", accent: "#d9c4a8" },
  { id: "white", name: "Pure White", mode: "light", background: "#ffffff", card: "#f8f9fb", foreground: "#18181b", muted: "#62636b", border: "#d9dce2", accent: "#3659c9" },
];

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

export interface Scheme {
  themeId: string;
  dark: boolean;
  background: string;
  card: string;
  foreground: string;
  muted: string;
  border: string;
  accent: string;
  accentText: string;
  secondary: string;
}

// The scheme of a preset with every adjustment at 100 % and no custom colours.
export function computeScheme(preset: Preset = PRESETS[0]): Scheme {
  const background = shade(preset.background, 100);
  const dark = luminance(background) < 0.35;
  const card = shade(preset.card, 100);
  const foreground = shade(mix(background, preset.foreground, 1), 100);
  const secondary = mix(background, foreground, dark ? 0.055 : 0.045);
  const baseMuted = shade(mix(background, preset.muted, 1), 100);
  let muted = baseMuted;
  for (let step = 0; step <= 0.85 + 1e-9; step += 0.05) {
    muted = mix(baseMuted, foreground, step);
    if ([background, card, secondary].every((c) => contrastRatio(muted, c) >= 4.55)) break;
  }
  const border = mix(background, preset.border, 1);
  const accent = preset.accent;
  const accentText = contrastRatio(accent, "#000000") > contrastRatio(accent, "#ffffff") ? "#000000" : "#ffffff";
  return { themeId: preset.id, dark, background, card, foreground, muted, border, accent, accentText, secondary };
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

export function applyScheme(s: Scheme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("dark", s.dark);
  root.style.colorScheme = s.dark ? "dark" : "light";
  root.dataset.theme = s.themeId;
  const vars: Record<string, string> = {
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
  for (const [name, hex] of Object.entries(vars)) root.style.setProperty(`--${name}`, hslTriple(hex));
  root.style.setProperty("--terminal-background", s.background);
}
