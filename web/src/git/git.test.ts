import { describe, expect, it } from "vitest";

import {
  canCommit,
  changeCountText,
  commitButtonText,
  currentDiffKind,
  fieldHeight,
  groupRows,
  kindOf,
  leavingQuestion,
  LETTER,
  matchingBranches,
  NO_OPTIONS,
  operationLine,
  pullTooltip,
  pushOffer,
  refsText,
  rowsOf,
  sortRows,
  syncEntries,
  treeLetters,
  treeOf,
  type CommitContext,
  type CommitMode,
  type GitFile,
  type GitOperation,
  type GitReport,
  type RemoteStatus,
  type RowFolder,
} from "./gitRules";
import { CommitDrafts } from "./commitDraft";
import { diffTabFile } from "./gitTabs";
import { ageText, commitAge, diffHeader } from "./historyRow";
import { SETUP_MISMATCH, SummaryDraft } from "./summaryDraft";
import { changesFiles, FORCE_EVERY_TICKS, GitStore, POLL_MS } from "./gitStore";

const file = (path: string, code: string): GitFile => ({ path, code });

describe("change rows", () => {
  it("gives staged and unstaged rows by the two status characters, with their letters", () => {
    const table: [string, [boolean, string][]][] = [
      ["M ", [[true, "M"]]],
      [" M", [[false, "M"]]],
      [
        "MM",
        [
          [true, "M"],
          [false, "M"],
        ],
      ],
      ["??", [[false, "U"]]],
      ["A ", [[true, "A"]]],
      [
        "AM",
        [
          [true, "A"],
          [false, "A"],
        ],
      ],
      [" D", [[false, "D"]]],
      ["R ", [[true, "R"]]],
      // A conflict is one unstaged row, whichever sides git lists: its box stages the resolution.
      ["UU", [[false, "C"]]],
      ["AU", [[false, "C"]]],
      ["DD", [[false, "C"]]],
      ["AA", [[false, "C"]]],
      ["T ", [[true, "M"]]],
    ];
    for (const [code, expected] of table) {
      const rows = rowsOf([file("a", code)]);
      expect(
        rows.map((r) => [r.staged, LETTER[r.kind]]),
        code,
      ).toEqual(expected);
    }
    expect(kindOf("??")).toBe("untracked");
  });

  it("sorts by path, or by file name with ties by path", () => {
    const rows = rowsOf([file("src/b.ts", " M"), file("a/z.ts", " M"), file("z/b.ts", " M"), file("a.ts", " M")]);
    expect(sortRows(rows, false).map((r) => r.path)).toEqual(["a.ts", "a/z.ts", "src/b.ts", "z/b.ts"]);
    expect(sortRows(rows, true).map((r) => r.path)).toEqual(["a.ts", "src/b.ts", "z/b.ts", "a/z.ts"]);
  });

  it("groups rows and offers Stage all and Unstage all where they apply", () => {
    const rows = rowsOf([file("s", "M "), file("both", "MM"), file("new", "??")]);
    const shape = (g: ReturnType<typeof groupRows>) => g.map((x) => [x.name, x.rows.length, x.action]);
    expect(shape(groupRows(rows, "staging"))).toEqual([
      ["Staged", 2, "Unstage all"],
      ["Changes", 2, "Stage all"],
    ]);
    // "Tracked" holds the unstaged half of "MM", so it carries Stage all, not "Untracked".
    expect(shape(groupRows(rows, "tracking"))).toEqual([
      ["Tracked", 3, "Stage all"],
      ["Untracked", 1, null],
    ]);
    expect(shape(groupRows(rowsOf([file("s", "M "), file("new", "??")]), "tracking"))).toEqual([
      ["Tracked", 1, null],
      ["Untracked", 1, "Stage all"],
    ]);
    expect(shape(groupRows(rows, "none"))).toEqual([["All changes", 4, "Stage all"]]);
    // During a merge: the staged file is under "Staged", the conflict only under "Changes".
    expect(shape(groupRows(rowsOf([file("new", "A "), file("c", "UU")]), "staging"))).toEqual([
      ["Staged", 1, "Unstage all"],
      ["Changes", 1, "Stage all"],
    ]);
    expect(groupRows([], "staging")).toEqual([]);
  });
});

