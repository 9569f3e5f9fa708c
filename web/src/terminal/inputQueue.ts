// Terminal input in order. The native side runs each write on its worker pool, so two writes in
// flight at once may reach the program in either order (typed text after its Enter). One write
// is in flight at a time; what is typed meanwhile is joined into the next write.

export class InputQueue {
  private pending = "";
  private busy = false;

  constructor(
    private readonly send: (data: string) => Promise<unknown>,
    private readonly failed: (error: unknown) => void = () => undefined,
  ) {}

  push(data: string): void {
    this.pending += data;
    if (!this.busy) void this.drain();
  }

  private async drain(): Promise<void> {
    this.busy = true;
    while (this.pending) {
      const data = this.pending;
      this.pending = "";
      try {
        await this.send(data);
      } catch (error) {
        this.failed(error);
      }
    }
    this.busy = false;
  }
}
