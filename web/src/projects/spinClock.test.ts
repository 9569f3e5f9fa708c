import { describe, expect, it } from "vitest";

import { ClockHost, FRAME_MS, MAX_STEP_MS, spinClock, turning } from "./spinClock";

// A host with a hand-driven clock (timers run as `advance` passes their time) and being shown and
// focused as a flag.
function fakeHost() {
  let now = 0;
  let next = 1;
  let awake = true;
  let wake = () => {};
  const timers = new Map<number, { at: number; run: () => void }>();
  let timersSet = 0;
  const host: ClockHost = {
    now: () => now,
    setTimer: (run, ms) => (timersSet++, timers.set(next, { at: now + ms, run }), next++),
    clearTimer: (id) => void timers.delete(id),
    awake: () => awake,
    onWake: (run) => void (wake = run),
  };
  return {
    host,
    timersSet: () => timersSet,
    pending: () => timers.size,
    setAwake(value: boolean) {
      awake = value;
      wake();
    },
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].sort((x, y) => x[1].at - y[1].at).find(([, t]) => t.at <= end);
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].run();
      }
      now = end;
    },
  };
}

describe("spin clock", () => {
  it("draws every spinner together at the frame rate, waking for nothing between", () => {
    const f = fakeHost();
    const clock = spinClock(f.host);
    const a: number[] = [];
    const b: number[] = [];
    clock.add((now) => a.push(now));
    clock.add((now) => b.push(now));
    f.advance(2000);
    expect(a).toEqual(b);
    expect(a.length).toBe(2000 / FRAME_MS + 1); // the first at once
    expect(a[1] - a[0]).toBe(FRAME_MS);
    expect(f.timersSet()).toBe(a.length + 1);
  });

  it("asks for no frame while hidden or unfocused and resumes on waking", () => {
    const f = fakeHost();
    const clock = spinClock(f.host);
    const frames: number[] = [];
    clock.add((now) => frames.push(now));
    f.advance(200);
    f.setAwake(false);
    const asleep = frames.length;
    f.advance(5000);
    expect(frames.length).toBe(asleep);
    expect(f.pending()).toBe(0);
    f.setAwake(true);
    f.advance(200);
    expect(frames.length).toBeGreaterThan(asleep + 1);
  });

  it("stops its timer when the last spinner leaves", () => {
    const f = fakeHost();
    const clock = spinClock(f.host);
    const remove = clock.add(() => {});
    f.advance(100);
    remove();
    expect(f.pending()).toBe(0);
  });

  it("turns at the speed given, a late frame's step capped", () => {
    const yaws: number[] = [];
    const spin = turning(1, 0.001, 0, (y) => yaws.push(y));
    spin(50);
    spin(10050); // woken after a long sleep
    expect(yaws[0]).toBeCloseTo(1.05);
    expect(yaws[1]).toBeCloseTo(1.05 + MAX_STEP_MS * 0.001);
  });
});
