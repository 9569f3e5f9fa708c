// The pane's side of terminal flow control. The native side stops reading a terminal while too much
// of its output is unacknowledged; the pane acknowledges output once the emulator has parsed it
// (its write callback), in steps, through `pty_ack`. Without acknowledgements a flood outruns the
// parser: the web process grows without bound and xterm.js discards data and throws.

import { concatBytes } from "./protocol";

// One acknowledgement per few thousand bytes keeps the command rate low at full speed while the
// native side's low watermark (far above this step) is always reached.
export const ACK_STEP_BYTES = 8192;

export type AckFn = (args: { sessionId: string; bytes: number; attached?: boolean }) => Promise<{ ended?: boolean; running?: boolean } | null>;

export class Acknowledger {
  private parsed = 0;
  private attached = false;
  private sending = false;

  constructor(
    private readonly sessionId: string,
    private readonly ack: AckFn,
    private readonly failed: (error: unknown) => void,
  ) {}

  // The pane shows the terminal from now on; answers whether its output has already ended, and
  // "running" when a process of the terminal still ran after it ended.
  async attach(): Promise<boolean | "running"> {
    this.attached = true;
    this.parsed = 0;
    const answer = await this.ack({ sessionId: this.sessionId, bytes: 0, attached: true });
    if (answer?.ended !== true) return false;
    return answer.running === true ? "running" : true;
  }

  // `bytes` of output were parsed (or dropped as already shown).
  parsedBytes(bytes: number): void {
    if (!this.attached) return;
    this.parsed += bytes;
    if (!this.sending) this.send();
  }

  // One acknowledgement in flight: the command's round trip grows long while the page is busy, and
  // what is parsed meanwhile goes in the next one.
  private send(): void {
    if (!this.attached || this.parsed < ACK_STEP_BYTES) return;
    const step = this.parsed;
    this.parsed = 0;
    this.sending = true;
    this.ack({ sessionId: this.sessionId, bytes: step })
      .catch(this.failed)
      .finally(() => {
        this.sending = false;
        this.send();
      });
  }

  // The pane lets go: the terminal streams under the plain back-pressure bound again.
  detach(): void {
    if (!this.attached) return;
    this.attached = false;
    this.parsed = 0;
    this.ack({ sessionId: this.sessionId, bytes: 0, attached: false }).catch(this.failed);
  }
}

// What the batcher needs of the emulator.
export interface EmulatorSink {
  write(data: Uint8Array | string, done: () => void): void;
  // whether the emulator holds its frames (synchronized output) after what it has parsed so far
  synchronized(): boolean;
  // runs `then` after the next frame is drawn
  afterFrame(then: () => void): void;
  // draws what changed now instead of at the next animation frame
  drawNow(): void;
}

// Synchronized output, as a program may ask for it: the emulator holds its frames until the end.
const HOLD_FRAMES = "\x1b[?2026h";
const DRAW_FRAMES = "\x1b[?2026l";
// A batch this large is part of a flood: a keystroke's echo or a full-screen redraw is far smaller.
export const FLOOD_BATCH_BYTES = 65536;
// During a flood a frame at most this often: enough to see it move.
export const FLOOD_FRAME_MS = 500;
// A flood has ended when nothing more arrives for this long.
export const FLOOD_END_MS = 100;
// Output is drawn at once at most this often (a display frame); more often it waits for the next.
export const DRAW_AT_ONCE_MS = 16;

// Writes into the emulator, at most one batch in flight. The emulator draws a frame after each
// slice it parses, and where the page paints on the processor a frame costs more than parsing a
// megabyte; so what arrives while a batch is parsed goes in afterwards as one write (adjacent byte
// chunks joined, texts kept in their place: the emulator yields to the page between writes, and a
// flood of short lines parses several times slower in pieces), and while a flood lasts the
// emulator's frames are held and drawn at most every FLOOD_FRAME_MS and once at its end. Other
// output (a keystroke's echo) goes in at once and is drawn at once, not a display frame later.
// Frames a program holds itself are left alone.
export class WriteBatcher {
  private waiting: { data: Uint8Array | string; done: () => void }[] = [];
  private busy = false;
  private holding = false;
  private heldAt = 0;
  // after drawing a held frame: no new hold until the frame is on screen
  private drawing = false;
  private ending: ReturnType<typeof setTimeout> | undefined;
  private drawnAt = -Infinity;

  constructor(
    private readonly sink: EmulatorSink,
    private readonly now: () => number = () => performance.now(),
  ) {}

  push(data: Uint8Array | string, done: () => void): void {
    this.waiting.push({ data, done });
    if (!this.busy) this.flush();
  }

  private flush(): void {
    const batch = this.waiting.splice(0);
    if (!batch.length) {
      this.busy = false;
      if (this.holding) this.ending = setTimeout(() => this.draw(), FLOOD_END_MS);
      return;
    }
    this.busy = true;
    clearTimeout(this.ending);
    // A hold is (re)started unless one is on: the emulator also ends a hold by itself after a while.
    const flood = byteSize(batch) >= FLOOD_BATCH_BYTES;
    if (flood && !this.drawing && !this.sink.synchronized()) {
      this.sink.write(HOLD_FRAMES, () => undefined);
      if (!this.holding) this.heldAt = this.now();
      this.holding = true;
    }
    for (let i = 0; i < batch.length; ) {
      let end = i + 1;
      while (end < batch.length && typeof batch[i].data !== "string" && typeof batch[end].data !== "string") end++;
      const run = batch.slice(i, end);
      const data = run.length === 1 ? run[0].data : concatBytes(run.map((w) => w.data as Uint8Array));
      const last = end === batch.length;
      this.sink.write(data, () => {
        for (const w of run) w.done();
        if (last) this.written(flood);
      });
      i = end;
    }
  }

  private written(flood: boolean): void {
    const now = this.now();
    if (this.holding) {
      if (now - this.heldAt >= FLOOD_FRAME_MS) this.draw();
    } else if (!flood && now - this.drawnAt >= DRAW_AT_ONCE_MS && !this.sink.synchronized()) {
      this.drawnAt = now;
      this.sink.drawNow();
    }
    this.flush();
  }

  // Ends the hold, unless the output ended it already (its own synchronized frame, or the
  // emulator's time limit on a hold).
  private draw(): void {
    this.holding = false;
    if (!this.sink.synchronized()) return;
    this.drawing = true;
    this.sink.write(DRAW_FRAMES, () =>
      this.sink.afterFrame(() => {
        this.drawing = false;
      }),
    );
  }
}

const byteSize = (batch: { data: Uint8Array | string }[]) =>
  batch.reduce((n, w) => n + (typeof w.data === "string" ? 0 : w.data.length), 0);
