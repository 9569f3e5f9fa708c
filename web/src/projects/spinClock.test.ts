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

// A spinner asking for a frame every `every` ms, recording when it was called.
function every(ms: number, calls: number[]) {
  let due = -Infinity;
  return (now: number) => {
    calls.push(now);
    if (now >= due) due = now + ms;
    return due;
  };
}

describe("spin clock", () => {
  it("wakes when the first spinner is due, calls every spinner in that turn, and never above the frame rate", () => {
    const f = fakeHost();
    const clock = spinClock(f.host);
    const slow: number[] = [];
    const fast: number[] = [];
    clock.add(every(300, slow));
    clock.add(every(10, fast)); // asks for more than the frame rate allows
    f.advance(1000);
    expect(fast).toEqual(slow);
    expect(fast.slice(0, 4)).toEqual([0, FRAME_MS, 2 * FRAME_MS, 3 * FRAME_MS]);
    expect(fast.length).toBe(1000 / FRAME_MS + 1);
  });

  it("sleeps until a picture is due: one wake per frame asked for, none between", () => {
    const f = fakeHost();
    const clock = spinClock(f.host);
    const calls: number[] = [];
    clock.add(every(300, calls));
    f.advance(2000);
    expect(calls).toEqual([0, 300, 600, 900, 1200, 1500, 1800]);
    expect(f.timersSet()).toBe(calls.length + 1);
  });

  it("asks for no frame while hidden or unfocused and resumes on waking", () => {
    const f = fakeHost();
    const clock = spinClock(f.host);
    const frames: number[] = [];
    clock.add(every(FRAME_MS, frames));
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
    const remove = clock.add(() => Infinity);
    f.advance(100);
    remove();
    expect(f.pending()).toBe(0);
  });

  it("gives a spinner added while the clock sleeps its first frame at once", () => {
    const f = fakeHost();
    const clock = spinClock(f.host);
    clock.add(every(5000, []));
    f.advance(1000);
    const calls: number[] = [];
    clock.add(every(300, calls));
    f.advance(400);
    expect(calls).toEqual([1000, 1300]);
  });
});

describe("turning", () => {
  const STEP = 0.05;
  const SPEED = 0.001; // one picture every 50 ms

  it("shows each picture once, in order, at the speed given, waking once per picture", () => {
    const f = fakeHost();
    const clock = spinClock(f.host);
    const shown: [number, number][] = [];
    clock.add(turning(SPEED, 3 * STEP, 0, (picture) => shown.push([picture, f.host.now()])));
    f.advance(3010);
    expect(shown.map(([p]) => p)).toEqual(Array.from({ length: 20 }, (_, i) => i + 1));
    shown.forEach(([p, at]) => expect(at).toBeCloseTo((p * 3 * STEP) / SPEED));
    expect(f.timersSet()).toBe(shown.length + 2); // the first call at once and the one pending
  });

  it("caps the step of a late frame at the frame rate's limit and keeps turning from there", () => {
    const shown: number[] = [];
    const spin = turning(SPEED, STEP, 0, (p) => shown.push(p));
    expect(spin(20)).toBeCloseTo(50); // not due: nothing shown, the time it is due
    // Woken long after: the turn steps MAX_STEP_MS (two pictures) and goes on from the wake-up.
    expect(spin(10_050)).toBeCloseTo(10_050 + 150 - MAX_STEP_MS);
    expect(shown).toEqual([MAX_STEP_MS / 50]);
    expect(spin(10_100)).toBeCloseTo(10_150);
    expect(shown).toEqual([MAX_STEP_MS / 50, MAX_STEP_MS / 50 + 1]);
  });

  it("turns at the speed given when the pictures come slower than the frame rate", () => {
    const shown: number[] = [];
    const step = 0.2; // a picture every 200 ms, four frame times
    const spin = turning(SPEED, step, 0, (p) => shown.push(p));
    let due = spin(0);
    for (let i = 0; i < 50; i++) due = spin(due + 3); // each frame a little late
    expect(shown).toEqual(Array.from({ length: 50 }, (_, i) => i + 1));
    expect(due).toBeCloseTo(51 * 200, 5); // the lateness is not lost: the turn keeps time
  });
});
