// The project table with its write-ahead list. Every project write is first recorded in browser
// storage ("quillmark-project-recovery-v1") and removed from there only after its statement
// succeeded, so an edit survives a failed write and is replayed at the next start. Writes and
// deletes run one after another on one promise chain.
//
// The default project made while the table could not be read is recorded as such: the replay adds
// it only to a table that holds no project, so a start with a locked or damaged database never adds
// a second default project to the user's list. Likewise a project that such a start created for a
// folder (it could not see the table's projects) is not added beside a project of the same folder.
//
// A write or removal the database refused, and a write made while it could not be used at all, is
// named to the session mark ("project:{id}" and the time it was recorded). The write-ahead list may
// not reach the disk either (a full home): the next start names the project list unless the list
// it found holds that project's entry, as new as the refused write or newer.

import { errorText } from "../native";
import { raiseDatabaseNotice, type Sql } from "./db";
import {
  ADOPT_CALENDAR_EVENTS,
  DELETE_PROJECT,
  DELETE_PROJECT_EVENTS,
  INSERT_PROJECT,
  SELECT_PROJECTS,
  UPSERT_PROJECT,
} from "./statements";
import { PROJECT_MARK, RefusedWrites, type MarkUnstored } from "./sessionMark";
import { readItem, writeItem, type BrowserStorage } from "./storage";

export interface Project {
  id: string;
  name: string;
  rootPath: string;
  color?: string;
  background?: string;
  cut?: string;
  createdAt: number;
}

export interface RecoveryEntry extends Project {
  recoveryRevision: string;
  // the default project of a start that could not read the table
  defaultProject?: boolean;
  // when the edit was recorded (ms; absent in lists of older versions)
  recordedAt?: number;
  // recorded by a start that could not read the table
  tableUnread?: boolean;
}

export interface ProjectRow {
  id: string;
  name: string;
  root_path: string;
  color: string | null;
  background: string | null;
  gem_cut: string | null;
  created_at: string | null;
}

export const RECOVERY_KEY = "quillmark-project-recovery-v1";
export const ACTIVE_PROJECT_KEY = "active-project-id";
export const INVALID_RECOVERY =
  "The saved project recovery data is invalid; it has not been overwritten.";

// created_at is the database's "YYYY-MM-DD HH:MM:SS" in UTC.
export function parseCreatedAt(text: string | null | undefined): number {
  if (!text) return 0;
  const ms = Date.parse(`${text.trim().replace(" ", "T")}Z`);
  return Number.isFinite(ms) ? ms : 0;
}

export function projectFromRow(row: ProjectRow): Project {
  const project: Project = {
    id: row.id,
    name: row.name,
    rootPath: row.root_path ?? "",
    createdAt: parseCreatedAt(row.created_at),
  };
  if (row.color != null) project.color = row.color;
  if (row.background != null) project.background = row.background;
  if (row.gem_cut != null) project.cut = row.gem_cut;
  return project;
}

const projectValues = (p: Project) => [p.id, p.name, p.rootPath, p.color ?? null, p.background ?? null, p.cut ?? null];

const optionalText = (v: unknown) => v === undefined || typeof v === "string";

function isRecoveryEntry(v: unknown): v is RecoveryEntry {
  if (!v || typeof v !== "object") return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.id === "string" &&
    typeof e.name === "string" &&
    typeof e.rootPath === "string" &&
    optionalText(e.color) &&
    optionalText(e.background) &&
    optionalText(e.cut) &&
    typeof e.createdAt === "number" &&
    typeof e.recoveryRevision === "string" &&
    (e.defaultProject === undefined || typeof e.defaultProject === "boolean") &&
    (e.recordedAt === undefined || typeof e.recordedAt === "number") &&
    (e.tableUnread === undefined || typeof e.tableUnread === "boolean")
  );
}

export function stripRecovery(entry: RecoveryEntry): Project {
  const { recoveryRevision: _revision, defaultProject: _default, recordedAt: _at, tableUnread: _unread, ...project } = entry;
  return project;
}

const markKey = (id: string) => PROJECT_MARK + id;

export interface ProjectRecordsDeps {
  db: Sql;
  storage: BrowserStorage;
  now: () => number;
  uuid: () => string;
  deleteScheduledTasks: (projectId: string) => Promise<unknown>;
  markUnstored?: MarkUnstored;
}

