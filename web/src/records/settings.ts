// The page's client of the settings file "quillmark.json" (JSON with comments), as far as the
// shell, workspace and terminals read it: a mirror in browser storage so settings apply before
// the file is read, the reload on "config-changed", and the one-time seeded creation of a missing
// file by the main window. Loads run one after another on one promise chain.

import { parse, type ParseError } from "jsonc-parser";

import { invoke, listen } from "../native";
import { errorText } from "../app/invokeCapture";
import { readItem, readJson, writeItem } from "./storage";

export const MIRROR_KEY = "quillmark.config.mirror.v1";
export const MIGRATED_KEY = "quillmark.config.migrated.v1";
export const SYNTAX_ERROR = "quillmark.json has a syntax error; fix it to change settings here.";
const HEADER =
  "// Quillmark settings. Add to, hide or change what Quillmark detects.\n" +
  "// Permissions are granted only in Quillmark's dialogs, never here.\n";

export type Settings = Record<string, unknown>;

const isObject = (v: unknown): v is Settings => !!v && typeof v === "object" && !Array.isArray(v);

export function parseSettings(text: string): Settings | null {
  const errors: ParseError[] = [];
  const value = parse(text.replace(/^\uFEFF/, ""), errors, { allowTrailingComma: true, disallowComments: false });
  return errors.length || !isObject(value) ? null : value;
}

export function newSettingsText(seed: Settings): string {
  return HEADER + JSON.stringify({ $schema: "./quillmark.schema.json", ...seed }, null, 2) + "\n";
}

// Older browser-stored preferences seed a new file once.
export function seedFromOlderPreferences(): Settings {
  if (readItem(MIGRATED_KEY) !== null) return {};
  writeItem(MIGRATED_KEY, "1");
  const seed: Settings = {};
  const prefs = readJson("terminal-preferences");
  if (isObject(prefs)) {
    const terminal: Settings = {};
    if (prefs.clipboard === "windows" || prefs.clipboard === "ctrl-shift") terminal.clipboard = prefs.clipboard;
    if (typeof prefs.scrollback === "number") terminal.scrollback = clampScrollback(prefs.scrollback);
    if (Object.keys(terminal).length) seed.terminal = terminal;
    if (isObject(prefs.defaultShell)) seed.shells = { default: prefs.defaultShell };
    if (Array.isArray(prefs.launchProfiles) && prefs.launchProfiles.length) seed.launchProfiles = prefs.launchProfiles;
  }
  const choices = readJson("quillmark.document-providers.choices.v1");
  if (isObject(choices) && Object.keys(choices).length) seed.documents = { openWith: choices };
  return seed;
}

export function clampScrollback(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(100_000, Math.max(100, Math.round(value))) : 3000;
}

let mirror: Settings = (() => {
  const stored = readJson(MIRROR_KEY);
  return isObject(stored) ? stored : {};
})();
let error = "";
let chain: Promise<unknown> = Promise.resolve();
const listeners = new Set<() => void>();

export const settings = () => mirror;
export const settingsError = () => error;

export function onSettings(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const tell = () => {
  for (const listener of [...listeners]) listener();
};

async function loadNow(seed: Settings | null): Promise<void> {
  const answer = await invoke<{ path: string; text: string | null }>("config_read");
  let text = answer?.text ?? null;
  if (text === null) {
    if (!seed) return;
    text = newSettingsText(seed);
    await invoke("config_write", { text });
  }
  const parsed = parseSettings(text);
  if (!parsed) {
    error = SYNTAX_ERROR;
    tell();
    return;
  }
  error = "";
  if (JSON.stringify(parsed) !== JSON.stringify(mirror)) {
    mirror = parsed;
    writeItem(MIRROR_KEY, JSON.stringify(parsed));
  }
  tell();
}

export function loadSettings(seed: Settings | null): Promise<void> {
  const run = chain.then(() => loadNow(seed));
  chain = run.catch(() => undefined);
  return run;
}

// `createMissing`: this window may create a missing file (seeded once from older preferences).
export async function startSettings(createMissing: boolean): Promise<void> {
  try {
    await listen("config-changed", () => {
      loadSettings(null).catch((e) => {
        error = `quillmark.json could not be read: ${errorText(e)}`;
        tell();
      });
    });
  } catch (e) {
    console.warn("[settings] could not follow quillmark.json", e);
  }
  try {
    await loadSettings(createMissing ? seedFromOlderPreferences() : null);
  } catch (e) {
    console.warn("[settings] Could not load quillmark.json", e);
  }
}

// Derived terminal preferences.
export function terminalSettings(s: Settings = mirror): { clipboard: "windows" | "ctrl-shift"; scrollback: number } {
  const t = isObject(s.terminal) ? s.terminal : {};
  return { clipboard: t.clipboard === "ctrl-shift" ? "ctrl-shift" : "windows", scrollback: clampScrollback(t.scrollback) };
}

export const keepRunning = (s: Settings = mirror) => !(isObject(s.app) && s.app.keepRunning === false);
