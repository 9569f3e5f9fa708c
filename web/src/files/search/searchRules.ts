// The project search's rules on the page side: when a query is long enough, how long typing waits,
// batch ids, the merge cap, the cache of finished lists and the texts of the result list.

export interface SearchMatch {
  path: string;
  line: number;
  col: number;
  lineText: string;
  matchStart: number;
  matchEnd: number;
}

export interface SearchBatchPayload {
  batchId: string;
  matches: SearchMatch[];
  done: boolean;
}

export interface SearchOptions {
  query: string;
  includePattern: string;
  excludePattern: string;
  caseSensitive: boolean;
  wholeWord: boolean;
  useRegex: boolean;
}

export const MAX_RESULTS = 5_000;
export const FLUSH_MS = 32;
export const CACHE_ENTRIES = 30;

export const debounceMs = (useRegex: boolean) => (useRegex ? 300 : 150);
export const minQueryLength = (useRegex: boolean) => (useRegex ? 1 : 2);

export const batchIdOf = (sequence: number, nowMs: number) => `s${sequence}-${nowMs.toString(36)}`;

export const cacheKey = (root: string, o: SearchOptions) =>
  [root, o.query, o.caseSensitive, o.wholeWord, o.useRegex, o.includePattern, o.excludePattern].join("|");

// Appends to a new list, never longer than the cap.
export function appendCapped(list: readonly SearchMatch[], more: readonly SearchMatch[], cap = MAX_RESULTS): SearchMatch[] {
  const room = Math.max(0, cap - list.length);
  return list.concat(more.length > room ? more.slice(0, room) : more);
}

// The finished result lists by key, the least recently stored dropped first.
export class SearchCache {
  private entries = new Map<string, SearchMatch[]>();
  constructor(private readonly limit = CACHE_ENTRIES) {}

  get(key: string): SearchMatch[] | undefined {
    return this.entries.get(key);
  }

  store(key: string, list: SearchMatch[]): void {
    this.entries.delete(key);
    this.entries.set(key, list);
    if (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
  }

  keys(): string[] {
    return [...this.entries.keys()];
  }
}

export interface FileGroup {
  path: string;
  matches: SearchMatch[];
}

// Matches grouped by file, files in order of first appearance.
export function groupByFile(matches: readonly SearchMatch[]): FileGroup[] {
  const byPath = new Map<string, FileGroup>();
  for (const m of matches) {
    let group = byPath.get(m.path);
    if (!group) byPath.set(m.path, (group = { path: m.path, matches: [] }));
    group.matches.push(m);
  }
  return [...byPath.values()];
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function summaryText(results: number, files: number, loading: boolean): string {
  if (results === 0) return "No results";
  return `${plural(results, "result")} in ${plural(files, "file")}${loading ? "…" : ""}`;
}

// The summary line: the counts of the results shown, "Searching…" once a run is slow, and "No
// results" only as the outcome of a finished search, never while typing waits for one to start.
export function summaryLine(results: number, files: number, busy: boolean, finished: boolean): string | null {
  if (results) return summaryText(results, files, busy);
  if (busy) return "Searching…";
  return finished ? summaryText(0, 0, false) : null;
}

// A match row's text: the line without its leading white space, split around the match.
export function matchParts(m: Pick<SearchMatch, "lineText" | "matchStart" | "matchEnd">): [string, string, string] {
  const text = m.lineText.replace(/^\s+/, "");
  const removed = m.lineText.length - text.length;
  const start = Math.min(text.length, Math.max(0, m.matchStart - removed));
  const end = Math.min(text.length, Math.max(start, m.matchEnd - removed));
  return [text.slice(0, start), text.slice(start, end), text.slice(end)];
}

// The path of a file below the search root, in "/" names; a path outside it stays whole.
export function relativeTo(root: string, path: string): string {
  const base = root.replace(/[\\/]+$/, "");
  if (base && (path.startsWith(base + "/") || path.startsWith(base + "\\"))) return path.slice(base.length + 1).replace(/\\/g, "/");
  return path.replace(/\\/g, "/");
}
