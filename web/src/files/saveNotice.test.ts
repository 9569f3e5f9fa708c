import { describe, expect, it } from "vitest";

import { putBackQuestion, sinceStop, type UnfinishedSave, when } from "./saveNotice";

const at = (day: number, hours: number, minutes: number) => new Date(2026, 11, day, hours, minutes).getTime();
const now = at(17, 21, 0);
const save = (more: Partial<UnfinishedSave>): UnfinishedSave => ({
  id: "0123456789abcdef",
  path: "/home/u/linked.log",
  startedAt: at(17, 14, 5),
  state: "torn",
  changedAt: null,
  movedTo: null,
  hasText: true,
  ...more,
});

describe("the notice of a stopped save", () => {
  it("gives the time alone on the same day and the date too on another", () => {
    expect(when(at(17, 9, 7), now)).toBe("at 09:07");
    expect(when(at(16, 23, 59), now)).toBe("on 2026-12-16 at 23:59");
  });

  it("says what became of the file since, and asks before the earlier version goes over a later change", () => {
    const cases: [Partial<UnfinishedSave>, string | null, string | null][] = [
      [{}, null, null],
      [
        { movedTo: "/home/u/renamed.log" },
        "The file is now named /home/u/renamed.log, and the earlier version goes back into it.",
        null,
      ],
      [
        { state: "changed", changedAt: at(17, 14, 20), movedTo: "/home/u/renamed.log" },
        "The file was changed since, at 14:20: putting the earlier version back replaces that change. " +
          "The file is now named /home/u/renamed.log, and the earlier version goes back into it.",
        "Replace the change made at 14:20 with the earlier version?",
      ],
      [
        { state: "replaced", changedAt: at(16, 8, 0) },
        "The file is gone, and another file took its name on 2026-12-16 at 08:00: putting the earlier version back writes over that file.",
        "Write the earlier version over the file now at /home/u/linked.log?",
      ],
      [
        { state: "gone" },
        "The file is gone since: putting the earlier version back makes it again.",
        "Make /home/u/linked.log again with the earlier version?",
      ],
    ];
    for (const [more, since, question] of cases) {
      expect(sinceStop(save(more), now)).toBe(since);
      expect(putBackQuestion(save(more), now)?.text ?? null).toBe(question);
    }
  });
});
