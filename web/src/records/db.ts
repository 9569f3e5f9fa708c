// The UI database "fernwick.db", opened on first use and shared by the whole window. A failed open
// is forgotten so the next statement tries again.

import { Database } from "../native";
import type { ExecuteResult } from "../native/sql";

export interface Sql {
  select<T>(query: string, values?: unknown[]): Promise<T[]>;
  execute(query: string, values?: unknown[]): Promise<ExecuteResult>;
}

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

// The database-problem notice: an area that stops using the database is reported once.
export type NoticeArea = "projects" | "terminals";
const noticeAreas = new Set<NoticeArea>();
const noticeListeners = new Set<() => void>();

export function raiseDatabaseNotice(area: NoticeArea, error: unknown): void {
  if (noticeAreas.has(area)) return;
  noticeAreas.add(area);
  console.warn(`[storage] ${area} are not using the database`, error);
  for (const listener of [...noticeListeners]) listener();
}

export function databaseNotice(): string | null {
  if (noticeAreas.size === 0) return null;
  const areas =
    noticeAreas.size === 2 ? "Projects and terminals" : noticeAreas.has("projects") ? "Projects" : "Terminals";
  return `${areas} could not be saved to Quillmark's database, so changes may be lost when Quillmark restarts. Another Quillmark window may be holding it: close it and restart Quillmark.`;
}

export function onDatabaseNotice(listener: () => void): () => void {
  noticeListeners.add(listener);
  return () => noticeListeners.delete(listener);
}
