import type { Terminal } from "@xterm/xterm";
import { describe, expect, it, vi } from "vitest";

import {
  Acknowledger,
  ACK_STEP_BYTES,
  DRAW_AT_ONCE_MS,
  type EmulatorSink,
  FLOOD_BATCH_BYTES,
  FLOOD_END_MS,
  FLOOD_FRAME_MS,
  WriteBatcher,
} from "./flowControl";
import { initialHealth, nextHealth, statusOf, type HealthEvent, type PaneHealth } from "./health";
import { skipEmptySelectionRedraws } from "./renderInternals";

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

// An emulator that records writes, follows synchronized output as it is written, and parses a
// write when the test says so.
function fakeEmulator() {
  const writes: { data: string | number[]; done: () => void }[] = [];
  const frames: (() => void)[] = [];
  const state = { held: false, drawnNow: 0 };
  const sink: EmulatorSink = {
    write: (data, done) => {
      if (data === "\x1b[?2026h") state.held = true;
      if (data === "\x1b[?2026l") state.held = false;
      writes.push({ data: typeof data === "string" ? data : [...data], done });
    },
    synchronized: () => state.held,
    afterFrame: (then) => frames.push(then),
    drawNow: () => state.drawnNow++,
  };
  return { writes, frames, state, sink };
}

describe("writes into the emulator", () => {
  const bytes = (...b: number[]) => new Uint8Array(b);

  it("keeps one batch in flight, joins the byte chunks that wait, keeps texts in order, draws at once", () => {
    const { writes, state, sink } = fakeEmulator();
    let clock = 0;
    const batcher = new WriteBatcher(sink, () => clock);
    const done: string[] = [];
    batcher.push(bytes(1), () => done.push("a"));
    batcher.push(bytes(2, 3), () => done.push("b"));
    batcher.push(bytes(4), () => done.push("c"));
    batcher.push("exited", () => done.push("d"));
    batcher.push(bytes(5), () => done.push("e"));
    expect(writes.map((w) => w.data)).toEqual([[1]]);
    writes[0].done();
    expect(state.drawnNow).toBe(1);
    expect(writes.map((w) => w.data)).toEqual([[1], [2, 3, 4], "exited", [5]]);
    writes[1].done();
    writes[2].done();
    batcher.push(bytes(6), () => done.push("f"));
    expect(writes).toHaveLength(4);  // the batch is still in flight
    writes[3].done();
    expect(state.drawnNow).toBe(1);  // within a display frame of the last: the next frame draws it
    expect(writes.map((w) => w.data)).toEqual([[1], [2, 3, 4], "exited", [5], [6]]);
    clock += DRAW_AT_ONCE_MS;
    writes[4].done();
    expect(state.drawnNow).toBe(2);
    expect(done).toEqual(["a", "b", "c", "d", "e", "f"]);
    batcher.push(bytes(7), () => undefined);  // idle again: straight through
    expect(writes).toHaveLength(6);
  });

  it("holds frames during a flood, draws one every so often and one at its end, then draws at once again", () => {
    vi.useFakeTimers();
    try {
      const { writes, frames, state, sink } = fakeEmulator();
      let clock = 0;
      const batcher = new WriteBatcher(sink, () => clock);
      const flood = () => new Uint8Array(FLOOD_BATCH_BYTES);
      batcher.push(flood(), () => undefined);
      expect(writes.map((w) => (typeof w.data === "string" ? w.data : w.data.length))).toEqual(["\x1b[?2026h", FLOOD_BATCH_BYTES]);
      // Within the frame interval the hold stays; past it the frame is drawn and no hold starts
      // before it is on screen.
      batcher.push(flood(), () => undefined);
      writes[1].done();
      expect(state.held).toBe(true);
      batcher.push(flood(), () => undefined);
      clock += FLOOD_FRAME_MS;
      writes[2].done();
      expect(state.held).toBe(false);
      expect(writes.at(-2)?.data).toBe("\x1b[?2026l");
      writes.at(-2)!.done();
      expect(writes.at(-1)?.data).toHaveLength(FLOOD_BATCH_BYTES);  // written unheld
      batcher.push(flood(), () => undefined);
      frames.shift()!();
      writes.at(-1)!.done();
      expect(writes.at(-2)?.data).toBe("\x1b[?2026h");  // the frame is out: held again
      expect(state.drawnNow).toBe(0);  // a flood's batch is never drawn at once
      // The emulator may end a hold itself: the next flood batch holds again.
      state.held = false;
      batcher.push(flood(), () => undefined);
      writes.at(-1)!.done();
      expect(writes.at(-2)?.data).toBe("\x1b[?2026h");
      // Nothing more arrives: the flood's end is drawn, and small output is drawn at once again.
      writes.at(-1)!.done();
      expect(state.held).toBe(true);
      vi.advanceTimersByTime(FLOOD_END_MS);
      expect(state.held).toBe(false);
      expect(state.drawnNow).toBe(0);
      writes.at(-1)!.done();
      frames.shift()!();
      clock += FLOOD_FRAME_MS;
      batcher.push(bytes(1), () => undefined);
      writes.at(-1)!.done();
      expect(state.drawnNow).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("leaves a hold the program made alone", () => {
    const { writes, state, sink } = fakeEmulator();
    state.held = true;
    const batcher = new WriteBatcher(sink, () => 0);
    batcher.push(new Uint8Array(FLOOD_BATCH_BYTES), () => undefined);
    writes[0].done();
    expect(writes.map((w) => typeof w.data)).toEqual(["object"]);
    expect(state).toEqual({ held: true, drawnNow: 0 });
  });
});

describe("selection redraws", () => {
  // The emulator's render service as far as the skip reaches it: it records the selection it shows.
  function renderService() {
    const service = {
      _selectionState: { start: undefined as unknown, end: undefined as unknown },
      redraws: 0,
      handleSelectionChanged(start: unknown, end: unknown) {
        this._selectionState.start = start;
        this._selectionState.end = end;
        this.redraws++;
      },
    };
    skipEmptySelectionRedraws({ _core: { _renderService: service } } as unknown as Terminal);
    return service;
  }

  it("redraws only when a selection is shown or goes, not for no selection after none", () => {
    const service = renderService();
    const steps: [unknown, unknown, number][] = [
      [undefined, undefined, 0],
      [undefined, undefined, 0],
      [[0, 1], [5, 1], 1],
      [[0, 1], [6, 1], 2],
      [undefined, undefined, 3],
      [undefined, undefined, 3],
    ];
    for (const [start, end, redraws] of steps) {
      service.handleSelectionChanged(start, end);
      expect(service.redraws).toBe(redraws);
    }
  });

  it("leaves an emulator without the internals alone", () => {
    expect(() => skipEmptySelectionRedraws({} as Terminal)).not.toThrow();
  });
});
