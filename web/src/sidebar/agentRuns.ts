// The own agent's run state per terminal session, from "agent-event": "agent_start" makes a
// session running, "agent_end" makes it ended. Each change is stamped for the sidebar's ages.

import { listen } from "../native";
import type { AgentRun } from "./terminalState";

const runs = new Map<string, { run: AgentRun; at: number }>();
const listeners = new Set<() => void>();

export const agentRun = (sessionId: string) => runs.get(sessionId);
export const anyAgentRunning = () => [...runs.values()].some((r) => r.run === "running");

export function onAgentRuns(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function followAgentRuns(): Promise<unknown> {
  return listen<{ type?: string; session_id?: string }>("agent-event", (e) => {
    const { type, session_id: session } = e.payload ?? {};
    if (!session || (type !== "agent_start" && type !== "agent_end")) return;
    runs.set(session, { run: type === "agent_start" ? "running" : "ended", at: Date.now() });
    for (const l of [...listeners]) l();
  });
}
