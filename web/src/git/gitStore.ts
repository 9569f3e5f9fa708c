// The page's one git state, shared by the panel and the sidebar footer. Refreshes carry a sequence
// number so a slow answer for an older refresh or another folder never overwrites a newer one;
// polling runs only while a git view is mounted.

import type { Timers } from "../files/search/busy";
import type { CommitMode, CommitOptions, GitFile, GitOperation, GitReport } from "./gitRules";

export interface GitCommit {
  hash: string;
  author: string;
  email: string;
  time: string;
  subject: string;
  parents: string[];
  refs: string[];
  at: number;
}

export interface GitFileInfo {
  path: string;
  hash: string;
  author: string;
  email: string;
  at: number;
  subject: string;
}

export interface GitState {
  root: string | null;
  repo: string | null;
  repoRoot: string | null;
  branch: string | null;
  files: GitFile[];
  // what git has open in the repository, as the last report said
  operation: GitOperation | null;
  log: GitCommit[];
  details: Record<string, GitFileInfo>;
  error: string | null;
  statusFailed: boolean;
  loading: boolean;
}

export interface GitDeps extends Timers {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // The folder to show: the search root, "" without one.
  currentRoot(): string;
  // Calls `run` whenever the window gains focus; answers the unsubscribe.
  onFocus(run: () => void): () => void;
  logError(error: unknown): void;
  // A failure's text for the user.
  describe(error: unknown): string;
  // A git action may have changed files under the folder (the repository's top folder).
  filesChanged(folder: string): void;
}

// The actions that change the working tree's files: a sync only when it pulls.
export function changesFiles(cmd: string, args: Record<string, unknown>): boolean {
  if (cmd === "git_sync") return args.action === "pull" || args.action === "pull-rebase";
  return cmd === "git_discard" || cmd === "git_switch" || cmd === "git_commit_action" || cmd === "git_ignore";
}

export const POLL_MS = 1500;
export const FORCE_EVERY_TICKS = 10;
export const LOG_PAGE = 100;

const EMPTY: GitState = {
  root: null,
  repo: null,
  repoRoot: null,
  branch: null,
  files: [],
  operation: null,
  log: [],
  details: {},
  error: null,
  statusFailed: false,
  loading: false,
};

export class GitStore {
  private state: GitState = EMPTY;
  private readonly listeners = new Set<(s: GitState) => void>();
  private sequence = 0;
  private views = 0;
  private ticks = 0;
  private timer: unknown = null;
  private unfocus: (() => void) | null = null;

  constructor(private readonly deps: GitDeps) {}

  get current(): GitState {
    return this.state;
  }