describe("an open diff tab", () => {
  it("keeps the side it was opened with while the file has it, else shows the side left, else no diff", () => {
    const files = (code: string): GitFile[] => [{ path: "other.txt", code: " M" }, ...(code ? [{ path: "a.txt", code }] : [])];
    const table: [string, "staged" | "unstaged" | "untracked" | undefined, string | null][] = [
      ["MM", "staged", "staged"],
      ["MM", "unstaged", "unstaged"],
      ["MM", undefined, "unstaged"],
      [" M", "staged", "unstaged"], // unstaged again: the working tree's side
      ["M ", "unstaged", "staged"], // staged since: the staged side
      ["??", undefined, "untracked"],
      ["A ", "untracked", "staged"],
      ["", "unstaged", null], // discarded: nothing to show
    ];
    for (const [code, opened, shown] of table) expect([code, opened, currentDiffKind(files(code), "a.txt", opened)]).toEqual([code, opened, shown]);
  });

  it("finds its file only under its own repository", () => {
    expect(diffTabFile("diff//home/u/repo/src/a.txt", "/home/u/repo")).toBe("src/a.txt");
    expect(diffTabFile("diff//home/u/repo2/a.txt", "/home/u/repo")).toBeNull();
    expect(diffTabFile("diff//home/u/repo/", "/home/u/repo")).toBeNull();
    expect(diffTabFile("diff//home/u/repo/a.txt", "")).toBeNull();
  });
});

describe("tree view", () => {
  it("nests rows by folder, folders by name before the files, rows in the order given", () => {
    const rows = sortRows(rowsOf([file("z.txt", " M"), file("src/b/x.ts", " M"), file("src/a.ts", "??"), file("Docs/r.md", "M "), file("src/b/c/y.ts", " D")]), false);
    const shape = (f: RowFolder): unknown => [f.path, f.folders.map(shape), f.rows.map((r) => r.path)];
    expect(shape(treeOf(rows))).toEqual([
      "",
      [
        ["Docs", [], ["Docs/r.md"]],
        ["src", [["src/b", [["src/b/c", [], ["src/b/c/y.ts"]]], ["src/b/x.ts"]]], ["src/a.ts"]],
      ],
      ["z.txt"],
    ]);
  });
});

