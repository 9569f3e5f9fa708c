import { describe, expect, it } from "vitest";

import { pairSides, parseDiff, unchangedBetween, type DiffLine } from "./parse";

const PATCH = [
  "● Ada Lovelace <ada@example.org> · abc1234 · 3d",
  "Fix the parser",
  "diff --git a/p.txt b/p.txt",
  "index 1111111..2222222 100644",
  "--- a/p.txt",
  "+++ b/p.txt",
  "@@ -1,3 +1,3 @@ top",
  " one",
  "-two",
  "+TWO",
  "",
  "@@ -20 +20,2 @@",
  "-last",
  "\\ No newline at end of file",
  "+last",
  "+more",
  "diff --git a/q.txt b/q.txt",
  "--- a/q.txt",
  "+++ b/q.txt",
  "@@ -0,0 +1 @@",
  "+new",
  "",
  "",
].join("\r\n");

const line = (kind: DiffLine["kind"], text: string, oldNo: number | null, newNo: number | null, mark?: [number, number]): DiffLine =>
  mark ? { kind, text, oldNo, newNo, mark } : { kind, text, oldNo, newNo };

describe("diff parsing", () => {
  it("reads the header, hunks, line numbers and counts, skipping file lines and notes", () => {
    const diff = parseDiff(PATCH);
    expect(diff.header).toEqual({ author: "Ada Lovelace", email: "ada@example.org", hash: "abc1234", age: "3d", subject: "Fix the parser" });
    expect(diff.hunks.map(({ oldStart, oldCount, newStart, newCount }) => [oldStart, oldCount, newStart, newCount])).toEqual([
      [1, 3, 1, 3],
      [20, 1, 20, 2],
      [0, 0, 1, 1],
    ]);
    expect(diff.hunks[0].lines).toEqual([
      line("ctx", "one", 1, 1),
      line("del", "two", 2, null, [0, 3]),
      line("add", "TWO", null, 2, [0, 3]),
      line("ctx", "", 3, 3),
    ]);
    expect(diff.hunks[1].lines).toEqual([line("del", "last", 20, null), line("add", "last", null, 20), line("add", "more", null, 21)]);
    expect(diff.hunks[2].lines).toEqual([line("add", "new", null, 1)]);
    expect([diff.added, diff.removed]).toEqual([4, 2]);
  });

  it.each([
    ["text without a hunk is kept as it is", "Binary files differ\n\n", null, "Binary files differ"],
    ["an empty diff leaves nothing to show", "", null, ""],
    ["a header alone", "● A · 1234567 · now\nSubject", "A", ""],
    ["one line is no header", "● A · 1234567 · now", null, "● A · 1234567 · now"],
  ])("%s", (_name, text, author, rest) => {
    const diff = parseDiff(text);
    expect([diff.hunks.length, diff.header?.author ?? null, diff.rest]).toEqual([0, author, rest]);
  });
});

describe("word marks", () => {
  const marks = (body: string[]) => parseDiff(["@@ -1,9 +1,9 @@", ...body].join("\n")).hunks[0].lines.map((l) => l.mark ?? null);
  it.each([
    ["the changed middle of a replaced line", ["-let a = 1;", "+let b = 1;"], [[4, 5], [4, 5]]],
    ["an insertion at the end", ["-aa", "+aaa"], [[2, 2], [2, 3]]],
    ["an emptied line", ["-x", "+"], [[0, 1], [0, 0]]],
    ["identical lines get none", ["-same", "+same"], [null, null]],
    ["two empty lines get none", ["-", "+"], [null, null]],
    ["none within longer runs of removals", ["-a", "-b", "+c"], [null, null, null]],
    ["none within longer runs of additions", ["-a", "+b", "+c"], [null, null, null]],
    ["none when separated by context", ["-a", " k", "+b"], [null, null, null]],
  ])("%s", (_name, body, expected) => expect(marks(body)).toEqual(expected));
});

describe("side by side", () => {
  it("pairs context with itself and the k-th removal with the k-th addition of each run", () => {
    const [hunk] = parseDiff(["@@ -1,6 +1,6 @@", " a", "-b", "+B", "-c", " d", "-e", "-f", "+F", "+G", "+H"].join("\n")).hunks;
    const text = (l: DiffLine | null) => l?.text ?? null;
    expect(pairSides(hunk.lines).map((p) => [text(p.before), text(p.after)])).toEqual([
      ["a", "a"],
      ["b", "B"],
      ["c", null],
      ["d", "d"],
      ["e", "F"],
      ["f", "G"],
      [null, "H"],
    ]);
  });

  it("counts the unchanged lines between hunks from their old ranges", () => {
    const { hunks } = parseDiff(["@@ -3,4 +3,4 @@", " a", " b", " c", " d", "@@ -20,2 +20,2 @@", " e", " f"].join("\n"));
    expect(unchangedBetween(hunks[0], hunks[1])).toBe(13);
  });
});
