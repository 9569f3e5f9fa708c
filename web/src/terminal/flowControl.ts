// The pane's side of terminal flow control. The native side stops reading a terminal while too much
// of its output is unacknowledged; the pane acknowledges output once the emulator has parsed it
// (its write callback), in steps, through `pty_ack`. Without acknowledgements a flood outruns the
// parser: the web process grows without bound and xterm.js discards data and throws.

// One acknowledgement per few thousand bytes keeps the command rate low at full speed while the
// native side's low watermark (far above this step) is always reached.
export const ACK_STEP_BYTES = 8192;

export type AckFn = (args: { sessionId: string; bytes: number; attached?: boolean }) => Promise<{ ended?: boolean } | null>;

export class Acknowledger {
  private parsed = 0;
  private attached = false;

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
    if (this.parsed < ACK_STEP_BYTES) return;
    const step = this.parsed;
    this.parsed = 0;
    this.ack({ sessionId: this.sessionId, bytes: step }).catch(this.failed);
  }

  // The pane lets go: the terminal streams under the plain back-pressure bound again.
  detach(): void {
    if (!this.attached) return;
    this.attached = false;
    this.parsed = 0;
    this.ack({ sessionId: this.sessionId, bytes: 0, attached: false }).catch(this.failed);
  }
}
