// The page's client of the settings file "quillmark.json" (JSON with comments): a mirror in
// browser storage so settings apply before the file is read, the reload on "config-changed", the
// one-time seeded creation of a missing file by the main window, and edits that keep the user's
// comments and layout. Loads and writes run one after another on one promise chain; a write
// changes the mirror at once and the file after every earlier load and write.

import type { ParseError } from "jsonc-parser";
// Reading needs only the parser; the editor, with the formatter and its caches, loads on the first write.
import { parse } from "jsonc-parser/lib/esm/impl/parser.js";

import { errorText, invoke, listen } from "../native";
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
let syntaxError = false;
let path = "";
let writesInFlight = 0;
let chain: Promise<unknown> = Promise.resolve();
const listeners = new Set<() => void>();

export const settings = () => mirror;
export const settingsError = () => error;
export const settingsPath = () => path;

export function onSettings(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const tell = () => {
  for (const listener of [...listeners]) listener();
};

async function loadNow(seed: Settings | null): Promise<void> {
  const answer = await invoke<{ path: string; text: string | null }>("config_read");
  if (typeof answer?.path === "string") path = answer.path;
  let text = answer?.text ?? null;
  if (text === null) {
    if (!seed) return;
    text = newSettingsText(seed);
    await invoke("config_write", { text });
  }
  const parsed = parseSettings(text);
  if (!parsed) {
    syntaxError = true;
    error = SYNTAX_ERROR;
    tell();
    return;
  }
  syntaxError = false;
  error = "";
  if (!writesInFlight && JSON.stringify(parsed) !== JSON.stringify(mirror)) setMirror(parsed);
  tell();
}

function setMirror(next: Settings): void {
  mirror = next;
  writeItem(MIRROR_KEY, JSON.stringify(next));
}

function enqueue<T>(work: () => Promise<T>): Promise<T> {
  const run = chain.then(work);
  chain = run.catch(() => undefined);
  return run;
}

// The settings object with the value at `keys` replaced (undefined deletes the last key).
export function withValue(s: Settings, keys: string[], value: unknown): Settings {
  const [key, ...rest] = keys;
  const out: Settings = { ...s };
  if (!rest.length) {
    if (value === undefined) delete out[key];
    else out[key] = value;
    return out;
  }
  out[key] = withValue(isObject(s[key]) ? s[key] : {}, rest, value);
  return out;
}

let editor: Promise<typeof import("jsonc-parser")> | null = null;

// The file text with one value changed; comments, order and layout of the rest stay. Null when a
// deletion has nothing to delete.
export async function editedText(text: string, keys: string[], value: unknown): Promise<string | null> {
  const { applyEdits, modify } = await (editor ??= import("jsonc-parser"));
  let edits;
  try {
    edits = modify(text, keys, value, { formattingOptions: { insertSpaces: true, tabSize: 2, eol: "\n" } });
  } catch (e) {
    if (value === undefined) return null;
    throw e;
  }
  if (!edits.length && value === undefined) return null;
  return applyEdits(text, edits);
}

const newFileText = () => newSettingsText({});

// Writes one value (undefined deletes it). Fails with the error text the Settings file block shows.
export function writeSetting(keys: string[], value: unknown): Promise<void> {
  if (syntaxError) {
    error = SYNTAX_ERROR;
    tell();
    return Promise.reject(new Error(SYNTAX_ERROR));
  }
  setMirror(withValue(mirror, keys, value));
  tell();
  writesInFlight++;
  return enqueue(async () => {
    try {
      const answer = await invoke<{ path: string; text: string | null }>("config_read");
      if (typeof answer?.path === "string") path = answer.path;
      const text = (answer?.text ?? newFileText()).replace(/^\uFEFF/, "");
      if (!parseSettings(text)) {
        syntaxError = true;
        throw new Error(SYNTAX_ERROR);
      }
      const next = await editedText(text, keys, value);
      if (next === null) return;
      await invoke("config_write", { text: next });
      error = "";
    } catch (e) {
      error = syntaxError ? SYNTAX_ERROR : `quillmark.json could not be saved: ${errorText(e)}`;
      tell();
      throw new Error(error);
    } finally {
      writesInFlight--;
    }
  });
}

export function loadSettings(seed: Settings | null): Promise<void> {
  return enqueue(() => loadNow(seed));
}

// `createMissing`: this window may create a missing file (seeded once from older preferences).
export async function startSettings(createMissing: boolean): Promise<void> {
  // The listener is asked for before the file is read, and neither waits for the other: the read
  // arrives after the listener, so no change between them is missed.
  const following = listen("config-changed", () => {
    loadSettings(null).catch((e) => {
      error = `quillmark.json could not be read: ${errorText(e)}`;
      tell();
    });
  }).catch((e) => console.warn("[settings] could not follow quillmark.json", e));
  const loading = loadSettings(createMissing ? seedFromOlderPreferences() : null).catch((e) =>
    console.warn("[settings] Could not load quillmark.json", e),
  );
  await Promise.all([following, loading]);
}

// Derived terminal preferences.
export function terminalSettings(s: Settings = mirror): { clipboard: "windows" | "ctrl-shift"; scrollback: number } {
  const t = isObject(s.terminal) ? s.terminal : {};
  return { clipboard: t.clipboard === "ctrl-shift" ? "ctrl-shift" : "windows", scrollback: clampScrollback(t.scrollback) };
}

export const keepRunning = (s: Settings = mirror) => !(isObject(s.app) && s.app.keepRunning === false);

// Background mode: on is stored by removing the key.
export const writeKeepRunning = (on: boolean) => writeSetting(["app", "keepRunning"], on ? undefined : false);

export interface ShellSetting {
  name: string;
  path: string;
  args: string[];
  env?: Record<string, string>;
}

export interface TerminalPreferences {
  defaultShell: ShellSetting | null;
  launchProfiles: unknown[];
  clipboard: "windows" | "ctrl-shift";
  scrollback: number;
}

export const DEFAULT_TERMINAL_PREFERENCES: TerminalPreferences = {
  defaultShell: null,
  launchProfiles: [],
  clipboard: "windows",
  scrollback: 3000,
};

// Writes the terminal preferences that differ from the current ones; each key on its own.
export async function writeTerminalPreferences(change: Partial<TerminalPreferences>): Promise<void> {
  const now = terminalSettings();
  const shells = isObject(mirror.shells) ? mirror.shells : {};
  const writes: Array<Promise<void>> = [];
  if ("defaultShell" in change && JSON.stringify(change.defaultShell ?? undefined) !== JSON.stringify(shells.default)) {
    const shell = change.defaultShell;
    writes.push(writeSetting(["shells", "default"], shell ? { name: shell.name, path: shell.path, args: shell.args, env: shell.env ?? {} } : undefined));
  }
  if (change.launchProfiles && JSON.stringify(change.launchProfiles) !== JSON.stringify(mirror.launchProfiles ?? []))
    writes.push(writeSetting(["launchProfiles"], change.launchProfiles));
  if (change.clipboard && change.clipboard !== now.clipboard) writes.push(writeSetting(["terminal", "clipboard"], change.clipboard));
  if (change.scrollback !== undefined && clampScrollback(change.scrollback) !== now.scrollback)
    writes.push(writeSetting(["terminal", "scrollback"], clampScrollback(change.scrollback)));
  const results = await Promise.allSettled(writes);
  const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
  if (failed) {
    console.warn("[settings] quillmark.json", failed.reason);
    throw failed.reason;
  }
}

export const resetTerminalPreferences = () => writeTerminalPreferences(DEFAULT_TERMINAL_PREFERENCES);

// For tests: a fresh client state.
export function resetSettingsClient(next: Settings = {}): void {
  mirror = next;
  error = "";
  syntaxError = false;
  path = "";
}
