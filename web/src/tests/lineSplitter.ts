// Terminal text into lines: a state machine over characters. Escape sequences are dropped; cursor
// positioning ("H", "f") and the end of synchronized output end the current line; backspace takes
// back a character; lines longer than 16,384 characters are cut. Blank lines are not passed on.

import { LINE_CHARS } from "./runs";

const PARAM_CHARS = 32;

type Mode = "text" | "escape" | "csi" | "osc" | "oscEscape";

export class LineSplitter {
  private mode: Mode = "text";
  private line = "";
  private params = "";

  constructor(private readonly receive: (line: string) => void) {}

  push(text: string): void {
    for (const ch of text) {
      switch (this.mode) {
        case "text":
          this.text(ch);
          break;
        case "escape":
          this.mode = ch === "[" ? "csi" : ch === "]" ? "osc" : "text";
          this.params = "";
          break;
        case "csi":
          if (ch >= "@" && ch <= "~") {
            this.mode = "text";
            this.control(ch);
          } else {
            this.params = (this.params + ch).slice(-PARAM_CHARS);
          }
          break;
        case "osc":
          if (ch === "\x07") this.mode = "text";
          else if (ch === "\x1b") this.mode = "oscEscape";
          break;
        case "oscEscape":
          this.mode = ch === "\\" ? "text" : "osc";
          break;
      }
    }
  }

  // The end of the output: a line still open is passed on.
  flush(): void {
    this.end();
  }

  private text(ch: string): void {
    if (ch === "\n" || ch === "\r") this.end();
    else if (ch === "\b") this.line = this.line.slice(0, this.line.length - (/[\udc00-\udfff]$/.test(this.line) ? 2 : 1));
    else if (ch === "\x1b") this.mode = "escape";
    else if (ch === "\t" || ch >= " ") {
      this.line += ch;
      if (this.line.length > LINE_CHARS) this.end();
    }
  }

  private control(final: string): void {
    if (final === "H" || final === "f" || (final === "l" && this.params === "?2026")) this.end();
  }

  private end(): void {
    const line = this.line;
    this.line = "";
    if (line.trim()) this.receive(line);
  }
}