describe("remotes", () => {
  const status = (s: Partial<RemoteStatus>): RemoteStatus => ({ ahead: 0, behind: 0, remote: "origin", upstream: true, ...s });
  const shown = (entries: ReturnType<typeof syncEntries>) => entries.map((e) => (e ? [e.label, e.action, e.remote ?? null, !!e.disabled] : "No configured remotes"));

  it("offers push to the upstream, publish without one, the other remotes and force push only with a remote", () => {
    expect(shown(syncEntries(status({}), ["backup", "origin"]))).toEqual([
      ["Fetch", "fetch", null, false],
      ["Pull with rebase…", "pull-rebase", null, false],
      ["Push", "push-upstream", "origin", false],
      ["Push to backup", "push", "backup", false],
      ["Fetch from backup", "fetch", "backup", false],
      ["Force push with lease…", "force-push", "origin", false],
    ]);
    // No upstream and no status: the first remote is the current one.
    expect(shown(syncEntries(null, ["backup"])).slice(2)).toEqual([
      ["Publish branch to backup", "publish", "backup", false],
      ["Force push with lease…", "force-push", "backup", false],
    ]);
    expect(shown(syncEntries(status({ remote: null, upstream: false }), [])).slice(2)).toEqual(["No configured remotes", ["Force push with lease…", "force-push", null, true]]);
    // A detached HEAD has no branch to pull into, push or publish.
    const detached = status({ remote: null, upstream: false });
    expect(shown(syncEntries(detached, ["origin", "backup"], true))).toEqual([["Fetch", "fetch", null, false]]);
    expect(shown(syncEntries(detached, [], true))).toEqual([["Fetch", "fetch", null, false], "No configured remotes"]);
    // A repository git refuses: every sync would be refused the same way.
    expect(syncEntries(null, [], false, true)).toEqual([]);
    expect(syncEntries(status({}), ["origin"], true, true)).toEqual([]);
  });

  it("names the commits a switch from a detached HEAD would leave behind", () => {
    const one = leavingQuestion({ commits: [{ hash: "abc1234", subject: "Try a fix" }], total: 1 }, "main");
    expect(one).toEqual([
      "Leave a commit behind?",
      "HEAD is detached, and this commit is on no branch:\n\nabc1234  Try a fix\n\nAfter switching to main, only git reflog would still find it. Create a branch to keep it, or switch anyway.",
    ]);
    const many = leavingQuestion({ commits: [{ hash: "b", subject: "two" }, { hash: "a", subject: "one" }], total: 12 }, "dev");
    expect(many[0]).toBe("Leave 12 commits behind?");
    expect(many[1]).toContain("these commits are on no branch:\n\nb  two\na  one\n…and 10 more\n\nAfter switching to dev, only git reflog would still find them.");
  });

  it("turns the commit button into a push only when nothing is to commit, amend is off and the branch is ahead", () => {
    const staged = [file("a", "M ")];
    const unstaged = [file("a", " M")];
    const table: [Parameters<typeof pushOffer>, string | null][] = [
      [["staged", unstaged, false, status({ ahead: 2 })], "Push to origin/push-upstream"],
      [["staged", unstaged, false, status({ ahead: 2, upstream: false })], "Publish branch to origin/publish"],
      [["staged", staged, false, status({ ahead: 2 })], null],
      [["tracked", unstaged, false, status({ ahead: 2 })], null],
      [["staged", [], true, status({ ahead: 2 })], null],
      [["staged", [], false, status({ ahead: 0 })], null],
      [["staged", [], false, status({ ahead: 3, remote: null })], null],
      [["staged", [], false, null], null],
      // An open operation or a conflict: the button commits (or says why it cannot).
      [["staged", [], false, status({ ahead: 2 }), { kind: "merge", head: "abc1234", message: "" }], null],
      [["staged", [], false, status({ ahead: 2 }), { kind: "rebase", head: "", message: "" }], null],
      [["staged", [file("c", "UU")], false, status({ ahead: 2 })], null],
    ];
    for (const [args, expected] of table) {
      const offer = pushOffer(...args);
      expect(offer && `${offer.label}/${offer.action}`, JSON.stringify(args)).toBe(expected);
    }
  });

  it("words Pull by the commits behind, or why it is off", () => {
    expect([pullTooltip(status({ behind: 1 })), pullTooltip(status({ behind: 3 })), pullTooltip(status({ upstream: false })), pullTooltip(null)]).toEqual([
      "Pull 1 commit",
      "Pull 3 commits",
      "No upstream yet: publish the branch from Git actions first",
      "No upstream yet: publish the branch from Git actions first",
    ]);
    expect(matchingBranches(["main", "Feature/Login", "fix-login"], "LOGIN")).toEqual(["Feature/Login", "fix-login"]);
    expect(refsText(["HEAD -> main", "origin/main"])).toBe("HEAD → main, origin/main");
  });
});

describe("file tree letters", () => {
  const files = [file("a.txt", "??"), file("src/b.ts", " M"), file("src/c.ts", "A "), file("src/d.ts", "UU"), file("src/e.ts", " D"), file("src/f.ts", "R "), file("other/g.ts", " M")];
  const flat = (m: ReturnType<typeof treeLetters>) => m && [...m].map(([k, v]) => `${k}=${v.letter}`);

  it("maps the changed files under the tree's folder by their path below it, only inside the repository", () => {
    expect(flat(treeLetters(files, "/home/me/repo", "/home/me/repo/"))).toEqual(["a.txt=U", "src/b.ts=M", "src/c.ts=A", "src/d.ts=M", "src/e.ts=D", "src/f.ts=R", "other/g.ts=M"]);
    expect(flat(treeLetters(files, "/home/me/repo", "/home/me/Repo/src"))).toEqual(["b.ts=M", "c.ts=A", "d.ts=M", "e.ts=D", "f.ts=R"]);
    expect(treeLetters(files, "/home/me/repo", "/home/me/repo2")).toBeNull();
    expect(treeLetters(files, "/home/me/repo", "/home/me")).toBeNull();
    expect(treeLetters(files, null, "/home/me/repo")).toBeNull();
  });
});