// The scheduled-task store did not drop a project's tasks; nothing of the project was removed.
export class TasksNotRemoved extends Error {
  constructor(cause: unknown) {
    super(errorText(cause));
  }
}

export class ProjectRecords {
  private chain: Promise<unknown> = Promise.resolve();
  private databaseUsable = true;
  private unusable: unknown = null;
  private lastStamp = 0;
  private readonly refused: RefusedWrites;
  // per project id, when the entry of the write-ahead list found at this window's start was recorded
  private readonly listAtStart = new Map<string, number>();

  constructor(private readonly deps: ProjectRecordsDeps) {
    this.refused = new RefusedWrites(deps.markUnstored);
    try {
      const list: unknown = JSON.parse(readItem(RECOVERY_KEY, deps.storage) ?? "[]");
      for (const entry of Array.isArray(list) ? list.filter(isRecoveryEntry) : []) {
        this.listAtStart.set(entry.id, Math.max(this.listAtStart.get(entry.id) ?? 0, entry.recordedAt ?? 0));
      }
    } catch {
      // an unreadable list holds nothing that comes back
    }
  }

  // For a mark key "project:{id}": when that project's entry in the write-ahead list found at this
  // window's start was recorded (0: none).
  copyAtStart(key: string): number {
    return key.startsWith(PROJECT_MARK) ? (this.listAtStart.get(key.slice(PROJECT_MARK.length)) ?? 0) : 0;
  }

  // Stamps only grow, so a later write of a project always outranks an earlier one.
  private nextStamp(): number {
    this.lastStamp = Math.max(this.deps.now(), this.lastStamp + 1);
    return this.lastStamp;
  }

  // The write-ahead list. A list that does not hold project entries is moved aside once under a
  // key of its own (nothing is lost) so that it cannot block every later project write.
  recoveryList(): RecoveryEntry[] {
    const text = readItem(RECOVERY_KEY, this.deps.storage);
    if (text === null) return [];
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    if (Array.isArray(parsed) && parsed.every(isRecoveryEntry)) return parsed;
    const aside = `${RECOVERY_KEY}:invalid-${this.deps.now()}`;
    if (!writeItem(aside, text, this.deps.storage) || !writeItem(RECOVERY_KEY, "[]", this.deps.storage)) {
      throw new Error(INVALID_RECOVERY);
    }
    console.warn(`[storage] invalid project recovery data moved to ${aside}`);
    return [];
  }

  private saveRecoveryList(list: RecoveryEntry[]): void {
    if (!writeItem(RECOVERY_KEY, JSON.stringify(list), this.deps.storage)) {
      throw new Error("Project changes could not be recorded in browser storage.");
    }
  }

  // An edit of the default project keeps it the default project.
  private record(project: Project, defaultProject = false): RecoveryEntry {
    const entry: RecoveryEntry = { ...project, recoveryRevision: this.deps.uuid(), recordedAt: this.nextStamp() };
    const old = this.recoveryList();
    if (defaultProject || old.some((e) => e.id === project.id && e.defaultProject)) entry.defaultProject = true;
    if (!this.databaseUsable) entry.tableUnread = true;
    const list = old.filter((e) => e.id !== project.id);
    list.push(entry);
    this.saveRecoveryList(list);
    return entry;
  }

