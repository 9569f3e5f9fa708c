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

// The storage notice of the header. Its first part is the database problem: an area that stops
// using the database is reported once, naming what could not be saved (the projects, the workspace,
// the terminals' history) and the cause: a lock (another window or program holds the file) or the
// database's own error with the file's path (damaged, not a database, a full disk), which is looked
// up when first needed. Other parts name what happened to stored data before this start (a damaged
// database mended, the last session's unsaved values); more parts join with addNoticePart.
export type NoticeArea = "projects" | "workspace" | "terminals";
const AREA_NAMES: Record<NoticeArea, string> = { projects: "projects", workspace: "the workspace", terminals: "terminals" };
const AREA_ORDER: NoticeArea[] = ["projects", "workspace", "terminals"];

export interface NoticePart {
  label: string; // the header's short word, shown when this part comes first
  text: string;
  lead?: boolean; // goes before the database problem: it says why the problem is there
}

const noticeAreas = new Set<NoticeArea>();
const noticeParts: NoticePart[] = [];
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
  console.warn(`[storage] ${AREA_NAMES[area]} ${area === "workspace" ? "is" : "are"} not using the database`, error);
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

export function addNoticePart(part: NoticePart): void {
  noticeParts.push(part);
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

// "a", "a and b", "a, b and c", with the first letter raised.
export function listed(items: string[]): string {
  const text = items.length < 2 ? (items[0] ?? "") : `${items.slice(0, -1).join(", ")} and ${items.at(-1)}`;
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function databaseNotice(): string | null {
  if (noticeAreas.size === 0) return null;
  const areas = listed(AREA_ORDER.filter((a) => noticeAreas.has(a)).map((a) => AREA_NAMES[a]));
  return `${areas} could not be saved to Quillmark's database, so changes may be lost when Quillmark restarts. ${noticeCauseText(noticeCause, databasePath)}`;
}

// The whole notice: a failed repair first (it explains what follows), then the database problem (it
// is still going on), then the other parts in the order they came.
export function storageNotice(): NoticePart | null {
  const problem = databaseNotice();
  const leading = noticeParts.filter((p) => p.lead);
  const others = noticeParts.filter((p) => !p.lead);
  const parts = [...leading, ...(problem ? [{ label: "Changes may not be saved", text: problem }] : []), ...others];
  if (parts.length === 0) return null;
  return { label: parts[0].label, text: parts.map((p) => p.text).join("\n\n") };
}

export function resetNoticeForTests(): void {
  noticeAreas.clear();
  noticeParts.length = 0;
  noticeCause = null;
  databasePath = null;
  pathLookup = null;
}

export function onDatabaseNotice(listener: () => void): () => void {
  noticeListeners.add(listener);
  return () => noticeListeners.delete(listener);
}