describe("ages", () => {
  it("counts in the largest unit that fits, falling back to the log's text without a time", () => {
    const table: [number, string][] = [
      [59, "now"],
      [60, "1m"],
      [3599, "59m"],
      [3600, "1h"],
      [86399, "23h"],
      [86400, "1d"],
      [604799, "6d"],
      [604800, "1w"],
      [2591999, "4w"],
      [2592000, "1mo"],
      [31535999, "12mo"],
      [31536000, "1y"],
      [-5, "now"],
    ];
    for (const [ago, text] of table) expect(ageText(1_000_000_000 - ago, 1_000_000_000), String(ago)).toBe(text);
    expect(commitAge({ at: 0, time: "3 days ago" }, 1_000_000_000)).toBe("3 days ago");
    const info = { path: "a.ts", hash: "abc1234", author: "Ann", email: "ann@example.invalid", at: 1_000_000_000 - 7200, subject: "Fix it" };
    expect(diffHeader(info, 1_000_000_000)).toBe("● Ann <ann@example.invalid> · abc1234 · 2h\nFix it\n\n");
  });
});

describe("commit box", () => {
  const base: CommitContext = { message: "fix", mode: "staged", options: NO_OPTIONS, files: [file("a", "M ")], operation: null, logEmpty: false, busy: false, loading: false };
  const op = (kind: GitOperation["kind"], message = "", head = "abc1234"): GitOperation => ({ kind, head, message });
  it("allows a commit only with a message, nothing busy and changes for the mode (or an amend)", () => {
    const unstaged = [file("a", " M")];
    const untracked = [file("n", "??")];
    const amend = { ...NO_OPTIONS, amend: true };
    const table: [Partial<CommitContext>, boolean][] = [
      [{}, true],
      [{ message: "  \n" }, false],
      [{ busy: true }, false],
      [{ loading: true }, false],
      [{ files: unstaged }, false],
      [{ files: unstaged, mode: "tracked" }, true],
      [{ files: untracked, mode: "tracked" }, false],
      [{ files: untracked, mode: "all" }, true],
      [{ files: [file("c", "UU")] }, false], // a conflict is nothing staged yet
      [{ files: [], options: amend }, true],
      [{ files: [], options: amend, logEmpty: true }, false],
    ];
    for (const [change, expected] of table) expect(canCommit({ ...base, ...change }), JSON.stringify(change)).toBe(expected);
  });

  it("concludes a merge, cherry-pick or revert with nothing else staged, and never commits over a conflict", () => {
    const conflicted = [file("c", "UU"), file("a", "M ")];
    const table: [Partial<CommitContext>, boolean][] = [
      // The resolution equals HEAD: nothing staged, yet the commit concludes the operation.
      ...(["merge", "cherry-pick", "revert"] as const).flatMap((kind): [Partial<CommitContext>, boolean][] => [
        [{ files: [], operation: op(kind) }, true],
        [{ files: [file("n", "??")], mode: "tracked", operation: op(kind) }, true],
        [{ files: [], operation: op(kind), message: " " }, false],
      ]),
      // A rebase goes on by git's own commands; nothing staged is nothing to commit.
      [{ files: [], operation: op("rebase", "", "") }, false],
      // Any conflict left: git would refuse, and "Commit All" would stage its markers.
      [{ files: conflicted }, false],
      [{ files: conflicted, operation: op("merge") }, false],
      [{ files: conflicted, mode: "all" }, false],
      [{ files: conflicted, options: { ...NO_OPTIONS, amend: true } }, false],
    ];
    for (const [change, expected] of table) expect(canCommit({ ...base, ...change }), JSON.stringify(change)).toBe(expected);
  });

  it("says in one line which operation the next commit concludes", () => {
    const table: [GitOperation | null, string | null][] = [
      [op("merge", "Merge branch 'feature'"), "Merging feature: the next commit concludes the merge"],
      [op("merge", "Merge branch 'feature' into dev\n\nBody"), "Merging feature: the next commit concludes the merge"],
      [op("merge", "Merge remote-tracking branch 'origin/main'"), "Merging origin/main: the next commit concludes the merge"],
      [op("merge", "Merge branch 'main' of https://example.invalid/r.git"), "Merging main: the next commit concludes the merge"],
      [op("merge", "Merge branches 'a', 'b' and 'c'"), "Merging a, b and c: the next commit concludes the merge"],
      [op("merge", "Merge tag 'v1.2'"), "Merging v1.2: the next commit concludes the merge"],
      // A message the user rewrote, or none: the merged commit.
      [op("merge", "Bring in the 'new' parser"), "Merging abc1234: the next commit concludes the merge"],
      [op("merge", ""), "Merging abc1234: the next commit concludes the merge"],
      [op("cherry-pick", "Add the thing"), "Cherry-picking abc1234: the next commit concludes the cherry-pick"],
      [op("revert", 'Revert "Add the thing"'), "Reverting abc1234: the next commit concludes the revert"],
      [op("revert", "", ""), "Reverting a commit: the next commit concludes the revert"],
      [op("rebase", "", ""), null],
      [op("am", "", ""), null],
      [null, null],
    ];
    for (const [operation, line] of table) expect(operationLine(operation), JSON.stringify(operation)).toBe(line);
  });

  it("names the main button by mode, amend and work under way", () => {
    expect(commitButtonText("staged", false, false)).toBe("Commit");
    expect(commitButtonText("tracked", false, false)).toBe("Commit Tracked");
    expect(commitButtonText("all", false, false)).toBe("Commit All");
    expect(commitButtonText("all", true, false)).toBe("Amend Commit");
    expect(commitButtonText("staged", true, true)).toBe("Working…");
  });

  it("keeps the message field between 32 and 120 px; counts changes up to the status cap", () => {
    expect([10, 50, 400].map(fieldHeight)).toEqual([32, 50, 120]);
    expect([1, 2, 499, 500].map(changeCountText)).toEqual(["1 change", "2 changes", "499 changes", "≥500 changes (display limit)"]);
  });
});

