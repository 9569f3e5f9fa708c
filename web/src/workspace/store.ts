// The workspace store of one window: every change goes through `apply`, which settles the new
// state (reconcile, colours), drops changes that alter nothing, tells the listeners and, in the
// main window, saves it (at once, or 400 ms after the last change when only tab content changed).

import { invoke } from "../native";
import type { Scrollback } from "../records/scrollback";
import type { StateStore } from "../records/stateStore";
import { agentEnvironment } from "../terminal/attach";
import { launchProgram } from "../terminal/protocol";
import {
  emptyState,
  largestId,
  openTab,
  removeTab,
  renameTab,
  restartTab,
  setActiveTab,
  settle,
  switchGroup,
  syncGroups,
  updateTabStatus,
  type OpenTabInput,
  type ProjectGroup,
  type ShellChoice,
} from "./reducer";
import { parseSavedForm, restoredState, SAVED_KEY, toSavedForm } from "./savedForm";
import { groupOf, isTerminal, type Tab, type TabStatus, type WorkspaceState } from "./types";

export const CONFIRM_AFTER_MS = 5 * 60_000;
const CONTENT_SAVE_DELAY_MS = 400;

export interface WorkspaceDeps {
  isMain: boolean;
  stateStore: StateStore;
  scrollback: Scrollback;
  confirm(title: string, text: string, button: string): Promise<boolean>;
  defaultShell(): ShellChoice | null;
  home(): Promise<string | null>;
  now?: () => number;
  uuid?: () => string;
}

export interface FileTabInput {
  title: string;
  path?: string;
  fullPath?: string;
  content?: string;
  extension?: string;
  isImage?: boolean;
  imageSrc?: string;
  binarySrc?: string;
}

const time = () => new Date().toTimeString().slice(0, 8) + "." + String(new Date().getMilliseconds()).padStart(3, "0");

export class WorkspaceStore {
  private state: WorkspaceState = emptyState();
  private counter = 0;
  private readonly listeners = new Set<(s: WorkspaceState) => void>();
  private contentTimer: ReturnType<typeof setTimeout> | null = null;
  private savedText: string | null = null;
  private readonly now: () => number;
  private readonly uuid: () => string;

  constructor(private readonly deps: WorkspaceDeps) {
    this.now = deps.now ?? Date.now;
    this.uuid = deps.uuid ?? (() => crypto.randomUUID());
  }

  get current(): WorkspaceState {
    return this.state;
  }

