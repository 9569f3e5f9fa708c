// The saved form of the workspace: what the main window stores under SAVED_KEY, how a stored form
// is checked as a whole before it is used, and the state restored from it.

import { diskPath } from "../files/reuse";
import { isValidLayout, normalizeToTabs } from "./grid";
import { firstOf, settle } from "./reducer";
import { groupOf, isTerminal, type DetachedLayout, type Grid, type Group, type Tab, type WorkspaceState } from "../records/workspace";

export { SAVED_KEY } from "./savedKey";

const KEPT_ENV = ["TERM", "MSYS", "LANG", "HOME"];

// What the main window stores. Clean file tabs with a path keep no text: it is read again from
// the file on restore, so an unchanged large file cannot bloat (or fail) the saved workspace.
// Placeholders keep theirs, so a binary file is never read back as text.
export function toSavedForm(state: WorkspaceState): { version: 1; state: WorkspaceState } {
  const dropped = new Set(state.tabs.filter((t) => t.kind === "tests" || t.kind === "plugin" || t.kind === "app").map((t) => t.id));
  let activeTabId = state.activeTabId;
  if (activeTabId && dropped.has(activeTabId)) {
    const pane = state.tabs.find((t) => t.id === activeTabId)!;
    activeTabId = pane.testSourceTabId ?? pane.pluginSourceTabId ?? pane.appSourceTabId ?? null;
  }
  const tabs = state.tabs
    .filter((t) => !dropped.has(t.id))
    .map((t) => {
      const out: Tab = { ...t };
      if (out.shellEnv) {
        const env = Object.fromEntries(Object.entries(out.shellEnv).filter(([k]) => KEPT_ENV.includes(k)));
        if (t.isAgent || !Object.keys(env).length) delete out.shellEnv;
        else out.shellEnv = env;
      }
      if (out.imageSrc !== undefined && !(t.isImage && !t.path)) delete out.imageSrc;
      if (out.binarySrc !== undefined && (t.path || t.document)) delete out.binarySrc;
      delete out.documentTicket;
      if (t.kind === "file" && diskPath(t) && !t.isDirty && !t.placeholder) delete out.content;
      return out;
    });
  const keep = (id: string) => !dropped.has(id);
  const savedLayouts: Record<string, Grid | null> = {};
  for (const [id, g] of Object.entries(state.savedLayouts)) savedLayouts[id] = normalizeToTabs(g, keep);
  return {
    version: 1,
    state: {
      ...state,
      tabs,
      activeTabId,
      layout: normalizeToTabs(state.layout, keep),
      savedLayouts,
      parkedLayouts: (state.parkedLayouts ?? []).map((g) => normalizeToTabs(g, keep)).filter((g): g is Grid => !!g),
    },
  };
}

// The unsaved text a tab's saved form carries (its content, a pasted picture or file).
const KEPT_TEXT = ["content", "imageSrc", "binarySrc"] as const;
const keptMark = (tab: Tab) => `,"keptText":true${tab.keptGeneration === undefined ? "" : `,"keptGeneration":${tab.keptGeneration}`}`;
const keptChars = (tab: Tab) => KEPT_TEXT.reduce((n, field) => n + (tab[field]?.length ?? 0), 0);

// The saved form as text of at most `limit` characters (the store refuses longer values). When the
// whole form is longer, the kept texts of the largest tabs are left out, largest first, until it
// fits: one huge unsaved file must not stop every other tab from being kept. An unsaved text left
// out is marked `keptText` and kept in a file of its own (`apart`: their ids), with the generation
// `keep` answers for its text (given when the form is stored); any other tab left out comes back
// from its file (or empty) after a restart (`leftOut`: their ids).
export function savedFormText(
  state: WorkspaceState,
  limit: number,
  keep?: (id: string, text: string) => number,
): { text: string; leftOut: string[]; apart: string[] } {
  const form = toSavedForm(state);
  const largest = form.state.tabs.filter((t) => keptChars(t) > 0).sort((a, b) => keptChars(b) - keptChars(a));
  const leftOut: string[] = [];
  const apart: string[] = [];
  let left = 0;
  const leave = (tab: Tab) => {
    const unsavedText = tab.kind === "file" && !!tab.isDirty && tab.content !== undefined;
    if (unsavedText && keep) tab.keptGeneration = keep(tab.id, tab.content!);
    for (const field of KEPT_TEXT) delete tab[field];
    left++;
    if (unsavedText) {
      tab.keptText = true;
      apart.push(tab.id);
      return;
    }
    delete tab.isDirty;
    leftOut.push(tab.id);
  };
  // Texts that cannot fit even without their escapes go before anything is serialised (JSON text
  // of a 20 MB tab takes seconds).
  let kept = largest.reduce((n, t) => n + keptChars(t), 0);
  while (kept > limit && left < largest.length) {
    const tab = largest[left];
    kept -= keptChars(tab);
    leave(tab);
  }
  let text = JSON.stringify(form);
  // Escapes may still make it too long. Each removal takes away at least the text's own JSON, so
  // `length` never falls below the form's real length.
  let length = text.length;
  for (const tab of largest.slice(left)) {
    if (length <= limit) break;
    for (const field of KEPT_TEXT) length -= tab[field] === undefined ? 0 : JSON.stringify(tab[field]).length;
    leave(tab);
    if (tab.keptText) length += keptMark(tab).length;
  }
  if (length !== text.length) text = JSON.stringify(form);
  return { text, leftOut, apart };
}

