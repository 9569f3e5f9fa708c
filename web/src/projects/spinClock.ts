// One clock for every spinning emblem. A frame callback on each display refresh wakes the page
// and the program sixty times a second even when nothing is drawn, so the clock draws from a plain
// timer instead, every emblem in the same turn (one repaint for all). It stops while the document
// is hidden or the window lacks the focus and starts again when both come back.

export const SPIN_FPS = 20;
export const FRAME_MS = 1000 / SPIN_FPS;
// A frame's step never exceeds this, so a late frame or a wake-up does not jump the turn.
export const MAX_STEP_MS = Math.max(50, 2 * FRAME_MS);

export type Spinner = (now: number) => void;

export interface ClockHost {
  now(): number;
  setTimer(run: () => void, ms: number): number;
  clearTimer(id: number): void;
  awake(): boolean; // shown and focused
  onWake(run: () => void): void; // called whenever being shown or focused may have changed
}

export function spinClock(host: ClockHost) {
  const spinners = new Set<Spinner>();
  let timer = 0;
  let last = -Infinity;

  const stop = () => {
    if (timer) host.clearTimer(timer);
    timer = 0;
  };
  const run = () => {
    timer = 0;
    if (!host.awake()) return;
    last = host.now();
    for (const s of [...spinners]) s(last);
    schedule();
  };
  function schedule() {
    if (timer || !spinners.size || !host.awake()) return;
    timer = host.setTimer(run, Math.max(0, last + FRAME_MS - host.now()));
  }
  host.onWake(() => (host.awake() ? schedule() : stop()));

  return {
    // Calls `spinner` on every frame until the returned function is called.
    add(spinner: Spinner): () => void {
      spinners.add(spinner);
      schedule();
      return () => {
        spinners.delete(spinner);
        if (!spinners.size) stop();
      };
    },
  };
}

// A spinner that turns at `speed` radians per ms from `yaw`, each step capped at MAX_STEP_MS.
export function turning(yaw: number, speed: number, start: number, draw: (yaw: number) => void): Spinner {
  let last = start;
  return (now) => {
    yaw += speed * Math.min(Math.max(0, now - last), MAX_STEP_MS);
    last = now;
    draw(yaw);
  };
}

function browserHost(): ClockHost {
  const focused = () => document.hasFocus();
  return {
    now: () => performance.now(),
    setTimer: (run, ms) => window.setTimeout(run, ms),
    clearTimer: (id) => window.clearTimeout(id),
    awake: () => !document.hidden && focused(),
    onWake(run) {
      document.addEventListener("visibilitychange", run);
      window.addEventListener("focus", run);
      // Focus moving into a frame of the page blurs the window but keeps the document focused.
      window.addEventListener("blur", () => setTimeout(run, 0));
    },
  };
}

let shared: ReturnType<typeof spinClock> | null = null;

export function spinEmblem(spinner: Spinner): () => void {
  shared ??= spinClock(browserHost());
  return shared.add(spinner);
}
