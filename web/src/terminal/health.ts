// The session health of one terminal pane: a state, the events that move it, and the tab status
// each state reports. Pure, so the rules are tested without an emulator.
//
//   attaching   --attached-->      running      the attach completed; "running"
//   attaching   --attachFailed-->  failed       settled: no reconnect; "error" (the tab's ↻ restarts it)
//   attaching   --healthCheck-->   reconnecting the tab restarts after the back-off unless output arrives;
//                                  stuck instead once the attempts pass RECONNECT_LIMIT
//   reconnecting --attached-->     running
//   running     --exit-->          exited       "idle" when output was seen, else "error" (a click restarts)
//   attaching, reconnecting --exit--> exited    an exit that arrived before the attach completed
//   any         --dispose-->       disposed     nothing more is written or reported
// `output` marks any state but failed, stuck and disposed: output was shown (live, replayed or
// kept aside during the attach). Own-agent tabs never become exited: their program ends after each
// answer; an exit there resets the attempts instead (see `agentExit`).

import { RECONNECT_LIMIT } from "./protocol";
import type { TabStatus } from "../records/workspace";

export type PaneHealth =
  | { phase: "attaching"; attempts: number; output: boolean }
  | { phase: "reconnecting"; attempts: number; output: boolean }
  | { phase: "running"; output: boolean }
  | { phase: "exited"; output: boolean }
  | { phase: "failed" }
  | { phase: "stuck" }
  | { phase: "disposed" };

export type HealthEvent =
  | { type: "output" }
  | { type: "attached" }
  | { type: "attachFailed" }
  | { type: "healthCheck" }
  | { type: "exit" }
  | { type: "agentExit" }
  | { type: "dispose" };

export const initialHealth: PaneHealth = { phase: "attaching", attempts: 0, output: false };

export const sawOutput = (h: PaneHealth) => "output" in h && h.output;
// Whether the pane still waits for its attach (the health check and the agent's wait act only then).
export const unsettled = (h: PaneHealth) => h.phase === "attaching" || h.phase === "reconnecting";
// Input reaches the program only while it may be running.
export const accepting = (h: PaneHealth) => h.phase === "attaching" || h.phase === "reconnecting" || h.phase === "running";

export function nextHealth(h: PaneHealth, event: HealthEvent): PaneHealth {
  if (h.phase === "disposed") return h;
  switch (event.type) {
    case "dispose":
      return { phase: "disposed" };
    case "output":
      return "output" in h ? { ...h, output: true } : h;
    case "attached":
      return unsettled(h) ? { phase: "running", output: sawOutput(h) } : h;
    case "attachFailed":
      return unsettled(h) ? { phase: "failed" } : h;
    case "healthCheck": {
      if (!unsettled(h) || sawOutput(h)) return h;
      const attempts = (h as { attempts: number }).attempts + 1;
      return attempts > RECONNECT_LIMIT ? { phase: "stuck" } : { phase: "reconnecting", attempts, output: false };
    }
    case "exit":
      return unsettled(h) || h.phase === "running" ? { phase: "exited", output: sawOutput(h) } : h;
    case "agentExit":
      return unsettled(h) ? { ...h, attempts: 0 } as PaneHealth : h;
  }
}

// The status the tab shows for a state; null leaves the tab's status as it is.
export function statusOf(h: PaneHealth): TabStatus | null {
  switch (h.phase) {
    case "attaching":
      return h.output ? "running" : null;
    case "running":
      return "running";
    case "reconnecting":
      return h.output ? "running" : "reconnecting";
    case "exited":
      return h.output ? "idle" : "error";
    case "failed":
    case "stuck":
      return "error";
    default:
      return null;
  }
}