  subscribe(listener: (s: WorkspaceState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private nextId(): string {
    this.counter = Math.max(this.counter, largestId(this.state)) + 1;
    return String(this.counter);
  }

  private apply(op: string, details: unknown, change: (s: WorkspaceState) => WorkspaceState, contentOnly = false): void {
    console.log(time(), "tabs", op, details);
    const previous = this.state;
    const next = settle(change(previous), previous);
    if (JSON.stringify(next) === JSON.stringify(previous)) return;
    this.state = next;
    console.log(time(), "state", "setState", {
      activeTabId: next.activeTabId,
      tabs: next.tabs.map((t) => [t.id, t.title, !!t.detached]),
      cells: next.layout?.cells.length ?? 0,
    });
    for (const listener of [...this.listeners]) listener(next);
    if (this.deps.isMain) this.scheduleSave(contentOnly);
  }

  private scheduleSave(contentOnly: boolean): void {
    if (this.contentTimer) clearTimeout(this.contentTimer);
    this.contentTimer = null;
    if (contentOnly) {
      this.contentTimer = setTimeout(() => {
        this.contentTimer = null;
        this.save();
      }, CONTENT_SAVE_DELAY_MS);
    } else {
      this.save();
    }
  }

  // The form is made when the store writes; if that fails the last good form is written again.
  private save(): void {
    this.deps.stateStore.write(SAVED_KEY, () => {
      try {
        this.savedText = JSON.stringify(toSavedForm(this.state));
      } catch (error) {
        console.warn("[workspace] could not save terminal workspace", error);
      }
      return this.savedText;
    });
  }

  // Writes a pending content change now (before a flush of the records).
  flushPendingSave(): void {
    if (this.contentTimer) {
      clearTimeout(this.contentTimer);
      this.contentTimer = null;
      this.save();
    }
  }

  // ---- operations ----

  openTab(input: OpenTabInput = {}): string {
    const id = this.nextId();
    this.apply("openTab", input, (s) => openTab(s, input, { id, uuid: this.uuid, now: this.now(), defaultShell: this.deps.defaultShell() }));
    return id;
  }

  openFileTab(file: FileTabInput): void {
    const existing = this.state.tabs.find(
      (t) => t.kind === "file" && groupOf(t) === this.state.activeGroupId && file.path && t.path === file.path,
    );
    if (existing) {
      this.apply("openFileTab", { path: file.path }, (s) => setActiveTab(s, existing.id));
      return;
    }
    const id = this.nextId();
    this.apply("openFileTab", { path: file.path, title: file.title }, (s) => {
      const tab: Tab = {
        ...file,
        id,
        profile: "file",
        kind: "file",
        sessionId: `file-${id}`,
        status: "idle",
        openedAt: this.now(),
        groupId: s.activeGroupId,
        isDirty: false,
      };
      return { ...s, tabs: [...s.tabs, tab], activeTabId: id };
    });
  }

  setActiveTab(tabId: string): void {
    this.apply("setActiveTab", { tabId }, (s) => setActiveTab(s, tabId));
  }

  updateTabStatus(tabId: string, status: TabStatus): void {
    const tab = this.state.tabs.find((t) => t.id === tabId);
    if (!tab || tab.status === status) return;
    this.apply("updateTabStatus", { tabId, status }, (s) => updateTabStatus(s, tabId, status));
  }

  renameTab(tabId: string, title: string): void {
    this.apply("renameTab", { tabId, title }, (s) => renameTab(s, tabId, title));
  }

  switchGroup(groupId: string): void {
    this.apply("switchGroup", { groupId }, (s) => switchGroup(s, groupId));
  }

  syncProjects(projects: ProjectGroup[], activeId: string | null): void {
    this.apply("syncGroups", { projects: projects.length, activeId }, (s) => syncGroups(s, projects, activeId));
  }

  // Closing asks first for a terminal opened at least 5 minutes ago, and then closes it only if
  // it still runs the same session.
  async closeTab(tabId: string, force = false): Promise<boolean> {
    const tab = this.state.tabs.find((t) => t.id === tabId);
    if (!tab) return false;
    if (!force && isTerminal(tab) && this.now() - tab.openedAt >= CONFIRM_AFTER_MS) {
      const ok = await this.deps.confirm("Close terminal?", `Close ${tab.title}?`, "Close terminal");
      const still = this.state.tabs.find((t) => t.id === tabId);
      if (!ok || !still || still.sessionId !== tab.sessionId) return false;
    }
    if (isTerminal(tab)) {
      if (tab.detached) {
        void invoke("emit_terminal_event", { event: `pty-kill-${tab.id}`, payload: {}, target: null }).catch((e) =>
          console.warn("[workspace] could not close detached terminal", e),
        );
      } else {
        void invoke("pty_kill", { sessionId: tab.sessionId }).catch(() => undefined);
        this.deps.scrollback.clear(tab.sessionId);
      }
    }
    this.apply("closeTab", { tabId }, (s) => removeTab(s, tabId));
    return true;
  }

  async closeGroup(groupId: string): Promise<void> {
    for (const tab of this.state.tabs.filter((t) => groupOf(t) === groupId)) await this.closeTab(tab.id, true);
  }

  restartTab(tabId: string): void {
    const tab = this.state.tabs.find((t) => t.id === tabId);
    if (!tab || !isTerminal(tab)) return;
    void invoke("pty_kill", { sessionId: tab.sessionId }).catch(() => undefined);
    const sessionId = `term-${this.uuid()}`;
    this.apply("restartTab", { tabId, sessionId }, (s) => restartTab(s, tabId, sessionId));
  }

  // Start-up of the main window: the saved form, validated as a whole, and its terminals started.
  async restore(): Promise<void> {
    let saved: WorkspaceState | null = null;
    try {
      const text = this.deps.stateStore.readSync(SAVED_KEY);
      this.savedText = text;
      saved = parseSavedForm(text);
      if (text && !saved) throw new Error("the saved workspace is not valid");
    } catch (error) {
      console.warn("[workspace] could not load terminal workspace", error);
    }
    if (!saved) return;
    const restored = restoredState(saved, this.now());
    this.state = restored;
    this.counter = largestId(restored);
    for (const listener of [...this.listeners]) listener(restored);
    void this.startRestoredTerminals(restored.tabs.filter(isTerminal));
    void this.rereadFileTabs(restored.tabs.filter((t) => t.kind === "file" && t.path && t.content === undefined));
  }

  private async startRestoredTerminals(tabs: Tab[]): Promise<void> {
    const home = await this.deps.home().catch(() => null);
    for (const tab of tabs) {
      try {
        const env = tab.isAgent ? await agentEnvironment(tab.shellArgs ?? [], tab.shellEnv) : (tab.shellEnv ?? {});
        const { shell, args } = launchProgram(tab.shellPath, tab.shellArgs);
        await invoke("pty_ensure", {
          sessionId: tab.sessionId,
          shell,
          args,
          cwd: tab.cwd || home || null,
          env: Object.entries(env),
          parseJsonl: !!tab.isAgent,
          killOnAgentEnd: false,
        });
      } catch (error) {
        console.warn("[workspace] could not restore terminal", tab.id, error);
      }
    }
  }

  // Clean file tabs are saved without their text; it is read again from the file.
  private async rereadFileTabs(tabs: Tab[]): Promise<void> {
    for (const tab of tabs) {
      let content: string;
      try {
        content = await invoke<string>("fs_read_file", { path: tab.path });
      } catch {
        content = `[Error reading: ${tab.title}]`;
      }
      this.apply("updateFileContent", { tabId: tab.id }, (s) => ({
        ...s,
        tabs: s.tabs.map((t) => (t.id === tab.id && t.content === undefined ? { ...t, content } : t)),
      }), true);
    }
  }

  // The window's close check: ask only when a terminal was opened at least 5 minutes ago.
  async closeCheck(): Promise<boolean> {
    const old = this.state.tabs.some((t) => isTerminal(t) && this.now() - t.openedAt >= CONFIRM_AFTER_MS);
    if (!old) return true;
    return this.deps.isMain
      ? this.deps.confirm("Close Quillmark?", "Close Quillmark?", "Close Quillmark")
      : this.deps.confirm("Close terminal window?", "Close terminal window?", "Close window");
  }
}