describe("commit drafts", () => {
  it("keep each folder's message, mode and options until a commit; a branch change resets the options", () => {
    const drafts = new CommitDrafts();
    const amend = { ...NO_OPTIONS, amend: true };
    drafts.onBranch("/a", "main");
    drafts.change("/a", { message: "wip", mode: "all", options: amend });
    drafts.change("/b", { message: "other" });
    drafts.onBranch("/a", null); // loading again after coming back
    drafts.onBranch("/a", "main");
    expect(drafts.get("/a")).toMatchObject({ message: "wip", mode: "all", options: amend });
    expect(drafts.get("/b").message).toBe("other");
    drafts.onBranch("/a", "feature");
    expect(drafts.get("/a")).toMatchObject({ message: "wip", mode: "all", options: NO_OPTIONS });
    drafts.change("/a", { options: amend });
    drafts.committed("/a");
    expect(drafts.get("/a")).toMatchObject({ message: "", mode: "all", options: NO_OPTIONS });
    expect(drafts.get("/b").message).toBe("other");
  });

  it("offer git's prepared message once per operation, and only in an empty box", () => {
    const drafts = new CommitDrafts();
    const merge: GitOperation = { kind: "merge", head: "abc1234", message: "Merge branch 'side'" };
    expect(drafts.offer("/a", merge)).toBe(true);
    expect(drafts.get("/a").message).toBe("Merge branch 'side'");
    // Cleared by the user: not offered again for the same merge.
    drafts.change("/a", { message: "" });
    expect([drafts.offer("/a", merge), drafts.get("/a").message]).toEqual([false, ""]);
    // The next operation is offered afresh; a message being written is kept.
    const pick: GitOperation = { kind: "cherry-pick", head: "def5678", message: "Pick me" };
    expect(drafts.offer("/a", pick)).toBe(true);
    expect(drafts.get("/a").message).toBe("Pick me");
    drafts.change("/b", { message: "mine" });
    drafts.offer("/b", merge);
    expect(drafts.get("/b").message).toBe("mine");
    // Nothing to offer: a rebase, an operation without a message, none.
    for (const none of [{ kind: "rebase", head: "", message: "x" } as GitOperation, { ...merge, head: "0123456", message: "" }, null])
      expect(drafts.offer("/c", none), JSON.stringify(none)).toBe(false);
    expect(drafts.get("/c").message).toBe("");
  });
});

