// How a terminal tab is shown in the sidebar and on project cards, a project's roll-up over its
// terminals, and the age of a state ("{n}s", "{n}m", "{n}h").

import type { Tab } from "../records/workspace";

export type DisplayState = "detached" | "error" | "done" | "running" | "available" | "reconnecting" | "shell";
export type AgentRun = "running" | "ended";

export function displayState(tab: Tab, agent: AgentRun | undefined): DisplayState {
  if (tab.detached) return "detached";
  if (tab.status === "error") return "error";
  if (tab.isAgent && agent === "ended") return "done";
  if (tab.isAgent && agent === "running") return "running";
  if (tab.isAgent) return "available";
  if (tab.status === "reconnecting") return "reconnecting";
  return "shell";
}

export function rollUp(states: DisplayState[]): "error" | "running" | "done" | null {
  if (states.includes("error")) return "error";
  if (states.includes("running") || states.includes("reconnecting")) return "running";
  if (states.includes("done")) return "done";
  return null;
}

export function age(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  return `${Math.floor(s / 3600)}h`;
}
