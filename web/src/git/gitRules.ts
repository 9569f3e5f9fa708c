// What the git panel derives from a status report: its rows, their letters, groups and order, and
// what the commit box offers. No DOM here, so the rules are tested as tables.

export interface GitFile {
  path: string;
  code: string;
}

export interface GitReport {
  files: GitFile[];
  error: string | null;
}

export type ChangeKind = "modified" | "added" | "deleted" | "renamed" | "untracked" | "conflicted";

export interface ChangeRow {
  path: string;
  code: string;
  staged: boolean;
  kind: ChangeKind;
}

export const LETTER: Record<ChangeKind, string> = {
  modified: "M",
  added: "A",
  deleted: "D",
  renamed: "R",
  untracked: "U",
  conflicted: "C",
};

export function kindOf(code: string): ChangeKind {
  if (code === "??") return "untracked";
  if (code.includes("U")) return "conflicted";
  const c = code[0] !== " " ? code[0] : code[1];
  if (c === "A") return "added";
  if (c === "D") return "deleted";
  if (c === "R") return "renamed";
  return "modified";
}

// A file gives a staged row, an unstaged row, or both ("MM").
export function rowsOf(files: readonly GitFile[]): ChangeRow[] {
  const rows: ChangeRow[] = [];
  for (const { path, code } of files) {
    const kind = kindOf(code);
    if (code !== "??" && code[0] !== " ") rows.push({ path, code, staged: true, kind });
    if (code === "??" || code[1] !== " ") rows.push({ path, code, staged: false, kind });
  }
  return rows;
}

export const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
export const folderOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/")));

const collator = new Intl.Collator(undefined);

export function sortRows(rows: readonly ChangeRow[], byName: boolean): ChangeRow[] {
  const byPath = (a: ChangeRow, b: ChangeRow) => collator.compare(a.path, b.path);
  return [...rows].sort(byName ? (a, b) => collator.compare(baseName(a.path), baseName(b.path)) || byPath(a, b) : byPath);
}

export type Grouping = "staging" | "tracking" | "none";

export interface RowGroup {
  name: string;
  rows: ChangeRow[];
  action: "Stage all" | "Unstage all" | null;
}

// Only non-empty groups; "Staged" unstages all, the first other group holding unstaged rows stages all.
export function groupRows(rows: readonly ChangeRow[], grouping: Grouping): RowGroup[] {
  const parts: [string, ChangeRow[]][] =
    grouping === "staging"
      ? [
          ["Staged", rows.filter((r) => r.staged)],
          ["Changes", rows.filter((r) => !r.staged)],
        ]
      : grouping === "tracking"
        ? [
            ["Tracked", rows.filter((r) => r.code !== "??")],
            ["Untracked", rows.filter((r) => r.code === "??")],
          ]
        : [["All changes", [...rows]]];
  let stageOffered = false;
  return parts
    .filter(([, list]) => list.length > 0)
    .map(([name, list]) => {
      let action: RowGroup["action"] = null;
      if (name === "Staged") action = "Unstage all";
      else if (!stageOffered && list.some((r) => !r.staged)) {
        action = "Stage all";
        stageOffered = true;
      }
      return { name, rows: list, action };
    });
}

export type CommitMode = "staged" | "tracked" | "all";

export interface CommitOptions {
  amend: boolean;
  signoff: boolean;
  skipHooks: boolean;
}

export const NO_OPTIONS: CommitOptions = { amend: false, signoff: false, skipHooks: false };

export function modeHasChanges(mode: CommitMode, files: readonly GitFile[]): boolean {
  if (mode === "staged") return files.some((f) => f.code !== "??" && f.code[0] !== " ");
  if (mode === "tracked") return files.some((f) => f.code !== "??");
  return files.length > 0;
}

export interface CommitContext {
  message: string;
  mode: CommitMode;
  options: CommitOptions;
  files: readonly GitFile[];
  logEmpty: boolean;
  busy: boolean;
  loading: boolean;
}

export function canCommit(c: CommitContext): boolean {
  if (!c.message.trim() || c.busy || c.loading) return false;
  return modeHasChanges(c.mode, c.files) || (c.options.amend && !c.logEmpty);
}

export function commitButtonText(mode: CommitMode, amend: boolean, busy: boolean): string {
  if (busy) return "Working…";
  if (amend) return "Amend Commit";
  return mode === "staged" ? "Commit" : mode === "tracked" ? "Commit Tracked" : "Commit All";
}

// The footer's count: the native status stops listing at 500 files.
export const STATUS_CAP = 500;
export function changeCountText(count: number): string {
  const text = `${count} ${count === 1 ? "change" : "changes"}`;
  return count >= STATUS_CAP ? `≥${text} (display limit)` : text;
}

// Grows between 32 and 120 px with the content.
export const fieldHeight = (scrollHeight: number) => Math.min(120, Math.max(32, scrollHeight));