  subscribe(listener: (s: GitState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // A git view mounts: polling runs until the last one unmounts.
  mount(): () => void {
    if (this.views++ === 0) {
      this.ticks = 0;
      this.schedule();
      this.unfocus = this.deps.onFocus(() => this.forceUnlessLoading());
      void this.refresh(true);
    }
    let mounted = true;
    return () => {
      if (!mounted) return;
      mounted = false;
      if (--this.views > 0) return;
      if (this.timer !== null) this.deps.clear(this.timer);
      this.timer = null;
      this.unfocus?.();
      this.unfocus = null;
    };
  }

  async refresh(force: boolean): Promise<void> {
    const root = this.deps.currentRoot();
    if (!root) {
      this.sequence++;
      this.set({ ...EMPTY, error: "no-folder" });
      return;
    }
    if (!force && root === this.state.root) return;
    const seq = ++this.sequence;
    const changed = root !== this.state.root;
    this.set({
      ...(changed ? { repo: null, repoRoot: null, branch: null, files: [], operation: null, log: [], statusFailed: false } : {}),
      root,
      loading: true,
      error: null,
      details: {},
    });
    const current = () => seq === this.sequence && root === this.state.root;
    const [status, branch, repoRoot] = await Promise.all([
      this.deps.invoke("git_status", { root }).then(
        (r) => r as GitReport,
        (error: unknown) => this.deps.describe(error),
      ),
      this.deps.invoke("git_branch", { root }).then(
        (b) => (b as string) || null,
        () => null,
      ),
      this.deps.invoke("git_repo_root", { root }).then(
        (r) => (r as string | null) ?? null,
        () => null,
      ),
    ]);
    if (!current()) return;
    if (typeof status === "string") {
      this.set({ loading: false, error: status, statusFailed: true, branch, repoRoot });
      return;
    }
    if (status.error === "no-repo") {
      this.set({ loading: false, repo: null, repoRoot: null, branch: null, files: [], operation: null, log: [], details: {}, error: "no-repo", statusFailed: false });
      return;
    }
    this.set({
      loading: false,
      repo: root,
      repoRoot,
      branch,
      files: status.files,
      operation: status.operation ?? null,
      error: status.error,
      statusFailed: status.error !== null && status.files.length === 0,
    });
    this.loadBackground(root, seq);
  }

  stage(paths: string[]): Promise<void> {
    return this.change("git_stage", paths);
  }

  unstage(paths: string[]): Promise<void> {
    return this.change("git_unstage", paths);
  }

  // Answers the failure text, or null once the commit landed.
  async commit(text: string, mode: CommitMode, options: CommitOptions): Promise<string | null> {
    const root = this.state.root;
    if (!root) return "No folder open";
    if (!text.trim()) return "Empty message";
    let report: GitReport;
    try {
      report = (await this.deps.invoke("git_commit", { root, message: text, mode, options })) as GitReport;
    } catch (error) {
      return this.deps.describe(error);
    }
    if (root === this.state.root) {
      this.set({ files: report.files, operation: report.operation ?? null });
      this.loadLog(root);
    }
    return report.error;
  }

  // A command on the state's folder (an argument `root` overrides it).
  call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const root = this.state.root;
    if (!root) return Promise.reject(new Error("No folder open"));
    return this.deps.invoke(cmd, { root, ...args }) as Promise<T>;
  }

  // A change git makes for the user: answers its failure text (thrown, or a report's error) or
  // null, and refreshes the state either way. Files it may have changed are announced, also after
  // a failure (a conflicted pull changes some).
  async act(cmd: string, args: Record<string, unknown> = {}): Promise<string | null> {
    const folder = this.state.repoRoot ?? this.state.root;
    let failure: string | null = null;
    try {
      const answer = await this.call<unknown>(cmd, args);
      if (answer && typeof answer === "object" && "error" in answer) failure = (answer as GitReport).error;
    } catch (error) {
      failure = this.deps.describe(error);
    }
    if (folder && changesFiles(cmd, args)) this.deps.filesChanged(folder);
    await this.refresh(true);
    return failure;
  }

  private async change(cmd: string, paths: string[]): Promise<void> {
    const root = this.state.root;
    if (!root) return;
    try {
      const report = (await this.deps.invoke(cmd, { root, paths, all: paths.length === 0 })) as GitReport;
      if (root !== this.state.root) return;
      // A failed report without files keeps what was known so far.
      const kept = report.error !== null && report.files.length === 0;
      this.set({ files: kept ? this.state.files : report.files, operation: kept ? this.state.operation : (report.operation ?? null), error: report.error });
    } catch (error) {
      if (root === this.state.root) this.set({ error: this.deps.describe(error) });
    }
  }

  private loadBackground(root: string, seq: number): void {
    this.loadLog(root);
    this.deps.invoke("git_file_details", { root }).then(
      (list) => {
        if (seq !== this.sequence) return;
        this.set({ details: Object.fromEntries((list as GitFileInfo[]).map((d) => [d.path, d])) });
      },
      (error: unknown) => {
        this.deps.logError(error);
        if (seq === this.sequence) this.set({ details: {} });
      },
    );
  }

  private loadLog(root: string): void {
    const seq = this.sequence;
    this.deps.invoke("git_log", { root, max: LOG_PAGE, skip: 0 }).then(
      (log) => {
        if (seq === this.sequence) this.set({ log: log as GitCommit[] });
      },
      (error: unknown) => {
        this.deps.logError(error);
        if (seq === this.sequence) this.set({ log: [] });
      },
    );
  }

  private forceUnlessLoading(): void {
    if (!this.state.loading) void this.refresh(true);
  }

  private schedule(): void {
    this.timer = this.deps.set(() => {
      this.ticks++;
      if (this.ticks % FORCE_EVERY_TICKS === 0) this.forceUnlessLoading();
      else if (this.deps.currentRoot() !== (this.state.root ?? "")) void this.refresh(false);
      this.schedule();
    }, POLL_MS);
  }

  private set(patch: Partial<GitState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener(this.state);
  }
}
