// The pane's side of terminal flow control. The native side stops reading a terminal while too much
// of its output is unacknowledged; the pane acknowledges output once the emulator has parsed it
// (its write callback), in steps, through `pty_ack`. Without acknowledgements a flood outruns the
// parser: the web process grows without bound and xterm.js discards data and throws.

import { concatBytes } from "./protocol";

// One acknowledgement per few thousand bytes keeps the command rate low at full speed while the
// native side's low watermark (far above this step) is always reached.
export const ACK_STEP_BYTES = 8192;

export type AckFn = (args: { sessionId: string; bytes: number; attached?: boolean }) => Promise<{ ended?: boolean } | null>;

export class Acknowledger {
  private parsed = 0;
  private attached = false;
  private sending = false;

  constructor(
    private readonly sessionId: string,
    private readonly ack: AckFn,
    private readonly failed: (error: unknown) => void,
  ) {}

  // The pane shows the terminal from now on; answers whether its output has already ended.
  async attach(): Promise<boolean> {
    this.attached = true;
    this.parsed = 0;
    const answer = await this.ack({ sessionId: this.sessionId, bytes: 0, attached: true });
    return answer?.ended === true;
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

type Write = (data: Uint8Array | string, done: () => void) => void;

// Writes into the emulator, at most one batch in flight. The emulator draws a frame between
// writes, and where the page paints on the processor a frame costs far more than parsing a large
// block; so what arrives while a batch is parsed goes in afterwards as one write (adjacent byte
// chunks joined, texts kept in their place). A flood then parses in blocks as large as the
// unacknowledged window, while a lone keystroke's echo still goes in at once.
export class WriteBatcher {
  private waiting: { data: Uint8Array | string; done: () => void }[] = [];
  private busy = false;

  constructor(private readonly write: Write) {}

  push(data: Uint8Array | string, done: () => void): void {
    this.waiting.push({ data, done });
    if (!this.busy) this.flush();
  }

  private flush(): void {
    const batch = this.waiting.splice(0);
    if (!batch.length) {
      this.busy = false;
      return;
    }
    this.busy = true;
    for (let i = 0; i < batch.length; ) {
      let end = i + 1;
      while (end < batch.length && typeof batch[i].data !== "string" && typeof batch[end].data !== "string") end++;
      const run = batch.slice(i, end);
      const data = run.length === 1 ? run[0].data : concatBytes(run.map((w) => w.data as Uint8Array));
      const last = end === batch.length;
      this.write(data, () => {
        for (const w of run) w.done();
        if (last) this.flush();
      });
      i = end;
    }
  }
}