describe("git actions that change files", () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ["git_discard", { path: "a" }, true],
    ["git_switch", { branch: "b" }, true],
    ["git_commit_action", { action: "revert-abort" }, true],
    ["git_ignore", { path: "/p/x" }, true],
    ["git_sync", { action: "pull" }, true],
    ["git_sync", { action: "pull-rebase" }, true],
    ["git_sync", { action: "fetch" }, false],
    ["git_sync", { action: "force-push" }, false],
    ["git_stage", { paths: [] }, false],
  ])("%s %j: %s", (cmd, args, changes) => expect(changesFiles(cmd, args)).toBe(changes));
});

// A store whose commands answer when the test says so.
function harness(root = "/p") {
  const pending: { cmd: string; args: Record<string, unknown>; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  const timers: { run(): void; ms: number }[] = [];
  const focus = new Set<() => void>();
  const env = { root };
  const changed: string[] = [];
  const store = new GitStore({
    now: () => 0,
    set: (run, ms) => {
      const t = { run, ms };
      timers.push(t);
      return t;
    },
    clear: (t) => timers.splice(timers.indexOf(t as (typeof timers)[number]), 1),
    invoke: (cmd, args) => new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject })),
    currentRoot: () => env.root,
    onFocus: (run) => {
      focus.add(run);
      return () => focus.delete(run);
    },
    logError: () => {},
    describe: (e) => String(e),
    filesChanged: (folder) => changed.push(folder),
  });
  const answer = async (cmd: string, value: unknown, root?: string) => {
    const i = pending.findIndex((p) => p.cmd === cmd && (root === undefined || p.args.root === root));
    if (i < 0) throw new Error(`no pending ${cmd}`);
    pending.splice(i, 1)[0].resolve(value);
    await new Promise((r) => setTimeout(r, 0));
  };
  const tick = () => {
    const t = timers.shift();
    t?.run();
  };
  const report = (files: GitFile[], error: string | null = null): GitReport => ({ files, error });
  // A refresh that found a repository on "main" with these files; the background loads are dropped.
  const load = async (files: GitFile[]) => {
    void store.refresh(true);
    await answer("git_status", report(files));
    await answer("git_branch", "main");
    await answer("git_repo_root", root);
    pending.length = 0;
  };
  return { store, pending, timers, focus, env, changed, answer, tick, report, load };
}

