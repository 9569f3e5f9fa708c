// A window with a workspace asks for the shells with its first commands: the workspace is not ready
// before their answer, and the call need not wait for the interface's script. The first detection
// takes this answer instead of asking again.

import { invoke } from "../native";

let early: Promise<unknown> | null = null;

export function askShellsEarly(): void {
  early = invoke("detect_shells");
  early.catch(() => undefined); // reported where it is taken
}

export function takeEarlyShells(): Promise<unknown> | null {
  const answer = early;
  early = null;
  return answer;
}
