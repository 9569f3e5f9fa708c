import { describe, expect, it } from "vitest";

import { Acknowledger, ACK_STEP_BYTES, WriteBatcher } from "./flowControl";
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
  it("acknowledges parsed output in steps, one at a time, and attaches and lets go once", async () => {
    const sent: unknown[] = [];
    const answers: (() => void)[] = [];
    const flow = new Acknowledger(
      "s",
      (args) => {
        sent.push(args);
        return args.bytes ? new Promise((resolve) => answers.push(() => resolve(null))) : Promise.resolve({ ended: false });
      },
      () => undefined,
    );
    flow.parsedBytes(100);  // before the attach: nothing is counted
    expect(await flow.attach()).toBe(false);
    flow.parsedBytes(ACK_STEP_BYTES - 1);
    flow.parsedBytes(1);
    // While that one is unanswered, what is parsed goes into the next.
    flow.parsedBytes(65536);
    flow.parsedBytes(10);
    expect(sent).toHaveLength(2);
    answers.shift()!();
    await new Promise((resolve) => setTimeout(resolve));
    flow.parsedBytes(5);  // below a step, with the next one unanswered: waits
    answers.shift()!();
    await new Promise((resolve) => setTimeout(resolve));
    flow.detach();
    flow.detach();
    expect(sent).toEqual([
      { sessionId: "s", bytes: 0, attached: true },
      { sessionId: "s", bytes: ACK_STEP_BYTES },
      { sessionId: "s", bytes: 65546 },
      { sessionId: "s", bytes: 0, attached: false },
    ]);
  });
});

describe("writes into the emulator", () => {
  it("keeps one batch in flight, joins the byte chunks that wait, keeps texts in order", () => {
    const writes: { data: string | number[]; done: () => void }[] = [];
    const batcher = new WriteBatcher((data, done) =>
      writes.push({ data: typeof data === "string" ? data : [...data], done }),
    );
    const done: string[] = [];
    const bytes = (...b: number[]) => new Uint8Array(b);
    batcher.push(bytes(1), () => done.push("a"));
    batcher.push(bytes(2, 3), () => done.push("b"));
    batcher.push(bytes(4), () => done.push("c"));
    batcher.push("exited", () => done.push("d"));
    batcher.push(bytes(5), () => done.push("e"));
    expect(writes.map((w) => w.data)).toEqual([[1]]);
    writes[0].done();
    expect(writes.map((w) => w.data)).toEqual([[1], [2, 3, 4], "exited", [5]]);
    writes[1].done();
    writes[2].done();
    batcher.push(bytes(6), () => done.push("f"));
    expect(writes).toHaveLength(4);  // the batch is still in flight
    writes[3].done();
    expect(writes.map((w) => w.data)).toEqual([[1], [2, 3, 4], "exited", [5], [6]]);
    writes[4].done();
    expect(done).toEqual(["a", "b", "c", "d", "e", "f"]);
    batcher.push(bytes(7), () => undefined);  // idle again: straight through
    expect(writes).toHaveLength(6);
  });
});
