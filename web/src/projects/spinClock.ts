// One clock for every spinning emblem. A frame callback on each display refresh wakes the page
// and the program sixty times a second even when nothing is drawn, so the clock runs on a plain
// timer instead, every emblem due in the same turn (one repaint for all). Each emblem says when its
// picture next changes and the clock sleeps until the first of those, never waking more often
// than the frame rate: a frame whose picture would not change costs nothing. It stops while the
// document is hidden or the window lacks the focus and starts again when both come back.

export const SPIN_FPS = 20;
export const FRAME_MS = 1000 / SPIN_FPS;
// A frame's step never exceeds this, so a late frame or a wake-up does not jump the turn.
export const MAX_STEP_MS = Math.max(50, 2 * FRAME_MS);

// Called with the time of a frame; returns the time it next needs one.
export type Spinner = (now: number) => number;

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
  let last = -Infinity; // the last frame
  let next = -Infinity; // the first time a spinner needs a frame

  const stop = () => {
    if (timer) host.clearTimer(timer);
    timer = 0;
  };
  const run = () => {
    timer = 0;
    if (!host.awake()) return;
    last = host.now();
    next = Infinity;
    for (const s of [...spinners]) next = Math.min(next, s(last));
    schedule();
  };
  function schedule() {
    if (timer || !spinners.size || !host.awake()) return;
    timer = host.setTimer(run, Math.max(0, Math.max(next, last + FRAME_MS) - host.now()));
  }
  host.onWake(() => (host.awake() ? schedule() : stop()));

  return {
    // Calls `spinner` whenever it asked for a frame (and at once) until the returned function is called.
    add(spinner: Spinner): () => void {
      spinners.add(spinner);
      next = -Infinity;
      stop();
      schedule();
      return () => {
        spinners.delete(spinner);
        if (!spinners.size) stop();
      };
    },
  };
}

// A spinner that turns at `speed` radians per ms, started at `start`, for a picture drawn every
// `step` radians of the turn: it shows picture floor(turned / step) and asks for a frame only when
// the next one is due. The frames it skips would each have stepped the frame time, so only the
// lateness of the frame it asked for is capped, as a late frame's step is at the full frame rate.
export function turning(speed: number, step: number, start: number, show: (picture: number) => void): Spinner {
  let turned = 0;
  let last = start;
  let shown = 0;
  let due = start + step / speed;
  return (now) => {
    if (now < due) return due;
    turned += speed * Math.min(now - last, due - last + MAX_STEP_MS - FRAME_MS);
    last = now;
    // The margin keeps rounding from showing the old picture again at the time the next was due.
    const picture = Math.floor(turned / step + 1e-9);
    if (picture !== shown) show((shown = picture));
    due = now + ((picture + 1) * step - turned) / speed;
    return due;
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