describe("git state", () => {
  it("drops answers of an older refresh or another folder", async () => {
    const h = harness("/a");
    void h.store.refresh(false);
    h.env.root = "/b";
    void h.store.refresh(false);
    await h.answer("git_status", h.report([file("b.txt", "??")]), "/b");
    await h.answer("git_branch", "main", "/b");
    await h.answer("git_repo_root", "/b", "/b");
    await h.answer("git_status", h.report([file("stale", " M")]), "/a");
    await h.answer("git_branch", "old", "/a");
    await h.answer("git_repo_root", "/a", "/a");
    expect(h.store.current).toMatchObject({ root: "/b", repo: "/b", branch: "main", files: [file("b.txt", "??")], loading: false });
    // A repository loads its log and file details in the background.
    expect(h.pending.map((p) => [p.cmd, p.args.root])).toEqual([
      ["git_log", "/b"],
      ["git_file_details", "/b"],
    ]);
  });

  it("reads no-repo, status failures and a missing folder", async () => {
    const h = harness();
    void h.store.refresh(true);
    await h.answer("git_status", h.report([], "no-repo"));
    await h.answer("git_branch", "");
    await h.answer("git_repo_root", null);
    expect(h.store.current).toMatchObject({ repo: null, error: "no-repo", statusFailed: false });
    void h.store.refresh(true);
    h.pending.find((p) => p.cmd === "git_status")!.reject("git is broken");
    await h.answer("git_branch", "");
    await h.answer("git_repo_root", null);
    expect(h.store.current).toMatchObject({ error: "git is broken", statusFailed: true, loading: false });
    h.env.root = "";
    await h.store.refresh(false);
    expect(h.store.current).toMatchObject({ root: null, error: "no-folder", files: [] });
  });

  it("polls only while mounted: root checks every 1.5 s, forced every tenth tick and on focus", async () => {
    const h = harness();
    const statusCalls = () => h.pending.filter((p) => p.cmd === "git_status").length;
    const settle = async () => {
      while (h.pending.some((p) => p.cmd === "git_status")) await h.answer("git_status", h.report([file("a", " M")]));
      while (h.pending.length) h.pending.shift()!.resolve(null);
      await new Promise((r) => setTimeout(r, 0));
    };
    const unmount = h.store.mount();
    const second = h.store.mount();
    expect(statusCalls()).toBe(1);
    await settle();
    expect(h.timers.map((t) => t.ms)).toEqual([POLL_MS]);
    for (let i = 1; i < FORCE_EVERY_TICKS; i++) h.tick();
    expect(statusCalls()).toBe(0);
    h.tick();
    expect(statusCalls()).toBe(1);
    await settle();
    h.env.root = "/other";
    h.tick();
    expect(h.pending.find((p) => p.cmd === "git_status")?.args.root).toBe("/other");
    // Focus while loading does nothing; once loaded it forces a refresh.
    [...h.focus].forEach((run) => run());
    expect(statusCalls()).toBe(1);
    await settle();
    [...h.focus].forEach((run) => run());
    expect(statusCalls()).toBe(1);
    await settle();
    unmount();
    expect(h.timers.length).toBe(1);
    second();
    expect([h.timers.length, h.focus.size]).toEqual([0, 0]);
  });

  it("stages with all exactly when no path is named, keeping the files when a failed report has none", async () => {
    const h = harness();
    await h.load([file("a", " M")]);
    void h.store.stage([]);
    expect(h.pending[0].args).toEqual({ root: "/p", paths: [], all: true });
    await h.answer("git_stage", h.report([file("a", "M ")]));
    void h.store.unstage(["a"]);
    expect(h.pending[0].args).toEqual({ root: "/p", paths: ["a"], all: false });
    await h.answer("git_unstage", h.report([], "index locked"));
    expect(h.store.current).toMatchObject({ files: [file("a", "M ")], error: "index locked" });
  });

  it("commits: refuses without a folder or message, takes the report's files and reloads the log", async () => {
    const h = harness();
    expect(await h.store.commit("msg", "staged", NO_OPTIONS)).toBe("No folder open");
    await h.load([file("a", "M ")]);
    expect(await h.store.commit(" \n", "staged", NO_OPTIONS)).toBe("Empty message");
    const done = h.store.commit("msg", "all", { ...NO_OPTIONS, signoff: true });
    expect(h.pending[0].args).toEqual({ root: "/p", message: "msg", mode: "all", options: { amend: false, signoff: true, skipHooks: false } });
    await h.answer("git_commit", h.report([]));
    expect(await done).toBeNull();
    expect(h.store.current.files).toEqual([]);
    expect(h.pending.map((p) => p.cmd)).toEqual(["git_log"]);
  });

  it("keeps the operation each report names, and what it knew when a report failed without files", async () => {
    const h = harness();
    const merge: GitOperation = { kind: "merge", head: "abc1234", message: "Merge branch 'side'" };
    void h.store.refresh(true);
    await h.answer("git_status", { ...h.report([file("a", "UU")]), operation: merge });
    await h.answer("git_branch", "main");
    await h.answer("git_repo_root", "/p");
    h.pending.length = 0;
    expect(h.store.current.operation).toEqual(merge);
    void h.store.stage(["a"]);
    await h.answer("git_stage", h.report([], "index locked"));
    expect(h.store.current).toMatchObject({ files: [file("a", "UU")], operation: merge });
    void h.store.stage(["a"]);
    await h.answer("git_stage", { ...h.report([file("a", "M ")]), operation: merge });
    expect(h.store.current).toMatchObject({ files: [file("a", "M ")], operation: merge });
    const done = h.store.commit("Merge branch 'side'", "staged", NO_OPTIONS);
    await h.answer("git_commit", h.report([]));
    expect([await done, h.store.current.operation]).toEqual([null, null]);
  });

  it("reports an action's failure, thrown or in its report, refreshes either way, and announces files it may have changed", async () => {
    const h = harness();
    await h.load([file("a", " M")]);
    const settle = async () => {
      await h.answer("git_status", h.report([]));
      await h.answer("git_branch", "main");
      await h.answer("git_repo_root", "/p");
    };
    const discarded = h.store.act("git_discard", { path: "a", untracked: false });
    expect(h.pending[0].args).toEqual({ root: "/p", path: "a", untracked: false });
    await h.answer("git_discard", h.report([], "pathspec did not match"));
    await settle();
    expect(await discarded).toBe("pathspec did not match");
    expect(h.changed).toEqual(["/p"]);
    h.pending.length = 0;
    const synced = h.store.act("git_sync", { action: "push" });
    h.pending.shift()!.reject("rejected: non-fast-forward");
    await new Promise((r) => setTimeout(r, 0));
    await settle();
    expect(await synced).toBe("rejected: non-fast-forward");
    expect(h.changed).toEqual(["/p"]);
    h.pending.length = 0;
    const switched = h.store.act("git_switch", { branch: "b", create: true });
    await h.answer("git_switch", null);
    await settle();
    expect(await switched).toBeNull();
    expect(h.changed).toEqual(["/p", "/p"]);
    // The tree names its own folder.
    h.pending.length = 0;
    void h.store.act("git_ignore", { root: "/p/sub", path: "/p/sub/x", local: true });
    expect(h.pending[0].args).toEqual({ root: "/p/sub", path: "/p/sub/x", local: true });
  });
});

