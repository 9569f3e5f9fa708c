// The UI database "fernwick.db", opened on first use and shared by the whole window. A failed open
// is forgotten so the next statement tries again.

import { Database, errorText, invoke } from "../native";
import type { ExecuteResult } from "../native/sql";

export interface Sql {
  select<T>(query: string, values?: unknown[]): Promise<T[]>;
  execute(query: string, values?: unknown[]): Promise<ExecuteResult>;
}

const DATABASE_FILE = "fernwick.db";

let opening: Promise<Database> | null = null;

function connection(): Promise<Database> {
  if (!opening) {
    opening = Database.load();
    opening.catch(() => {
      opening = null;
    });
  }
  return opening;
}

export const pageDatabase: Sql = {
  select: async (query, values = []) => (await connection()).select(query, values),
  execute: async (query, values = []) => (await connection()).execute(query, values),
};

// The database-problem notice: an area that stops using the database is reported once. The notice
// names the cause: a lock (another window or program holds the file) or the database's own error
// with the file's path (damaged, not a database, a full disk), which is looked up when first needed.
export type NoticeArea = "projects" | "terminals";
const noticeAreas = new Set<NoticeArea>();
const noticeListeners = new Set<() => void>();
let noticeCause: unknown = null;
let databasePath: string | null = null;
let pathLookup: Promise<void> | null = null;

const notify = () => {
  for (const listener of [...noticeListeners]) listener();
};

const isLockError = (error: unknown) => /database (table |schema )?is locked/i.test(errorText(error));

export function raiseDatabaseNotice(area: NoticeArea, error: unknown): void {
  if (noticeAreas.has(area)) return;
  noticeAreas.add(area);
  if (noticeAreas.size === 1) noticeCause = error;
  console.warn(`[storage] ${area} are not using the database`, error);
  if (!isLockError(noticeCause)) {
    pathLookup ??= invoke<string>("plugin:path|resolve_directory", { directory: "appConfig", path: DATABASE_FILE })
      .then((path) => {
        databasePath = path;
        notify();
      })
      .catch(() => undefined);
  }
  notify();
}

// The cause sentence: the database's error with its path first, when the error does not name it.
export function noticeCauseText(cause: unknown, path: string | null): string {
  if (isLockError(cause)) return "Another Quillmark window may be holding it: close it and restart Quillmark.";
  const file = path ?? DATABASE_FILE;
  let reason = errorText(cause).trim().replace(/\.$/, "");
  if (reason.startsWith(`${file}: `)) reason = reason.slice(file.length + 2);
  return `The database ${file} cannot be used: ${reason || "unknown error"}.`;
}

export function databaseNotice(): string | null {
  if (noticeAreas.size === 0) return null;
  const areas =
    noticeAreas.size === 2 ? "Projects and terminals" : noticeAreas.has("projects") ? "Projects" : "Terminals";
  return `${areas} could not be saved to Quillmark's database, so changes may be lost when Quillmark restarts. ${noticeCauseText(noticeCause, databasePath)}`;
}

export function resetNoticeForTests(): void {
  noticeAreas.clear();
  noticeCause = null;
  databasePath = null;
  pathLookup = null;
}

export function onDatabaseNotice(listener: () => void): () => void {
  noticeListeners.add(listener);
  return () => noticeListeners.delete(listener);
}
