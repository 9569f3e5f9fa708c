// The relay events between the main window and its detached terminal windows: what each payload
// must hold to be used, and the main window's side (taking members back, following reports).

import { destroyWindow, invoke, listen, type UnlistenFn } from "../native";
import { isValidGrid } from "./grid";
import type { DetachedMember } from "../shared/windowKind";
import type { DetachedReport, WorkspaceStore } from "./store";
import type { Grid } from "../records/workspace";

export const REATTACH_EVENT = "terminal-reattach";
export const DETACHED_STATE_EVENT = "terminal-detached-state";

const text = (v: unknown): v is string => typeof v === "string" && v.length > 0;

// The members that carry what a tab needs (id, session id, title); anything else is dropped.
export function parseMembers(value: unknown): DetachedMember[] {
  if (!Array.isArray(value)) return [];
  const out: DetachedMember[] = [];
  for (const item of value) {
    if (!item || typeof item !== "object") continue;
    const m = item as Record<string, unknown>;
    if (!text(m.id) || !text(m.sessionId) || typeof m.title !== "string") continue;
    const member: DetachedMember = { id: m.id, sessionId: m.sessionId, title: m.title };
    if (typeof m.openedAt === "number" && Number.isFinite(m.openedAt)) member.openedAt = m.openedAt;
    if (text(m.shellPath)) member.shellPath = m.shellPath;
    if (Array.isArray(m.shellArgs) && m.shellArgs.every((a) => typeof a === "string")) member.shellArgs = m.shellArgs as string[];
    if (m.shellEnv && typeof m.shellEnv === "object" && Object.values(m.shellEnv).every((v) => typeof v === "string")) {
      member.shellEnv = m.shellEnv as Record<string, string>;
    }
    if (text(m.cwd)) member.cwd = m.cwd;
    if (m.isAgent === true) member.isAgent = true;
    if (text(m.profile)) member.profile = m.profile;
    out.push(member);
  }
  return out;
}

export const parseLayout = (value: unknown): Grid | null => (isValidGrid(value) ? value : null);

export function parseReport(value: unknown): DetachedReport | null {
  if (!value || typeof value !== "object") return null;
  const p = value as Record<string, unknown>;
  if (!text(p.windowLabel) || !p.windowLabel.startsWith("detached-")) return null;
  return {
    windowLabel: p.windowLabel,
    members: parseMembers(p.members),
    layout: parseLayout(p.layout),
    activeTabId: text(p.activeTabId) ? p.activeTabId : null,
  };
}

// Sends a relay event to the main window (target "main") or to every window (target null).
export const relay = (event: string, payload: unknown, target: "main" | null) => invoke("emit_terminal_event", { event, payload, target });

// The main window takes members back on "terminal-reattach" (and closes their window, then
// `onBack` shows the returned tabs) and keeps its record of each detached window current on
// "terminal-detached-state".
export async function followDetachedWindows(store: WorkspaceStore, onBack: () => void = () => undefined): Promise<UnlistenFn> {
  const stopReattach = await listen<unknown>(REATTACH_EVENT, ({ payload }) => {
    const report = parseReport(payload);
    if (!report || !report.members.length) return;
    store.reattach(report.members, report.layout, report.windowLabel);
    void destroyWindow(report.windowLabel).catch((error) => console.warn("[detached] could not close the window", error));
    onBack();
  });
  const stopState = await listen<unknown>(DETACHED_STATE_EVENT, ({ payload }) => {
    const report = parseReport(payload);
    if (report) store.detachedState(report);
  });
  return () => {
    stopReattach();
    stopState();
  };
}