describe("AI summary", () => {
  // A host whose commands answer when the test says so, recording what the box shows.
  function box() {
    const calls: { cmd: string; args?: Record<string, unknown>; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
    const shown = { text: "typed", error: null as string | null, busy: false, picker: 0, root: "/p" as string | null, mode: "staged" as CommitMode };
    const draft = new SummaryDraft({
      call: (cmd, args) => new Promise((resolve, reject) => calls.push({ cmd, args, resolve: resolve as (v: unknown) => void, reject })),
      describe: String,
      root: () => shown.root,
      mode: () => shown.mode,
      setText: (t) => (shown.text = t),
      setError: (e) => (shown.error = e),
      setBusy: (b) => (shown.busy = b),
      openPicker: () => shown.picker++,
    });
    const answer = async (cmd: string, value: unknown) => {
      const i = calls.findIndex((c) => c.cmd === cmd);
      calls.splice(i, 1)[0].resolve(value);
      await new Promise((r) => setTimeout(r, 0));
    };
    return { calls, shown, draft, answer };
  }

  it("replaces the message with the draft unless it was edited meanwhile", async () => {
    const b = box();
    const first = b.draft.draft();
    expect(b.shown.busy).toBe(true);
    await b.answer("ai_summary_setup_required", false);
    expect(b.calls[0]).toMatchObject({ cmd: "git_summarize", args: { mode: "staged" } });
    await b.answer("git_summarize", "Add the parser");
    await first;
    expect([b.shown.text, b.shown.busy]).toEqual(["Add the parser", false]);

    const second = b.draft.draft();
    await b.answer("ai_summary_setup_required", false);
    b.draft.changed();
    await b.answer("git_summarize", "Stale draft");
    await second;
    expect(b.shown.text).toBe("Add the parser");
  });

  it("shows a failure in the banner and keeps the message", async () => {
    const b = box();
    const done = b.draft.draft();
    b.calls.shift()!.reject("Command ai_summary_setup_required not found");
    await done;
    expect(b.shown).toMatchObject({ text: "typed", error: "Command ai_summary_setup_required not found", busy: false });
  });

  it("continues after the set-up only for the same draft, folder and mode", async () => {
    const table: [string, (b: ReturnType<typeof box>) => void, boolean][] = [
      ["unchanged", () => {}, true],
      ["edited", (b) => b.draft.changed(), false],
      ["other folder", (b) => (b.shown.root = "/q"), false],
      ["other mode", (b) => (b.shown.mode = "all"), false],
      ["closed first", (b) => b.draft.setupClosed(), false],
    ];
    for (const [name, meanwhile, continues] of table) {
      const b = box();
      const asked = b.draft.draft();
      await b.answer("ai_summary_setup_required", true);
      await asked;
      expect(b.shown.picker, name).toBe(1);
      meanwhile(b);
      void b.draft.setupFinished();
      expect(b.calls.map((c) => c.cmd), name).toEqual(continues ? ["ai_summary_setup_required"] : []);
      expect(b.shown.error, name).toBe(continues ? null : SETUP_MISMATCH);
    }
  });
});
