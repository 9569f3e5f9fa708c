// The home folder, asked once per window. A missing command falls back to the shell's own answer.

import { homeDir, invoke } from "../native";

let answer: Promise<string | null> | null = null;

export function home(): Promise<string | null> {
  answer ??= invoke<string>("detect_home")
    .catch(() => homeDir())
    .catch(() => null);
  return answer;
}
