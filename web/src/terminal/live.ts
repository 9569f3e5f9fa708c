// The terminals of this window, by session id (the pane menu and focus use them), and the WebGL
// renderer slots (at most two per window).

import type { Terminal } from "@xterm/xterm";

export const liveTerminals = new Map<string, Terminal>();

const WEBGL_SLOTS = 2;
let webglInUse = 0;

export function takeWebglSlot(): boolean {
  if (webglInUse >= WEBGL_SLOTS) return false;
  webglInUse++;
  return true;
}

export function releaseWebglSlot(): void {
  webglInUse = Math.max(0, webglInUse - 1);
}

// The text on each terminal's screen and in its history (only its screen with `screenOnly`: cheap
// enough to poll during a flood), by session id (for end-to-end checks and benchmarks).
export function terminalTexts(screenOnly = false): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [sessionId, term] of liveTerminals) {
    const buffer = term.buffer.active;
    const lines: string[] = [];
    const first = screenOnly ? buffer.viewportY : 0;
    const end = screenOnly ? Math.min(buffer.length, first + term.rows) : buffer.length;
    for (let i = first; i < end; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
    out[sessionId] = lines.join("\n").replace(/\n+$/, "");
  }
  return out;
}

// The tab bar keeps the focus while the user moves along it with the keys, and an open dialog
// keeps it while a terminal behind it finishes starting.
export function focusHeldElsewhere(): boolean {
  const el = document.activeElement;
  return el?.getAttribute("role") === "tab" || !!el?.closest("[aria-modal=true]");
}

// A shell attaches seconds after its pane showed on a loaded machine; by then the user may be
// typing into a field outside the terminals, which keeps the keys.
export function typingElsewhere(): boolean {
  const el = document.activeElement;
  return !!el && !el.closest(".xterm") && el.matches("input, textarea, select, [contenteditable=true]");
}

// Focuses a terminal once the render that shows its pane is done (a hidden pane cannot take focus):
// the render the caller's change queued runs first, and the focus follows before the next event.
// The engine may deliver a key typed right after a click ahead of that click, so a later turn would
// hand it to whatever had the focus before. A render not done by then gets one later try.
export function focusTerminal(sessionId: string): void {
  const focus = () => {
    const term = liveTerminals.get(sessionId);
    term?.focus();
    return !term?.textarea || document.activeElement === term.textarea;
  };
  queueMicrotask(() => focus() || setTimeout(focus, 0));
}
