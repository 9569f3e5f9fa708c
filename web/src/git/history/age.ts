// Age texts of the git history: how long ago a time stamp was, in its largest whole unit.

const STEPS: readonly [limit: number, unit: number, suffix: string][] = [
  [3_600, 60, "m"],
  [86_400, 3_600, "h"],
  [604_800, 86_400, "d"],
  [2_592_000, 604_800, "w"],
  [31_536_000, 2_592_000, "mo"],
];

export function ageText(secondsAgo: number): string {
  if (secondsAgo < 60) return "now";
  for (const [limit, unit, suffix] of STEPS) if (secondsAgo < limit) return Math.floor(secondsAgo / unit) + suffix;
  return Math.floor(secondsAgo / 31_536_000) + "y";
}

// A log row's age; a row without a time stamp shows the log's own relative time text.
export function commitAge(commit: { at?: number | null; time: string }, nowMs: number = Date.now()): string {
  return commit.at ? ageText(Math.floor(nowMs / 1000) - commit.at) : commit.time;
}