  private forget(match: (e: RecoveryEntry) => boolean): void {
    const list = this.recoveryList();
    const kept = list.filter((e) => !match(e));
    if (kept.length !== list.length) this.saveRecoveryList(kept);
  }

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const run = this.chain.then(work);
    this.chain = run.catch(() => undefined);
    return run;
  }

  // A project is created (INSERT) or changed (upsert). The edit is recorded first; while the
  // database is unusable it stays only in the write-ahead list.
  write(project: Project, created = false): Promise<void> {
    let entry: RecoveryEntry;
    try {
      entry = this.record(project);
    } catch (error) {
      return Promise.reject(error);
    }
    if (!this.databaseUsable) {
      this.refused.refusedNow(markKey(project.id), entry.recordedAt!, this.unusable);
      return Promise.resolve();
    }
    return this.enqueue(async () => {
      try {
        await this.deps.db.execute(created ? INSERT_PROJECT : UPSERT_PROJECT, projectValues(project));
      } catch (error) {
        raiseDatabaseNotice("projects", error);
        this.refused.refusedNow(markKey(project.id), entry.recordedAt!, error);
        throw error;
      }
      this.refused.storedNow(markKey(project.id));
      this.forget((e) => e.id === entry.id && e.recoveryRevision === entry.recoveryRevision);
    });
  }

  // Removal: the project's scheduled tasks, its calendar events, then the row. With `keepTasks`
  // (the user's answer when the task store could not drop them) its tasks stay where they are.
  remove(id: string, keepTasks = false): Promise<void> {
    return this.enqueue(async () => {
      if (!keepTasks) await this.deps.deleteScheduledTasks(id).catch((error) => Promise.reject(new TasksNotRemoved(error)));
      try {
        await this.deps.db.execute(DELETE_PROJECT_EVENTS, [id]);
        await this.deps.db.execute(DELETE_PROJECT, [id]);
      } catch (error) {
        this.refused.refusedNow(markKey(id), this.nextStamp(), error);
        throw error;
      }
      this.refused.storedNow(markKey(id));
      this.forget((e) => e.id === id);
    });
  }

  // The default project of a start without the table, kept only in the write-ahead list; the next
  // load adds it only to an empty table.
  writeDefault(project: Project): void {
    try {
      this.record(project, true);
    } catch (error) {
      console.warn("[storage] the default project could not be recorded", error);
    }
  }

  private async loadOnce(): Promise<Project[]> {
    let table: ProjectRow[] | null = null;
    const tableRows = async () => (table ??= await this.deps.db.select<ProjectRow>(SELECT_PROJECTS));
    for (const entry of this.recoveryList()) {
      const known = entry.defaultProject || entry.tableUnread ? await tableRows() : [];
      const redundant = entry.defaultProject
        ? known.length > 0
        : !known.some((r) => r.id === entry.id) && known.some((r) => r.root_path === entry.rootPath);
      if (!redundant) {
        await this.deps.db.execute(UPSERT_PROJECT, projectValues(entry));
        table = null;
      }
      this.forget((e) => e.id === entry.id && e.recoveryRevision === entry.recoveryRevision);
    }
    const rows = await this.deps.db.select<ProjectRow>(SELECT_PROJECTS);
    return rows.map(projectFromRow);
  }

  // Replays the write-ahead list and selects the table (tried twice). When the database stays
  // unusable the list is rebuilt from the stored workspace's groups and the write-ahead list.
  // `fromDatabase` tells whether the table answered.
  load(workspaceGroups: Project[]): Promise<{ projects: Project[]; fromDatabase: boolean }> {
    return this.enqueue(async () => {
      let lastError: unknown;
      for (let attempt = 0; attempt < 2; attempt++) {
        try {
          const projects = await this.loadOnce();
          this.databaseUsable = true;
          return { projects, fromDatabase: true };
        } catch (error) {
          lastError = error;
        }
      }
      this.databaseUsable = false;
      this.unusable = lastError;
      raiseDatabaseNotice("projects", lastError);
      const byId = new Map<string, Project>();
      for (const group of workspaceGroups) byId.set(group.id, group);
      let recovered: RecoveryEntry[] = [];
      try {
        recovered = this.recoveryList();
      } catch {
        // nothing recoverable
      }
      for (const entry of recovered) byId.set(entry.id, stripRecovery(entry));
      return { projects: [...byId.values()], fromDatabase: false };
    });
  }

  adoptCalendarEvents(firstProjectId: string): Promise<unknown> {
    return this.enqueue(() => this.deps.db.execute(ADOPT_CALENDAR_EVENTS, [firstProjectId]));
  }
}

// The active project: remembered in memory, else the stored id, else the stored workspace's active
// group, else the first project.
export function chooseActiveProject(
  projects: Project[],
  remembered: string | null,
  storedId: string | null,
  workspaceGroupId: string | null,
): string | null {
  const known = (id: string | null) => id !== null && projects.some((p) => p.id === id);
  if (known(remembered)) return remembered;
  if (known(storedId)) return storedId;
  if (known(workspaceGroupId)) return workspaceGroupId;
  return projects[0]?.id ?? null;
}
