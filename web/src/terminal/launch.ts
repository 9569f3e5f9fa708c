// The launch entries: shells and agent command-line tools as detected, adjusted by the settings
// file, and the profiles that start a tool (directly or inside a host shell).

import { DEFAULT_SHELL } from "./protocol";

export interface Shell {
  name: string;
  path: string;
  args: string[];
  env?: Record<string, string>;
  isDefault: boolean;
}

export interface AgentCli {
  id: string;
  name: string;
  program: string;
  args: string[];
}

export interface LaunchProfile {
  id: string;
  name: string;
  program: string;
  args: string[];
  shell: { path: string; args: string[] } | null;
}

const isText = (v: unknown): v is string => typeof v === "string";
const texts = (v: unknown) => (Array.isArray(v) ? v.filter(isText) : []);
const textMap = (v: unknown): Record<string, string> | undefined => {
  if (!v || typeof v !== "object" || Array.isArray(v)) return undefined;
  return Object.fromEntries(Object.entries(v).filter(([, value]) => isText(value))) as Record<string, string>;
};
const lowerList = (v: unknown) => texts(v).map((s) => s.toLowerCase());

// A path with a drive letter compares with "/" separators, case-insensitively.
function pathIdentity(path: string): string {
  return /^[a-zA-Z]:/.test(path) ? path.replace(/\\/g, "/").toLowerCase() : path;
}
export const sameShell = (a: { path: string; args: string[] }, b: { path: string; args: string[] }) =>
  pathIdentity(a.path) === pathIdentity(b.path) && JSON.stringify(a.args) === JSON.stringify(b.args);

export function shellsShown(detected: Shell[], settings: Record<string, unknown>): Shell[] {
  const section = (settings.shells ?? {}) as Record<string, unknown>;
  const hidden = lowerList(section.hide);
  const shown = detected.filter((s) => !hidden.includes(s.name.toLowerCase()));
  const added = Array.isArray(section.add) ? section.add : [];
  for (const entry of added) {
    if (!entry || typeof entry !== "object") continue;
    const e = entry as Record<string, unknown>;
    if (!isText(e.name) || !isText(e.path) || !e.path.trim()) continue;
    const shell: Shell = { name: e.name, path: e.path, args: texts(e.args), isDefault: false };
    const env = textMap(e.env);
    if (env) shell.env = env;
    shown.push(shell);
  }
  return shown;
}

export function defaultShell(shown: Shell[], settings: Record<string, unknown>): Shell | null {
  const value = ((settings.shells ?? {}) as Record<string, unknown>).default;
  if (isText(value)) return shown.find((s) => s.name.toLowerCase() === value.toLowerCase()) ?? null;
  if (value && typeof value === "object") {
    const v = value as Record<string, unknown>;
    if (isText(v.path) && v.path.trim()) {
      return { name: isText(v.name) ? v.name : v.path, path: v.path, args: texts(v.args), env: textMap(v.env), isDefault: true };
    }
  }
  return null;
}

// The shell a plain new terminal opens: the default shell of the settings, else the detected
// default (the user's login shell, which also hosts agent tools), else the platform's.
export function openedShell(shown: Shell[], preferred: Shell | null): Shell | typeof DEFAULT_SHELL {
  return preferred ?? shown.find((s) => s.isDefault) ?? DEFAULT_SHELL;
}

// The listed shell that a plain new terminal (the "newTerminalInPane" shortcut, an entry without a
// shell) really opens. It alone carries the "default" mark and the shortcut; a default that is not
// in the list marks none, since marking another shell would promise one the shortcut does not open.
export function shortcutShell(shown: Shell[], preferred: Shell | null): Shell | null {
  const opened = openedShell(shown, preferred);
  return shown.find((s) => sameShell(s, opened)) ?? null;
}

// A saved default shell that the list no longer holds: it stays the default, with a hint.
export function savedShellMissing(shown: Shell[], settings: Record<string, unknown>): boolean {
  const value = ((settings.shells ?? {}) as Record<string, unknown>).default;
  const saved = defaultShell(shown, settings);
  if (isText(value)) return value !== "" && !saved;
  return !!saved && !shown.some((s) => sameShell(s, saved));
}

// The native side answers detected tools as {id, name, program}: no "args" means none.
export type DetectedCli = Omit<AgentCli, "args"> & { args?: unknown };

export function toolsShown(detected: DetectedCli[], settings: Record<string, unknown>): AgentCli[] {
  const section = (settings.agentClis ?? {}) as Record<string, unknown>;
  const hidden = lowerList(section.hide);
  const shown = detected
    .filter((t) => !hidden.includes(t.name.toLowerCase()) && !hidden.includes(t.id.toLowerCase()))
    .map((t) => ({ ...t, args: texts(t.args) }));
  for (const entry of Array.isArray(section.add) ? section.add : []) {
    if (!entry || typeof entry !== "object") continue;
    const e = entry as Record<string, unknown>;
    if (!isText(e.name) || !isText(e.program) || !e.program.trim()) continue;
    shown.push({
      id: isText(e.id) && e.id ? e.id : `custom-${e.name.toLowerCase()}`,
      name: e.name,
      program: e.program,
      args: texts(e.args),
    });
  }
  return shown;
}

export function isHostShell(path: string): boolean {
  const base = (path.split(/[\\/]/).pop() ?? "").toLowerCase().replace(/\.exe$/, "");
  return ["powershell", "pwsh", "bash", "zsh", "sh"].includes(base);
}

// The host a tool runs in: the default shell if it can host, else the detected default host, else
// the first host, else none (the tool runs directly).
export function hostFor(shown: Shell[], preferred: Shell | null): { path: string; args: string[] } | null {
  const pick = (preferred && isHostShell(preferred.path) ? preferred : null) ??
    shown.find((s) => s.isDefault && isHostShell(s.path)) ??
    shown.find((s) => isHostShell(s.path));
  return pick ? { path: pick.path, args: pick.args } : null;
}

export function toolProfile(tool: AgentCli, host: { path: string; args: string[] } | null): LaunchProfile {
  return { id: tool.id, name: tool.name, program: tool.program, args: tool.args, shell: host };
}

const stripProgramExtension = (program: string) => {
  const base = program.split(/[\\/]/).pop() ?? program;
  return base.replace(/\.(exe|cmd|ps1|bat)$/i, "");
};

// A tool requested by name: its id, name or program file name (without the program's extension).
export function matchTool(tools: AgentCli[], requested: string): AgentCli | null {
  const name = requested.toLowerCase();
  return (
    tools.find(
      (t) => t.id.toLowerCase() === name || t.name.toLowerCase() === name || stripProgramExtension(t.program).toLowerCase() === name,
    ) ?? null
  );
}

export const noToolText = (name: string) =>
  `No installed agent CLI is called "${name}". Install it, or add it under "agentClis" in quillmark.json.`;
export const PROJECT_CHANGED = "Project changed during launch. Retry in the intended project.";
