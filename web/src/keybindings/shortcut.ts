// Shortcut texts ("Ctrl+Shift+T"): reading a key press, validity, reserved combinations and the
// shown form. Modifiers always come in the order Ctrl, Alt, Shift.

const NAMED_KEYS = new Set([
  "Tab", "Enter", "Space", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
  "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown",
]);
const SYMBOLS = new Set([",", ".", ";", "/", "\\", "=", "'", "[", "]", "`", "-"]);
const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/;

export const RESERVED = new Set([
  "Alt+F4", "Alt+Tab", "Alt+Shift+Tab", "Ctrl+Alt+Delete", "Ctrl+C", "Ctrl+V", "Ctrl+X", "Ctrl+A", "Ctrl+Z",
  "Ctrl+Y", "Ctrl+Shift+Z", "Ctrl+Shift+C", "Ctrl+Shift+V", "Ctrl+Insert",
]);

// With Shift held, a shifted symbol stands for the key that makes it.
const UNSHIFTED: Record<string, string> = {
  "|": "\\", "?": "/", ":": ";", '"': "'", "{": "[", "}": "]", "<": ",", ">": ".", "~": "`",
  "!": "1", "@": "2", "#": "3", $: "4", "%": "5", "^": "6", "&": "7", "*": "8", "(": "9", ")": "0",
};

export interface Parsed {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  key: string;
}

const isBaseKey = (key: string) =>
  /^[A-Z0-9]$/.test(key) || SYMBOLS.has(key) || NAMED_KEYS.has(key) || FUNCTION_KEY.test(key);

export function format({ ctrl, alt, shift, key }: Parsed): string {
  return [ctrl && "Ctrl", alt && "Alt", shift && "Shift", key].filter(Boolean).join("+");
}

// The parts of a shortcut text in canonical form, or null when it is not valid. Shift before = and
// - is dropped; reserved combinations are never valid.
export function parseShortcut(text: string): Parsed | null {
  if (typeof text !== "string" || !text) return null;
  // "Ctrl++" would split badly; "+" is never a key of its own here (it reads as "=").
  const parts = text.split("+");
  const key = parts.pop() ?? "";
  const seen = new Set<string>();
  for (const m of parts) {
    if ((m !== "Ctrl" && m !== "Alt" && m !== "Shift") || seen.has(m)) return null;
    seen.add(m);
  }
  const normalKey = key.length === 1 ? key.toUpperCase() : key;
  if (!isBaseKey(normalKey)) return null;
  const parsed: Parsed = {
    ctrl: seen.has("Ctrl"),
    alt: seen.has("Alt"),
    shift: seen.has("Shift") && normalKey !== "=" && normalKey !== "-",
    key: normalKey,
  };
  if (!parsed.ctrl && !parsed.alt && !FUNCTION_KEY.test(normalKey)) return null;
  if (RESERVED.has(format(parsed))) return null;
  return parsed;
}

export function normalizeShortcut(text: string): string | null {
  const parsed = parseShortcut(text);
  return parsed ? format(parsed) : null;
}

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
  getModifierState?(name: string): boolean;
}

// The shortcut a key press stands for, or null (composition, AltGr, bare modifiers, invalid).
export function readKeyPress(e: KeyPress): string | null {
  if (e.isComposing || e.key === "Process" || e.key === "Dead") return null;
  if (e.getModifierState?.("AltGraph")) return null;
  let key = e.key;
  let shift = e.shiftKey;
  if (key === " " || key === "Spacebar") key = "Space";
  else if (key === "+") {
    key = "=";
    shift = false;
  } else if (key === "_") {
    key = "-";
    shift = false;
  } else if (shift && UNSHIFTED[key]) key = UNSHIFTED[key];
  if (key.length === 1) key = key.toUpperCase();
  if (!isBaseKey(key)) return null;
  return normalizeShortcut(format({ ctrl: e.ctrlKey || e.metaKey, alt: e.altKey, shift, key }));
}

const SHOWN: Record<string, string> = { "=": "+", ArrowLeft: "←", ArrowRight: "→", PageUp: "PgUp", PageDown: "PgDn" };

export function displayShortcut(text: string | null): string {
  if (!text) return "";
  const parts = text.split("+");
  const key = parts.pop() ?? "";
  return [...parts, SHOWN[key] ?? key].join("+");
}

// A tooltip naming its action's shortcut, "New terminal (Ctrl+Shift+T)"; the bare label while the
// action has none, so a disabled binding never leaves empty brackets.
export function withShortcut(label: string, shortcut: string | null): string {
  const keys = displayShortcut(shortcut);
  return keys ? `${label} (${keys})` : label;
}