// Why the page refuses a stored form, in the words the native start check uses for the same rules
// (it mends such a value from a kept copy before the page reads it).
export const REFUSALS = {
  notJson: "the stored workspace is not valid JSON",
  notInForm: "the stored workspace is not in its form",
  badGrid: "a split grid of the stored workspace is not valid",
  sharedId: "two tabs of the stored workspace share an id",
  sharedSession: "two tabs of the stored workspace share a terminal session",
} as const;

export type SavedFormReading = { state: WorkspaceState } | { refusal: string };

// The stored state, or why the whole saved form is ignored: any check that fails refuses all of it.
export function readSavedForm(text: string): SavedFormReading {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { refusal: REFUSALS.notJson };
  }
  const refused = (refusal: string) => ({ refusal });
  const saved = value as { version?: unknown; state?: unknown } | null;
  if (!saved || saved.version !== 1 || !saved.state || typeof saved.state !== "object") return refused(REFUSALS.notInForm);
  const s = saved.state as Record<string, unknown>;
  const groups = s.groups;
  if (!Array.isArray(groups) || !groups.length) return refused(REFUSALS.notInForm);
  if (!groups.every((g) => g && typeof g.id === "string" && typeof g.name === "string")) return refused(REFUSALS.notInForm);
  if (!groups.some((g) => g.id === s.activeGroupId)) return refused(REFUSALS.notInForm);
  if (!isValidLayout(s.layout)) return refused(REFUSALS.badGrid);
  const savedLayouts = (s.savedLayouts ?? {}) as Record<string, unknown>;
  if (typeof savedLayouts !== "object" || !Object.values(savedLayouts).every(isValidLayout)) return refused(REFUSALS.badGrid);
  const parked = s.parkedLayouts ?? [];
  if (!Array.isArray(parked) || !parked.every((g) => isValidLayout(g))) return refused(REFUSALS.badGrid);
  const detached = (s.detachedLayouts ?? {}) as Record<string, unknown>;
  if (typeof detached !== "object" || !Object.values(detached).every((d) => d && isValidLayout((d as DetachedLayout).layout)))
    return refused(REFUSALS.badGrid);
  const tabs = s.tabs;
  if (!Array.isArray(tabs)) return refused(REFUSALS.notInForm);
  if (!tabs.every((t) => t && typeof t.id === "string" && typeof t.sessionId === "string" && typeof t.title === "string"))
    return refused(REFUSALS.notInForm);
  if (new Set(tabs.map((t) => t.id)).size !== tabs.length) return refused(REFUSALS.sharedId);
  if (new Set(tabs.map((t) => t.sessionId)).size !== tabs.length) return refused(REFUSALS.sharedSession);
  return {
    state: {
      tabs: tabs as Tab[],
      layout: (s.layout as Grid | null) ?? null,
      activeTabId: typeof s.activeTabId === "string" ? s.activeTabId : null,
      groups: groups as Group[],
      activeGroupId: s.activeGroupId as string,
      savedLayouts: savedLayouts as Record<string, Grid | null>,
      parkedLayouts: parked.filter((g) => g) as Grid[],
      detachedLayouts: detached as Record<string, DetachedLayout>,
    },
  };
}

// The stored state, or null when there is none or the page refuses it.
export function parseSavedForm(text: string | null): WorkspaceState | null {
  if (!text) return null;
  const reading = readSavedForm(text);
  return "state" in reading ? reading.state : null;
}

// Restored tabs are inline again; grids that detached windows held become parked grids.
export function restoredState(saved: WorkspaceState, now: number): WorkspaceState {
  const tabs: Tab[] = saved.tabs.map((t) => {
    const tab: Tab = { ...t, openedAt: typeof t.openedAt === "number" ? t.openedAt : now, detached: false, status: "running" };
    delete tab.detachedWindowLabel;
    if (!isTerminal(tab)) tab.status = "idle";
    return tab;
  });
  let activeTabId = saved.activeTabId;
  const parked = [...(saved.parkedLayouts ?? [])];
  const activeInGroup = () => {
    const t = tabs.find((x) => x.id === activeTabId);
    return !!t && groupOf(t) === saved.activeGroupId;
  };
  for (const [label, window] of Object.entries(saved.detachedLayouts)) {
    const members = new Set(saved.tabs.filter((t) => t.detachedWindowLabel === label).map((t) => t.id));
    if (!members.size) continue;
    const grid = normalizeToTabs(window.layout, (id) => members.has(id));
    if (grid) parked.push(grid);
    if (!activeInGroup() && window.activeTabId && members.has(window.activeTabId)) activeTabId = window.activeTabId;
  }
  const state: WorkspaceState = { ...saved, tabs, activeTabId, parkedLayouts: parked, detachedLayouts: {} };
  if (!activeInGroup()) state.activeTabId = firstOf(state, state.activeGroupId, state.layout);
  return settle(state, null);
}
