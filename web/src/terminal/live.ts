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

// The text on a terminal's screen and in its history (for end-to-end checks and diagnostics).
export function terminalText(sessionId: string): string | null {
  const term = liveTerminals.get(sessionId);
  if (!term) return null;
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
  return lines.join("\n").replace(/\n+$/, "");
}
