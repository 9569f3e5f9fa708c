// The pane's side of the terminal protocol that needs no emulator: decoding output, reading the
// replay answer, keeping each byte on screen once across a re-attach, reconnect timing and the
// texts the pane writes into the terminal.

export const DEFAULT_SHELL = { path: "/bin/bash", args: ["-l"] };
export const RECONNECT_LIMIT = 3;
export const HEALTH_CHECK_MS = 8_000;
export const AGENT_EXIT_WAIT_MS = 15_000;
export const HISTORY_CHARS = 262_144;

// The engine's own decoder where it has one: three times faster than the loop, which counts in a flood.
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

export function decodeBase64(text: string): Uint8Array {
  if (nativeFromBase64) return nativeFromBase64.call(Uint8Array, text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function concatBytes(parts: Uint8Array[]): Uint8Array {
  const total = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export interface Replay {
  bytes: Uint8Array;
  historical: boolean;
  size: { cols: number; rows: number } | null;
}

const dimension = (v: unknown) => Number.isInteger(v) && (v as number) >= 1 && (v as number) <= 65_535;

// A text answer is historical output; an object answer is historical only when flagged, and only
// then its size counts.
export function parseReplay(answer: unknown): Replay | null {
  if (typeof answer === "string") return answer ? { bytes: decodeBase64(answer), historical: true, size: null } : null;
  if (!answer || typeof answer !== "object") return null;
  const a = answer as { data?: unknown; historical?: unknown; size?: { cols?: unknown; rows?: unknown } | null };
  if (typeof a.data !== "string") return null;
  const historical = a.historical === true;
  const size =
    historical && a.size && dimension(a.size.cols) && dimension(a.size.rows)
      ? { cols: a.size.cols as number, rows: a.size.rows as number }
      : null;
  return { bytes: decodeBase64(a.data), historical, size };
}

export function endsWith(whole: Uint8Array, tail: Uint8Array): boolean {
  if (tail.length > whole.length) return false;
  const offset = whole.length - tail.length;
  for (let i = 0; i < tail.length; i++) if (whole[offset + i] !== tail[i]) return false;
  return true;
}

// Output that arrived while the replay was fetched is already part of the replay when the replay
// ends with exactly those bytes; otherwise it follows the replay.
export function asideToShow(replay: Uint8Array | null, aside: Uint8Array): Uint8Array {
  if (!aside.length) return aside;
  if (replay && replay.length && endsWith(replay, aside)) return new Uint8Array(0);
  return aside;
}

export const reconnectDelayMs = (attempt: number) => 2 ** (attempt - 1) * 1000;

export function programName(path: string): string {
  const base = path.split(/[\\/]/).pop() ?? path;
  return base.toLowerCase().endsWith(".exe") ? base.slice(0, -4) : base;
}

export function launchProgram(shellPath?: string, shellArgs?: string[]): { shell: string; args: string[] } {
  if (!shellPath) return { shell: DEFAULT_SHELL.path, args: shellArgs?.length ? shellArgs : DEFAULT_SHELL.args };
  return { shell: shellPath, args: shellArgs ?? [] };
}

const RED = "\x1b[31m";
const DIM = "\x1b[2m";
const YELLOW = "\x1b[33m";
const CYAN = "\x1b[36m";
const RESET = "\x1b[0m";
const HINT = "Restart it with ↻ in its tab, or open another shell from +.";
const line = (text: string, colour = "") => (colour ? `${colour}${text}${RESET}\r\n` : `${text}\r\n`);

export function failureReason(error: string): string {
  if (/not found|cannot find|no such file|os error 2|program not found/i.test(error)) return "it isn't installed, or isn't on PATH.";
  if (/access is denied|permission denied|os error 5/i.test(error)) return "Windows denied access to it.";
  if (/unknown command|not allowed|ipc/i.test(error)) return "the app's terminal backend didn't answer.";
  return "it failed to start.";
}

export const startFailureText = (name: string, error: string) =>
  line(`Couldn't start ${name} — ${failureReason(error)}`, RED) + line(HINT) + line(error, DIM);
export const earlyExitText = (name: string) => line(`${name} closed right after starting (exit code ?).`, RED) + line(HINT);
export const stuckText = () =>
  line(`This terminal stopped responding (${RECONNECT_LIMIT} reconnect attempts failed).`, RED) + line(HINT);
export const exitText = () => line("Process exited with code ?", YELLOW) + line("Process exited — click to restart", CYAN);
export const stillRunningText = () =>
  line("The terminal's output ended, but a process it started is still running", YELLOW) + line("Click to end it and restart", CYAN);

// The SGR mouse encodings a program switched on, so a saved history restores them. A full reset
// (ESC c) switches both off. Found in the output's bytes as they arrive, without decoding them: in
// a flood of text, finding no escape is one native scan.
const MOUSE_SEQUENCES: [Uint8Array, (modes: MouseModes) => void][] = (
  [
    ["\x1bc", (m) => ((m.sgr = false), (m.sgrPixels = false))],
    ["\x1b[?1006h", (m) => (m.sgr = true)],
    ["\x1b[?1006l", (m) => (m.sgr = false)],
    ["\x1b[?1016h", (m) => (m.sgrPixels = true)],
    ["\x1b[?1016l", (m) => (m.sgrPixels = false)],
  ] as [string, (modes: MouseModes) => void][]
).map(([text, apply]) => [new TextEncoder().encode(text), apply]);
const ESC = 0x1b;
const LONGEST_SEQUENCE = 8;

export class MouseModes {
  sgr = false;
  sgrPixels = false;
  // the start of a sequence cut off at the end of the last chunk
  private carry: Uint8Array | null = null;

  feed(bytes: Uint8Array): void {
    const carry = this.carry;
    this.carry = null;
    if (carry) this.match(concatBytes([carry, bytes.subarray(0, LONGEST_SEQUENCE)]), 0);
    for (let i = bytes.indexOf(ESC); i >= 0; i = bytes.indexOf(ESC, i + 1)) this.match(bytes, i);
  }

  suffix(): string {
    return (this.sgr ? "\x1b[?1006h" : "") + (this.sgrPixels ? "\x1b[?1016h" : "");
  }

  // Applies the sequence that starts at `at`; one cut off by the end of a chunk waits for the next.
  private match(bytes: Uint8Array, at: number): void {
    let partial = false;
    for (const [sequence, apply] of MOUSE_SEQUENCES) {
      let n = 0;
      while (n < sequence.length && at + n < bytes.length && bytes[at + n] === sequence[n]) n++;
      if (n === sequence.length) return apply(this);
      if (at + n === bytes.length) partial = true;
    }
    if (partial) this.carry = bytes.slice(at);
  }
}

export function historyToSave(serialized: string, modes: MouseModes): string {
  const text = serialized + modes.suffix();
  return text.length > HISTORY_CHARS ? text.slice(-HISTORY_CHARS) : text;
}
