// What the git panel derives from a status report: its rows, their letters, groups and order, and
// what the commit box offers. No DOM here, so the rules are tested as tables.

export interface GitFile {
  path: string;
  code: string;
}

// What git has open: a merge, cherry-pick or revert is concluded by the next commit; a rebase or
// am goes on by git's own commands.
export interface GitOperation {
  kind: "merge" | "cherry-pick" | "revert" | "rebase" | "am";
  // the short hash of the commit merged, picked or reverted ("" when git has none)
  head: string;
  // git's prepared message without its comment lines ("" when none)
  message: string;
}

export interface GitReport {
  files: GitFile[];
  error: string | null;
  // present only while git has an operation open
  operation?: GitOperation;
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

// git's codes of a path it stopped on in a merge, cherry-pick, revert or rebase: both sides
// touched it ("UU", "AA", "DD") or one changed what the other deleted or added.
const CONFLICT_CODES = new Set(["DD", "AU", "UD", "UA", "DU", "AA", "UU"]);
export const isConflict = (code: string) => CONFLICT_CODES.has(code);
export const hasConflict = (files: readonly GitFile[]) => files.some((f) => isConflict(f.code));

// An operation the next commit concludes.
export const concludes = (op: GitOperation | null): op is GitOperation => op !== null && (op.kind === "merge" || op.kind === "cherry-pick" || op.kind === "revert");

const namesText = (names: readonly string[]) => (names.length < 2 ? names.join("") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`);

// What a merge brings in, as git's prepared subject names it ("Merge branch 'feature' into dev",
// "Merge branches 'a' and 'b'", "Merge remote-tracking branch 'origin/x'"), else its commit.
export function mergedName(op: GitOperation): string {
  const subject = op.message.split("\n", 1)[0];
  // Ref names hold no blank, so the first " of " or " into " comes after them.
  const names = subject.startsWith("Merge ") ? [...subject.replace(/ (?:of|into) .*$/, "").matchAll(/'([^']+)'/g)].map((m) => m[1]) : [];
  return names.length ? namesText(names) : op.head || "another branch";
}

// The line above the message box while a commit would conclude an operation.
export function operationLine(op: GitOperation | null): string | null {
  if (!concludes(op)) return null;
  if (op.kind === "merge") return `Merging ${mergedName(op)}: the next commit concludes the merge`;
  const commit = op.head || "a commit";
  return op.kind === "cherry-pick" ? `Cherry-picking ${commit}: the next commit concludes the cherry-pick` : `Reverting ${commit}: the next commit concludes the revert`;
}

export const CONFLICT_TIP = "Resolve every conflict first: mark each conflicted file as resolved.";

export function kindOf(code: string): ChangeKind {
  if (code === "??") return "untracked";
  if (isConflict(code)) return "conflicted";
  const c = code[0] !== " " ? code[0] : code[1];
  if (c === "A") return "added";
  if (c === "D") return "deleted";
  if (c === "R") return "renamed";
  return "modified";
}

// A file gives a staged row, an unstaged row, or both ("MM"). A conflict is one unstaged row: git
// holds its two sides apart until the resolution is staged, so nothing of it is staged yet.
export function rowsOf(files: readonly GitFile[]): ChangeRow[] {
  const rows: ChangeRow[] = [];
  for (const { path, code } of files) {
    const kind = kindOf(code);
    if (kind === "conflicted") {
      rows.push({ path, code, staged: false, kind });
      continue;
    }
    if (code !== "??" && code[0] !== " ") rows.push({ path, code, staged: true, kind });
    if (code === "??" || code[1] !== " ") rows.push({ path, code, staged: false, kind });
  }
  return rows;
}

export const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
export const folderOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/")));

// Made on first use: the first collator loads the locale's data, which start-up does not need.
let shared: Intl.Collator | null = null;
const collator = () => (shared ??= new Intl.Collator(undefined));

export function sortRows(rows: readonly ChangeRow[], byName: boolean): ChangeRow[] {
  const compare = collator();
  const byPath = (a: ChangeRow, b: ChangeRow) => compare.compare(a.path, b.path);
  return [...rows].sort(byName ? (a, b) => compare.compare(baseName(a.path), baseName(b.path)) || byPath(a, b) : byPath);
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
  if (mode === "staged") return files.some((f) => f.code !== "??" && f.code[0] !== " " && !isConflict(f.code));
  if (mode === "tracked") return files.some((f) => f.code !== "??");
  return files.length > 0;
}

export interface CommitContext {
  message: string;
  mode: CommitMode;
  options: CommitOptions;
  files: readonly GitFile[];
  operation: GitOperation | null;
  logEmpty: boolean;
  busy: boolean;
  loading: boolean;
}

// Git refuses a commit while a conflict is left (and "Commit All" would stage its markers). An
// operation the commit concludes needs nothing else staged: its resolution may equal HEAD.
export function canCommit(c: CommitContext): boolean {
  if (!c.message.trim() || c.busy || c.loading || hasConflict(c.files)) return false;
  return modeHasChanges(c.mode, c.files) || (c.options.amend && !c.logEmpty) || concludes(c.operation);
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

// A folder of the "Show as tree" view: sub-folders by name, then the rows in list order.
export interface RowFolder {
  name: string;
  path: string;
  folders: RowFolder[];
  rows: ChangeRow[];
}

export function treeOf(rows: readonly ChangeRow[]): RowFolder {
  const top: RowFolder = { name: "", path: "", folders: [], rows: [] };
  for (const row of rows) {
    let node = top;
    const folder = folderOf(row.path);
    for (const name of folder ? folder.split("/") : []) {
      let next = node.folders.find((f) => f.name === name);
      if (!next) {
        next = { name, path: node.path ? `${node.path}/${name}` : name, folders: [], rows: [] };
        node.folders.push(next);
      }
      node = next;
    }
    node.rows.push(row);
  }
  const order = (node: RowFolder) => {
    node.folders.sort((a, b) => collator().compare(a.name, b.name));
    node.folders.forEach(order);
  };
  order(top);
  return top;
}

export type DiffKind = "untracked" | "staged" | "unstaged";
export const diffKind = (row: ChangeRow): DiffKind => (row.code === "??" ? "untracked" : row.staged ? "staged" : "unstaged");

// The diff an open diff tab of `path` shows now: the kind it was opened with while the file still
// has a row of that kind, else the file's own row (its unstaged side first); null once the file has
// no change left, so the tab says there is no diff.
export function currentDiffKind(files: readonly GitFile[], path: string, opened: DiffKind | undefined): DiffKind | null {
  const kinds = rowsOf(files.filter((f) => f.path === path)).map(diffKind);
  if (opened && kinds.includes(opened)) return opened;
  return kinds.find((k) => k !== "staged") ?? kinds[0] ?? null;
}

export interface RemoteStatus {
  ahead: number;
  behind: number;
  remote: string | null;
  upstream: boolean;
}

export type SyncAction = "fetch" | "pull" | "pull-rebase" | "push" | "push-upstream" | "publish" | "force-push";

export interface SyncEntry {
  label: string;
  action: SyncAction;
  remote?: string;
  disabled?: boolean;
}

// The remote pushes and publishes go to: the upstream's, else the first configured one.
export const currentRemote = (status: RemoteStatus | null, remotes: readonly string[]): string | null => status?.remote ?? remotes[0] ?? null;

const pushEntry = (status: RemoteStatus | null, remote: string, push: string): SyncEntry =>
  status?.upstream ? { label: push, action: "push-upstream", remote } : { label: `Publish branch to ${remote}`, action: "publish", remote };

// The "Sync" part of the Git actions menu; null stands for the "No configured remotes" note. A
// detached HEAD is on no branch: there is nothing to pull into, push or publish, only fetches. A
// repository git refuses gets none: git would refuse each the same way.
export function syncEntries(status: RemoteStatus | null, remotes: readonly string[], detached = false, refused = false): (SyncEntry | null)[] {
  if (refused) return [];
  if (detached) return remotes.length === 0 ? [{ label: "Fetch", action: "fetch" }, null] : [{ label: "Fetch", action: "fetch" }];
  const current = currentRemote(status, remotes);
  const entries: (SyncEntry | null)[] = [
    { label: "Fetch", action: "fetch" },
    { label: "Pull with rebase…", action: "pull-rebase" },
  ];
  if (current) entries.push(pushEntry(status, current, "Push"));
  for (const r of remotes.filter((r) => r !== current)) {
    entries.push({ label: `Push to ${r}`, action: "push", remote: r }, { label: `Fetch from ${r}`, action: "fetch", remote: r });
  }
  if (remotes.length === 0) entries.push(null);
  entries.push({ label: "Force push with lease…", action: "force-push", ...(current ? { remote: current } : { disabled: true }) });
  return entries;
}

// The branch name git answers for a detached HEAD (no branch can be named so).
export const DETACHED = "HEAD";

// The commits of a detached HEAD that no branch, remote branch or tag holds: the newest few and
// how many there are.
export interface DetachedCommits {
  commits: { hash: string; subject: string }[];
  total: number;
}

// The question before a switch to `branch` would leave them behind: [title, text].
export function leavingQuestion({ commits, total }: DetachedCommits, branch: string): [string, string] {
  const one = total === 1;
  const listed = commits.map((c) => `${c.hash}  ${c.subject}`);
  if (total > commits.length) listed.push(`…and ${total - commits.length} more`);
  return [
    one ? "Leave a commit behind?" : `Leave ${total} commits behind?`,
    `HEAD is detached, and ${one ? "this commit is" : "these commits are"} on no branch:\n\n${listed.join("\n")}\n\n` +
      `After switching to ${branch}, only git reflog would still find ${one ? "it" : "them"}. Create a branch to keep ${one ? "it" : "them"}, or switch anyway.`,
  ];
}

// Takes the commit button's place when the mode has nothing to commit but the branch is ahead;
// never while git has an operation open or a conflict left, which the commit button is for.
export function pushOffer(mode: CommitMode, files: readonly GitFile[], amend: boolean, status: RemoteStatus | null, operation: GitOperation | null = null): SyncEntry | null {
  if (amend || operation || hasConflict(files) || modeHasChanges(mode, files) || !status?.remote || status.ahead <= 0) return null;
  return pushEntry(status, status.remote, `Push to ${status.remote}`);
}

export function pullTooltip(status: RemoteStatus | null): string {
  if (!status?.upstream) return "No upstream yet: publish the branch from Git actions first";
  return `Pull ${status.behind} ${status.behind === 1 ? "commit" : "commits"}`;
}

export const matchingBranches = (branches: readonly string[], filter: string) => {
  const needle = filter.toLowerCase();
  return branches.filter((b) => b.toLowerCase().includes(needle));
};

export const refsText = (refs: readonly string[]) => refs.join(", ").replaceAll("->", "→");

// The file tree's letters: only when the git state's repository holds the tree's folder, keyed by
// the path below that folder. Conflicts read as "M" there.
export interface TreeLetter {
  letter: string;
  kind: ChangeKind;
}

const samePath = (p: string) => p.replaceAll("\\", "/").replace(/\/+$/, "").toLowerCase();

// `inner` is the folder `outer` or lies in it.
export function folderHolds(outer: string | null, inner: string): boolean {
  if (!outer || !inner) return false;
  const a = samePath(outer);
  const b = samePath(inner);
  return b === a || b.startsWith(a + "/");
}

export function treeLetters(files: readonly GitFile[], repoRoot: string | null, treeRoot: string): Map<string, TreeLetter> | null {
  if (!folderHolds(repoRoot, treeRoot)) return null;
  const below = samePath(treeRoot).slice(samePath(repoRoot!).length + 1);
  const prefix = below ? below + "/" : "";
  const letters = new Map<string, TreeLetter>();
  for (const { path, code } of files) {
    if (!path.toLowerCase().startsWith(prefix)) continue;
    const kind = code === "??" ? "untracked" : isConflict(code) ? "modified" : kindOf(code);
    letters.set(path.slice(prefix.length), { letter: LETTER[kind], kind });
  }
  return letters;
}
