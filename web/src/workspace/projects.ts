// The project list of the main window: loaded from the database (with the write-ahead list),
// a "Home" project at the user's home folder when the list is empty, the active project kept
// under "active-project-id", and creation from folders. Writes are optimistic: the list changes
// at once and the statement follows.

import { lastComponent, normalizeFolder, projectForFolder } from "../shared/folders";
import {
  ACTIVE_PROJECT_KEY,
  chooseActiveProject,
  type Project,
  type ProjectRecords,
} from "../records/projects";
import { readItem, writeItem } from "../records/storage";
import type { WorkspaceState } from "../records/workspace";

export const CANNOT_REMOVE = "This project cannot be removed right now.";

export interface ProjectListState {
  projects: Project[];
  activeId: string | null;
  ready: boolean;
}

export interface ProjectListDeps {
  records: ProjectRecords;
  home(): Promise<string | null>;
  uuid(): string;
  now(): number;
  recordFailure(error: unknown): void;
}

// Groups of a stored workspace, as projects (all but the default group "g1").
export function groupsAsProjects(saved: WorkspaceState | null): Project[] {
  return (saved?.groups ?? [])
    .filter((g) => g.id !== "g1")
    .map((g) => {
      const p: Project = { id: g.id, name: g.name, rootPath: g.cwd ?? "", createdAt: 0 };
      if (g.color) p.color = g.color;
      return p;
    });
}

export function projectName(folder: string, name?: string): string {
  return (name || lastComponent(folder) || "Project").slice(0, 40);
}

export class ProjectList {
  private state: ProjectListState = { projects: [], activeId: null, ready: false };
  private readonly listeners = new Set<(s: ProjectListState) => void>();
  private readonly waiters: Array<() => void> = [];
  private remembered: string | null = null;
  private removing = false;

  constructor(private readonly deps: ProjectListDeps) {}

  get current(): ProjectListState {
    return this.state;
  }

  subscribe(listener: (s: ProjectListState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(next: Partial<ProjectListState>): void {
    this.state = { ...this.state, ...next };
    if (this.state.activeId && this.state.activeId !== readItem(ACTIVE_PROJECT_KEY)) writeItem(ACTIVE_PROJECT_KEY, this.state.activeId);
    for (const listener of [...this.listeners]) listener(this.state);
  }

  waitUntilLoaded(): Promise<void> {
    if (this.state.ready) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private write(project: Project, created: boolean): void {
    this.deps.records.write(project, created).catch((error) => this.deps.recordFailure(error));
  }

  async load(saved: WorkspaceState | null): Promise<void> {
    const groups = groupsAsProjects(saved);
    let { projects, fromDatabase } = await this.deps.records.load(groups);
    if (fromDatabase) {
      const known = new Set(projects.map((p) => p.id));
      for (const group of groups.filter((g) => !known.has(g.id))) {
        const project = { ...group, createdAt: group.createdAt || this.deps.now() };
        projects = [...projects, project];
        this.write(project, true);
      }
    }
    if (!projects.length) {
      const home = await this.deps.home().catch(() => null);
      const project: Project = { id: this.deps.uuid(), name: "Home", rootPath: home ?? "", createdAt: this.deps.now() };
      projects = [project];
      // Without the table this list may only look empty: the default project joins the table
      // later only when the table is empty then.
      if (fromDatabase) this.write(project, true);
      else this.deps.records.writeDefault(project);
    }
    if (fromDatabase && projects[0]) {
      this.deps.records.adoptCalendarEvents(projects[0].id).catch((error) => console.warn("[storage] calendar events", error));
    }
    const activeId = chooseActiveProject(projects, this.remembered, readItem(ACTIVE_PROJECT_KEY), saved?.activeGroupId ?? null);
    this.set({ projects, activeId, ready: true });
    for (const resolve of this.waiters.splice(0)) resolve();
  }

  activate(id: string): void {
    if (!this.state.projects.some((p) => p.id === id)) return;
    this.remembered = id;
    this.set({ activeId: id });
  }

  // A new project from a folder; it becomes active.
  create(folder: string, name?: string): Project {
    const project: Project = { id: this.deps.uuid(), name: projectName(folder, name), rootPath: folder, createdAt: this.deps.now() };
    this.remembered = project.id;
    this.set({ projects: [...this.state.projects, project], activeId: project.id });
    this.write(project, true);
    return project;
  }

  // The project of a folder, else a new one. True when it was created. Only launch requests match
  // a folder case-insensitively when nothing matches exactly; a chosen folder is exact.
  findOrCreate(folder: string, match: "exact" | "fallback" = "fallback"): { project: Project; created: boolean } {
    const found =
      match === "exact"
        ? this.state.projects.find((p) => normalizeFolder(p.rootPath) === normalizeFolder(folder))
        : projectForFolder(this.state.projects, folder);
    if (found) {
      this.activate(found.id);
      return { project: found, created: false };
    }
    return { project: this.create(folder), created: true };
  }

  private change(id: string, edit: (p: Project) => Project): void {
    const old = this.state.projects.find((p) => p.id === id);
    if (!old) return;
    const next = edit(old);
    if (JSON.stringify(next) === JSON.stringify(old)) return;
    this.set({ projects: this.state.projects.map((p) => (p.id === id ? next : p)) });
    this.write(next, false);
  }

  rename(id: string, name: string): void {
    const trimmed = name.trim().slice(0, 40);
    if (trimmed) this.change(id, (p) => ({ ...p, name: trimmed }));
  }

  setColor(id: string, color: string | null): void {
    this.change(id, ({ color: _old, ...p }) => (color ? { ...p, color } : p));
  }

  // An empty folder closes the project's folder (its files view shows the scratch tree).
  setFolder(id: string, folder: string): void {
    this.change(id, (p) => ({ ...p, rootPath: folder }));
  }

  // A stone clears the project colour; the default cut is stored as no cut.
  setBackdrop(id: string, background: string | null): void {
    this.change(id, ({ background: _old, ...p }) => {
      const next: Project = background ? { ...p, background } : p;
      if (background?.startsWith("preset:")) delete next.color;
      return next;
    });
  }

  setCut(id: string, cut: string | null): void {
    this.change(id, ({ cut: _old, ...p }) => (cut && cut !== "oval" ? { ...p, cut } : p));
  }

  resetAppearance(id: string): void {
    this.change(id, ({ cut: _c, background: _b, color: _k, ...p }) => p);
  }

  canRemove(id: string): boolean {
    return !this.removing && this.state.projects.length > 1 && this.state.projects.some((p) => p.id === id);
  }

  // The scheduled tasks (unless `keepTasks`), calendar events and row go first, then the project's
  // tabs (without asking) and the list entry. A failed step leaves the project listed; earlier
  // steps stay done.
  async remove(id: string, closeTabs: (id: string) => Promise<void>, keepTasks = false): Promise<void> {
    if (!this.canRemove(id)) throw new Error(CANNOT_REMOVE);
    this.removing = true;
    try {
      await this.deps.records.remove(id, keepTasks);
      await closeTabs(id);
      const projects = this.state.projects.filter((p) => p.id !== id);
      const activeId = this.state.activeId === id ? (projects[0]?.id ?? null) : this.state.activeId;
      if (activeId !== this.state.activeId) this.remembered = activeId;
      this.set({ projects, activeId });
    } finally {
      this.removing = false;
    }
  }
}
