import { describe, expect, it } from "vitest";

import { Acknowledger, ACK_STEP_BYTES } from "./flowControl";
import { initialHealth, nextHealth, statusOf, type HealthEvent, type PaneHealth } from "./health";

const run = (...events: HealthEvent["type"][]): PaneHealth =>
  events.reduce<PaneHealth>((h, type) => nextHealth(h, { type } as HealthEvent), initialHealth);

describe("pane health", () => {
  it.each<[string, HealthEvent["type"][], PaneHealth["phase"], string | null]>([
    ["an attach that completes runs", ["attached"], "running", "running"],
    ["a failed attach is settled: no reconnect, the tab stays in error", ["attachFailed", "healthCheck", "healthCheck"], "failed", "error"],
    ["a quiet pane reconnects", ["healthCheck"], "reconnecting", "reconnecting"],
    ["output during a reconnect counts as running", ["healthCheck", "output"], "reconnecting", "running"],
    ["past the limit the pane is stuck", ["healthCheck", "healthCheck", "healthCheck", "healthCheck"], "stuck", "error"],
    ["a program that printed and exited goes idle", ["output", "attached", "exit"], "exited", "idle"],
    ["a program that exits at once without output is an error", ["attached", "exit"], "exited", "error"],
    ["an exit before the attach completed is kept", ["output", "exit", "attached"], "exited", "idle"],
    ["an own agent's exit resets the attempts", ["healthCheck", "agentExit"], "reconnecting", "reconnecting"],
    ["nothing moves a disposed pane", ["dispose", "attached", "exit"], "disposed", null],
  ])("%s", (_name, events, phase, status) => {
    const h = run(...events);
    expect(h.phase).toBe(phase);
    expect(statusOf(h)).toBe(status);
  });

  it("counts attempts and resets them on an own agent's exit", () => {
    expect(run("healthCheck", "healthCheck")).toEqual({ phase: "reconnecting", attempts: 2, output: false });
    expect(run("healthCheck", "healthCheck", "agentExit")).toEqual({ phase: "reconnecting", attempts: 0, output: false });
  });
});

describe("flow control", () => {
  it("acknowledges parsed output in steps, and attaches and lets go once", async () => {
    const sent: unknown[] = [];
    const flow = new Acknowledger("s", async (args) => (sent.push(args), { ended: false }), () => undefined);
    flow.parsedBytes(100);  // before the attach: nothing is counted
    expect(await flow.attach()).toBe(false);
    flow.parsedBytes(ACK_STEP_BYTES - 1);
    flow.parsedBytes(1);
    flow.parsedBytes(65536);
    flow.parsedBytes(10);
    flow.detach();
    flow.detach();
    expect(sent).toEqual([
      { sessionId: "s", bytes: 0, attached: true },
      { sessionId: "s", bytes: ACK_STEP_BYTES },
      { sessionId: "s", bytes: 65536 },
      { sessionId: "s", bytes: 0, attached: false },
    ]);
  });
});
