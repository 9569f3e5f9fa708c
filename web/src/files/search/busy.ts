// A busy indicator that shows only after 150 ms of waiting and then stays at least 800 ms, so quick
// work never flashes it and slow work never flickers it.

export const SHOW_AFTER_MS = 150;
export const SHOW_AT_LEAST_MS = 800;

export interface Timers {
  now(): number;
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export class BusyGate {
  private shown = false;
  private shownAt = 0;
  private timer: unknown = null;

  constructor(
    private readonly timers: Timers,
    private readonly onChange: (shown: boolean) => void,
  ) {}

  get visible(): boolean {
    return this.shown;
  }

  set(busy: boolean): void {
    this.cancel();
    if (busy && !this.shown) this.later(SHOW_AFTER_MS, true);
    else if (!busy && this.shown) this.later(this.shownAt + SHOW_AT_LEAST_MS - this.timers.now(), false);
  }

  dispose(): void {
    this.cancel();
  }

  private later(ms: number, shown: boolean): void {
    const flip = () => {
      this.timer = null;
      this.shown = shown;
      if (shown) this.shownAt = this.timers.now();
      this.onChange(shown);
    };
    if (ms <= 0) flip();
    else this.timer = this.timers.set(flip, ms);
  }

  private cancel(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}
