// The page's one search state: typing restarts a short wait, then a native run streams batches
// that are merged every 32 ms and capped; a newer run cancels the older one, and finished lists are
// cached so that running a search again shows its old results at once.

import type { Timers } from "./busy";
import {
  appendCapped,
  batchIdOf,
  cacheKey,
  debounceMs,
  FLUSH_MS,
  minQueryLength,
  SearchCache,
  type SearchBatchPayload,
  type SearchMatch,
  type SearchOptions,
} from "./searchRules";

export interface SearchState extends SearchOptions {
  isOpen: boolean;
  results: SearchMatch[];
  // the results shown are the whole outcome of a finished search
  finished: boolean;
  loading: boolean;
  error: string | null;
  expandedFiles: Record<string, boolean>;
  currentBatchId: string | null;
}

export interface SearchDeps extends Timers {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: SearchBatchPayload) => void): Promise<unknown>;
  // The page's error log, area "search".
  logError(error: unknown): void;
  // The console's error line.
  print(message: string, error: unknown): void;
}

export const BATCH_EVENT = "search-results-batch";
export const NO_ROOT = "No workspace folder open";

const INITIAL: SearchState = {
  isOpen: false,
  query: "",
  includePattern: "",
  excludePattern: "",
  caseSensitive: false,
  wholeWord: false,
  useRegex: false,
  results: [],
  finished: false,
  loading: false,
  error: null,
  expandedFiles: {},
  currentBatchId: null,
};

export type OptionChange = Partial<SearchOptions>;

export class SearchStore {
  private state: SearchState = INITIAL;
  private root = "";
  private readonly listeners = new Set<(s: SearchState) => void>();
  private readonly cache = new SearchCache();
  private listening: Promise<unknown> | null = null;
  private sequence = 0;
  private debounce: unknown = null;
  private flushTimer: unknown = null;
  private buffer: SearchMatch[] = [];
  private accumulated: SearchMatch[] = [];
  private showingCached = false;
  private runKey = "";

  constructor(private readonly deps: SearchDeps) {}

  get current(): SearchState {
    return this.state;
  }

  get searchRoot(): string {
    return this.root;
  }

  subscribe(listener: (s: SearchState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  setRoot(root: string): void {
    if (root === this.root) return;
    this.root = root;
    if (root) this.deps.invoke("fs_refresh_search_index", { root }).catch((error) => this.deps.logError(error));
  }

  change(options: OptionChange): void {
    this.set(options);
    this.restart();
  }

  open(): void {
    this.set({ isOpen: true });
    if (this.state.query) this.restart();
  }

  // Escape: the running batch ends and the results go; the fields keep their text.
  close(): void {
    this.clearTimer("debounce");
    this.stopRun();
    this.set({ isOpen: false, results: [], finished: false, loading: false, expandedFiles: {}, currentBatchId: null });
  }

  toggleFile(path: string): void {
    const expanded = this.state.expandedFiles[path] !== false;
    this.set({ expandedFiles: { ...this.state.expandedFiles, [path]: !expanded } });
  }

  showError(error: string): void {
    this.set({ error });
  }

  private restart(): void {
    this.clearTimer("debounce");
    this.debounce = this.deps.set(() => {
      this.debounce = null;
      void this.run();
    }, debounceMs(this.state.useRegex));
  }

  private async run(): Promise<void> {
    const s = this.state;
    const mine = this.stopRun();
    if (s.query.length < minQueryLength(s.useRegex) || !this.root) {
      this.set({ results: [], finished: false, loading: false, currentBatchId: null, error: s.query && !this.root ? NO_ROOT : null });
      return;
    }
    const batchId = batchIdOf(mine, this.deps.now());
    const root = this.root;
    this.runKey = cacheKey(root, s);
    const cached = this.cache.get(this.runKey);
    this.showingCached = !!cached;
    this.set({ results: cached ?? [], finished: false, loading: true, error: null, currentBatchId: batchId });
    const failed = (error: unknown) => {
      if (mine === this.sequence) this.set({ results: [], finished: false, loading: false, error: String(error), currentBatchId: null });
    };
    if (!(await this.listenOnce().then(() => true, failed))) return;
    if (mine !== this.sequence) return;
    const { query, caseSensitive, wholeWord, useRegex, includePattern, excludePattern } = s;
    await this.deps
      .invoke("fs_search_files", { root, query, caseSensitive, wholeWord, useRegex, includePattern, excludePattern, contextLines: 0, batchId })
      .catch(failed);
  }

  // Ends the current run on both sides and starts a new sequence number, which it answers.
  private stopRun(): number {
    this.sequence += 1;
    const running = this.state.currentBatchId;
    if (running) this.deps.invoke("fs_search_cancel", { batchId: running }).catch((error) => this.deps.logError(error));
    this.clearTimer("flushTimer");
    this.buffer = [];
    this.accumulated = [];
    return this.sequence;
  }

  private listenOnce(): Promise<unknown> {
    this.listening ??= this.deps.listen(BATCH_EVENT, (payload) => this.receive(payload)).catch((error) => {
      this.deps.print("[search] failed to register event listener:", error);
      this.listening = null;
      throw error;
    });
    return this.listening;
  }

  private receive(batch: SearchBatchPayload): void {
    if (!batch || batch.batchId !== this.state.currentBatchId) return;
    if (batch.matches?.length) this.buffer.push(...batch.matches);
    if (batch.done) {
      // Drawn in a task of its own: the parse of a large delivery and the list's drawing in one task
      // held the page's frames and timers for both.
      this.clearTimer("flushTimer");
      this.flushTimer = this.deps.set(() => this.finish(), 0);
    } else if (this.flushTimer === null) {
      this.flushTimer = this.deps.set(() => {
        this.flushTimer = null;
        this.flush();
      }, FLUSH_MS);
    }
  }

  private finish(): void {
    this.flushTimer = null;
    this.flush();
    this.cache.store(this.runKey, this.accumulated);
    this.set({ results: this.accumulated, finished: true, loading: false, currentBatchId: null });
  }

  private flush(): void {
    if (!this.buffer.length) return;
    this.accumulated = appendCapped(this.accumulated, this.buffer);
    this.buffer = [];
    if (!this.showingCached) this.set({ results: this.accumulated });
  }

  private clearTimer(which: "debounce" | "flushTimer"): void {
    if (this[which] !== null) this.deps.clear(this[which]);
    this[which] = null;
  }

  private set(patch: Partial<SearchState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l(this.state);
  }
}
