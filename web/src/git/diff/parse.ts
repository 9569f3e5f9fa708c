// Unified diff text as hunks of numbered lines, with word marks on lone changed lines and the
// before/after pairing of the side-by-side view.
//
// A diff tab's text may open with a header of two lines, "● {author} · {hash} · {age}" and the
// subject. Lines outside a hunk ("diff --git", "index", "---", "+++") and "\ No newline" notes are
// skipped; a hunk ends at a "diff --git" line or once its counts are used up.

export type LineKind = "add" | "del" | "ctx";

export interface DiffLine {
  kind: LineKind;
  text: string;
  oldNo: number | null;
  newNo: number | null;
  // the changed span [start, end) of a removed line directly replaced by one added line
  mark?: [number, number];
}

export interface Hunk {
  header: string;
  oldStart: number;
  oldCount: number;
  newStart: number;
  newCount: number;
  lines: DiffLine[];
}

export interface DiffHeader {
  author: string;
  email: string | null;
  hash: string;
  age: string;
  subject: string;
}

export interface ParsedDiff {
  header: DiffHeader | null;
  hunks: Hunk[];
  // the text after the header, shown as it is when it holds no hunk
  rest: string;
  added: number;
  removed: number;
}

const HEADER = /^● (.*) · (\S+) · (.+)$/;
const AUTHOR_EMAIL = /^(.*?)\s*<([^<>]*)>$/;
const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

function headerOf(lines: readonly string[]): DiffHeader | null {
  const m = lines.length >= 2 ? HEADER.exec(lines[0]) : null;
  if (!m) return null;
  const named = AUTHOR_EMAIL.exec(m[1]);
  return { author: named ? named[1] : m[1], email: named ? named[2] : null, hash: m[2], age: m[3], subject: lines[1] };
}

export function parseDiff(text: string): ParsedDiff {
  const lines = text.replace(/\r\n/g, "\n").replace(/\n+$/, "").split("\n");
  const header = headerOf(lines);
  const body = header ? lines.slice(2) : lines;
  const hunks: Hunk[] = [];
  let hunk: Hunk | null = null;
  let oldNo = 0;
  let newNo = 0;
  let oldLeft = 0;
  let newLeft = 0;
  let added = 0;
  let removed = 0;
  for (const line of body) {
    if (line.startsWith("diff --git")) {
      hunk = null;
      continue;
    }
    const m = HUNK.exec(line);
    if (m) {
      const count = (c: string | undefined) => (c === undefined ? 1 : Number(c));
      hunk = { header: line, oldStart: Number(m[1]), oldCount: count(m[2]), newStart: Number(m[3]), newCount: count(m[4]), lines: [] };
      hunks.push(hunk);
      [oldNo, newNo, oldLeft, newLeft] = [hunk.oldStart, hunk.newStart, hunk.oldCount, hunk.newCount];
      continue;
    }
    if (!hunk || line.startsWith("\\")) continue;
    const sign = line[0];
    if (sign === "+") {
      hunk.lines.push({ kind: "add", text: line.slice(1), oldNo: null, newNo: newNo++ });
      newLeft--;
      added++;
    } else if (sign === "-") {
      hunk.lines.push({ kind: "del", text: line.slice(1), oldNo: oldNo++, newNo: null });
      oldLeft--;
      removed++;
    } else if (sign === " " || sign === undefined) {
      hunk.lines.push({ kind: "ctx", text: line.slice(1), oldNo: oldNo++, newNo: newNo++ });
      oldLeft--;
      newLeft--;
    } else {
      continue;
    }
    if (oldLeft <= 0 && newLeft <= 0) hunk = null;
  }
  for (const h of hunks) markWords(h.lines);
  return { header, hunks, rest: body.join("\n"), added, removed };
}

// A removed line followed by an added one, neither part of a longer run of changes: the span
// between their common prefix and common suffix is marked on both.
function markWords(lines: DiffLine[]): void {
  for (let i = 0; i + 1 < lines.length; i++) {
    const [before, after] = [lines[i], lines[i + 1]];
    if (before.kind !== "del" || after.kind !== "add") continue;
    if (lines[i - 1]?.kind === "del" || lines[i + 2]?.kind === "add") continue;
    const [a, b] = [before.text, after.text];
    const shorter = Math.min(a.length, b.length);
    let prefix = 0;
    while (prefix < shorter && a[prefix] === b[prefix]) prefix++;
    let suffix = 0;
    while (suffix < shorter - prefix && a[a.length - 1 - suffix] === b[b.length - 1 - suffix]) suffix++;
    if (prefix + suffix === a.length && prefix + suffix === b.length) continue;
    before.mark = [prefix, a.length - suffix];
    after.mark = [prefix, b.length - suffix];
  }
}

export interface SidePair {
  before: DiffLine | null;
  after: DiffLine | null;
}

// Context lines face themselves; within a run of changes the k-th removed line faces the k-th
// added line, and the longer side faces blanks.
export function pairSides(lines: readonly DiffLine[]): SidePair[] {
  const pairs: SidePair[] = [];
  let i = 0;
  while (i < lines.length) {
    if (lines[i].kind === "ctx") {
      pairs.push({ before: lines[i], after: lines[i] });
      i++;
      continue;
    }
    const dels: DiffLine[] = [];
    const adds: DiffLine[] = [];
    for (; i < lines.length && lines[i].kind !== "ctx"; i++) (lines[i].kind === "del" ? dels : adds).push(lines[i]);
    for (let k = 0; k < Math.max(dels.length, adds.length); k++) pairs.push({ before: dels[k] ?? null, after: adds[k] ?? null });
  }
  return pairs;
}

// The lines between two hunks that neither shows.
export const unchangedBetween = (previous: Hunk, next: Hunk) => next.oldStart - (previous.oldStart + previous.oldCount - 1) - 1;
