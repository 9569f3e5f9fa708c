// The calls of one browser preview to the native side: one after another, after its event listener
// is in place; "open" the first time and "navigate" afterwards, each followed by a "layout"; a
// "layout" only when visibility or bounds changed, and while one runs only the newest measurement
// waits. A failure is shown until the next call succeeds.

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Placement {
  visible: boolean;
  bounds: Bounds;
}

export type PreviewArgs = { action: string; url?: string; visible?: boolean; bounds?: Bounds };

export const NOT_VISIBLE = "Browser panel must be visible before opening a page";

const same = (a: Placement | null, b: Placement) =>
  !!a && a.visible === b.visible && a.bounds.x === b.bounds.x && a.bounds.y === b.bounds.y && a.bounds.width === b.bounds.width && a.bounds.height === b.bounds.height;

// The element's rectangle within the window, at least 1 × 1.
export function clipToWindow(rect: { left: number; top: number; right: number; bottom: number }, width: number, height: number): Bounds {
  const x = Math.round(Math.min(Math.max(0, rect.left), Math.max(0, width - 1)));
  const y = Math.round(Math.min(Math.max(0, rect.top), Math.max(0, height - 1)));
  const right = Math.round(Math.min(width, rect.right));
  const bottom = Math.round(Math.min(height, rect.bottom));
  return { x, y, width: Math.max(1, right - x), height: Math.max(1, bottom - y) };
}

export class PreviewCalls {
  private chain: Promise<void>;
  private opened = false;
  private last: Placement | null = null;
  private laying = false;
  private waiting: Placement | null = null;
  private closed = false;

  constructor(
    ready: Promise<unknown>,
    private readonly send: (args: PreviewArgs) => Promise<unknown>,
    private readonly onError: (text: string | null) => void,
  ) {
    this.chain = ready.then(
      () => undefined,
      () => undefined,
    );
  }

  get hasOpened(): boolean {
    return this.opened;
  }

  private enqueue(args: PreviewArgs, failed?: () => void): Promise<void> {
    this.chain = this.chain.then(
      () => this.send(args).then(
        () => this.onError(null),
        (error) => {
          failed?.();
          this.onError(typeof error === "string" ? error : String(error));
        },
      ),
    );
    return this.chain;
  }

  go(url: string, at: Placement): void {
    if (!at.visible && !this.opened) {
      this.onError(NOT_VISIBLE);
      return;
    }
    const action = this.opened ? "navigate" : "open";
    this.opened = true;
    this.last = at;
    void this.enqueue({ action, url, visible: at.visible, bounds: at.bounds }, () => action === "open" && (this.opened = false));
    void this.enqueue({ action: "layout", visible: at.visible, bounds: at.bounds });
  }

  layout(at: Placement): void {
    if (!this.opened || this.closed) return;
    // While one runs, the newest measurement decides: one equal to the running call leaves nothing
    // waiting (a menu opened and closed again during the call must not hide the view after it).
    if (this.laying) {
      this.waiting = same(this.last, at) ? null : at;
      return;
    }
    if (same(this.last, at)) return;
    this.laying = true;
    this.last = at;
    void this.enqueue({ action: "layout", visible: at.visible, bounds: at.bounds }).then(() => {
      this.laying = false;
      const next = this.waiting;
      this.waiting = null;
      if (next) this.layout(next);
    });
  }

  step(action: "back" | "forward" | "reload"): void {
    void this.enqueue({ action });
  }

  close(): Promise<void> {
    this.closed = true;
    return this.enqueue({ action: "close" });
  }
}
