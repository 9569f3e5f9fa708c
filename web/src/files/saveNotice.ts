// The words of the notice of a save that was stopped midway: when it stopped, what became of the
// file since, and the question asked before putting the earlier version back over a later change.

export type SinceStop = "torn" | "changed" | "replaced" | "gone";

export interface UnfinishedSave {
  id: string;
  path: string;
  startedAt: number;
  state: SinceStop;
  changedAt: number | null;
  movedTo: string | null;
  // the text the save was writing is kept (fs_unfinished_save_text)
  hasText: boolean;
}

const two = (n: number) => String(n).padStart(2, "0");

// "at 14:05" on the day of `now`, "on 2026-12-16 at 14:05" on another, in local time.
export function when(ms: number, now: number): string {
  const at = new Date(ms);
  const today = new Date(now);
  const time = `at ${two(at.getHours())}:${two(at.getMinutes())}`;
  if (at.toDateString() === today.toDateString()) return time;
  return `on ${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${time}`;
}

// What became of the file since the stop, or null when it is as the stop left it, under its name.
export function sinceStop(save: UnfinishedSave, now: number): string | null {
  const moved = save.movedTo
    ? `The file is now named ${save.movedTo}, and the earlier version goes back into it.`
    : null;
  const changedAt = when(save.changedAt ?? save.startedAt, now);
  switch (save.state) {
    case "changed":
      return [`The file was changed since, ${changedAt}: putting the earlier version back replaces that change.`, moved]
        .filter(Boolean)
        .join(" ");
    case "replaced":
      return `The file is gone, and another file took its name ${changedAt}: putting the earlier version back writes over that file.`;
    case "gone":
      return "The file is gone since: putting the earlier version back makes it again.";
    case "torn":
      return moved;
  }
}

// The question asked before the earlier version goes back over a later change, or null.
export function putBackQuestion(save: UnfinishedSave, now: number): { text: string; yes: string } | null {
  switch (save.state) {
    case "changed":
      return { text: `Replace the change made ${when(save.changedAt ?? save.startedAt, now)} with the earlier version?`, yes: "Replace the change" };
    case "replaced":
      return { text: `Write the earlier version over the file now at ${save.path}?`, yes: "Write over it" };
    case "gone":
      return { text: `Make ${save.path} again with the earlier version?`, yes: "Make it again" };
    case "torn":
      return null;
  }
}
