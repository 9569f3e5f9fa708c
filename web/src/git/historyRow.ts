// What a history row shows of a commit besides its subject (its age and the author's letter), and
// the line about a file's last commit that heads its working-tree diff.

import type { GitCommit, GitFileInfo } from "./gitStore";

const STEPS: [number, number, string][] = [
  [3600, 60, "m"],
  [86400, 3600, "h"],
  [604800, 86400, "d"],
  [2592000, 604800, "w"],
  [31536000, 2592000, "mo"],
];

// `at` and `now` in seconds since the epoch.
export function ageText(at: number, now: number): string {
  const ago = Math.max(0, now - at);
  if (ago < 60) return "now";
  for (const [below, unit, suffix] of STEPS) if (ago < below) return `${Math.floor(ago / unit)}${suffix}`;
  return `${Math.floor(ago / 31536000)}y`;
}

export const commitAge = (c: Pick<GitCommit, "at" | "time">, now: number) => (c.at ? ageText(c.at, now) : c.time);

export const authorLetter = (author: string) => author.trim().charAt(0).toUpperCase() || "?";

export const diffHeader = (d: GitFileInfo, now: number) => `● ${d.author} <${d.email}> · ${d.hash} · ${ageText(d.at, now)}\n${d.subject}\n\n`;
