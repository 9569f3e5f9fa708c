// The own agent's run state per terminal session, as the window's agent event store follows it,
// stamped with the change's time for the sidebar's ages.

import { agentEvents } from "../terminal/agentChat";
import type { AgentRun } from "./terminalState";

export function agentRun(sessionId: string): { run: AgentRun; at: number } | undefined {
  const { status, startedAt, endedAt } = agentEvents.status(sessionId);
  if (status === "running") return { run: status, at: startedAt ?? 0 };
  if (status === "ended") return { run: status, at: endedAt ?? 0 };
  return undefined;
}

export const anyAgentRunning = () => agentEvents.anyRunning();

export const onAgentRuns = (listener: () => void) => agentEvents.onRunChange(listener);
