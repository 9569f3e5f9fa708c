// The workspace store of one window: every change goes through `apply`, which settles the new
// state (reconcile, colours), drops changes that alter nothing, tells the listeners and, in the
// main window, saves it (at once, or 400 ms after the last change when only tab content changed).
// A detached window saves nothing; it reports each change through `onChange` instead.

import { allWindows, availableScreenSize, createWindow, destroyWindow, focusWindow, invoke } from "../native";
import { DISCARD_QUESTION } from "../shared/confirm";
import type { DetachedMember } from "../shared/windowKind";
import type { Scrollback } from "../records/scrollback";
import { STORED_VALUE_CHARS, type StateStore } from "../records/stateStore";
import { agentEnvironment } from "../terminal/attach";
import { DEFAULT_SHELL, launchProgram } from "../terminal/protocol";
import {
  emptyState,
  largestId,
  openTab,
  removeTab,
  renameTab,
  restartTab,
  sameJson,
  setActiveTab,
  settle,
  switchGroup,
  syncGroups,
  updateTabStatus,
  type ProjectGroup,
} from "./reducer";
import { PSEUDO_EXTENSIONS, readAsText, type TextRead } from "../files/fileKinds";
import { refreshStoppedSaves, stoppedSaveIs, stoppedSaveText } from "../files/stoppedSaves";
import { unreadableText, type DiskText } from "../files/textFile";
import { withDiskText } from "./diskSync";
import { diskPath, followRename, reusableFileTab } from "../files/reuse";
import { bulkCloseTexts } from "./bulkClose";
import { editsLostOnClose, isUnsaved, unsavedText } from "./unsaved";
import { DEFAULT_ASPECT, gridHas, rowCount, type ArrangeMode, type Direction, type Edge } from "./grid";
import { tabBarOrder } from "./tabOrder";
import { hideTestTabs, openTestTab, showTestTabs } from "./testTabs";
import { readSavedForm, restoredState, SAVED_KEY, savedFormText } from "./savedForm";
import { KeptTexts, nativeKeptTexts, type KeptText, type KeptTextFiles } from "./keptTexts";
import { keepsItsOwnText, withStoppedText } from "./stoppedSaves";
import {
  applyDetachedState,
  arrangeSplit,
  detachMembers,
  dissolveSplit,
  dockNeedsDuplicate,
  dockTab,
  joinSplit,
  markDetached,
  moveCell,
  removeFromSplit,
  resizeColumns,
  resizeRows,
  setGroupColor,
  splitTab,
  swapCells,
  takeBack,
  ungroupOf,
  type SplitContext,
} from "./split";
import { groupOf, isTerminal, type Grid, type OpenTabInput, type ShellChoice, type Tab, type TabStatus, type WorkspaceState } from "../records/workspace";

export const CONFIRM_AFTER_MS = 5 * 60_000;
const CONTENT_SAVE_DELAY_MS = 400;

export interface WorkspaceDeps {
  isMain: boolean;
  stateStore: StateStore;
  scrollback: Scrollback;
  confirm(title: string, text: string, button: string): Promise<boolean>;
  defaultShell(): ShellChoice | null;
  home(): Promise<string | null>;
  // hands the editors' waiting edits to the store, so that a close sees every typed key
  flushEdits?(): void;
  now?: () => number;
  uuid?: () => string;
  // every published change (a detached window relays its state to the main window)
  onChange?(state: WorkspaceState): void;
  // where unsaved texts too large for the stored workspace are kept (the data folder's files)
  keptTextFiles?: KeptTextFiles;
  // throws a document tab's kept edits away for good, before its tab closes
  discardDocument?(tabId: string): Promise<void>;
  // keeps the database aside, as it is, when the stored workspace was refused (and names where)
  keepRefused?(cause: string): Promise<unknown>;
}

export interface DetachedReport {
  windowLabel: string;
  members: DetachedMember[];
  layout: Grid | null;
  activeTabId: string | null;
}

// What a detached window is given and hands back of each tab (its environment only on reattach).
export function memberRecord(tab: Tab, withEnv = false): DetachedMember {
  const m: DetachedMember = { id: tab.id, sessionId: tab.sessionId, openedAt: tab.openedAt, title: tab.title };
  if (tab.shellPath) m.shellPath = tab.shellPath;
  if (tab.shellArgs) m.shellArgs = tab.shellArgs;
  if (withEnv && tab.shellEnv) m.shellEnv = tab.shellEnv;
  if (tab.cwd) m.cwd = tab.cwd;
  if (tab.isAgent) m.isAgent = true;
  m.profile = tab.profile;
  return m;
}

// The detached window's size for a grid of cols × rows, within the screen.
export function detachedWindowSize(cols: number, rows: number, screen: { width: number; height: number } | null) {
  let width = Math.min(1800, 400 * cols + 400);
  let height = Math.min(1400, 300 * rows + 300);
  if (screen) {
    width = Math.min(width, screen.width - 80);
    height = Math.min(height, screen.height - 80);
  }
  return { width: Math.max(480, width), height: Math.max(400, height) };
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
  document?: { providerId?: string };
  // an agent's hand-over: its ticket, in the terminal's project rather than the active one
  documentTicket?: string;
  groupId?: string;
  line?: number;
  highlightText?: string;
  openInSplit?: boolean;
  placeholder?: boolean;
  lineEnding?: "\r\n" | "\r";
  diskVersion?: string;
}

const dropKeptMark = (tab: Tab): Tab => {
  const next = { ...tab };
  delete next.keptText;
  delete next.keptGeneration;
  return next;
};

const time = () => new Date().toTimeString().slice(0, 8) + "." + String(new Date().getMilliseconds()).padStart(3, "0");

export class WorkspaceStore {
  private state: WorkspaceState = emptyState();
  private counter = 0;
  private readonly listeners = new Set<(s: WorkspaceState) => void>();
  private readonly zoomListeners = new Set<(tabId: string | null) => void>();
  private zoomed: string | null = null;
  private aspect = DEFAULT_ASPECT;
  private contentTimer: ReturnType<typeof setTimeout> | null = null;
  private savedText: string | null = null;
  // a stored workspace this window refused is not written over until it has been kept aside
  private savesHeld = false;
  // tabs whose unsaved text neither the last saved form nor a file of its own keeps
  private unkept: ReadonlySet<string> = new Set();
  private readonly unkeptListeners = new Set<(ids: ReadonlySet<string>) => void>();
  private readonly texts: KeptTexts;
  // the last saved form's tabs left out of it, and those of them kept in files of their own
  private lastLeftOut: string[] = [];
  private lastApart: string[] = [];
  // Tabs kept apart whose editor holds an edit not handed over yet (see editPending).
  private readonly editing = new Set<string>();
  // the files whose unsaved edits the last session could not keep (known at start), and those
  // whose tabs show an older unsaved text than the last one typed
  private lostEdits: string[] = [];
  private olderEdits: string[] = [];
  private readonly lostListeners = new Set<(files: string[]) => void>();
  private highlightTicket = 0;
  private readonly now: () => number;
  private readonly uuid: () => string;

  constructor(private readonly deps: WorkspaceDeps) {
    this.now = deps.now ?? Date.now;
    this.uuid = deps.uuid ?? (() => crypto.randomUUID());
    this.texts = new KeptTexts(deps.keptTextFiles ?? nativeKeptTexts);
    this.texts.onFailedChange(() => this.setUnkept(this.unkeptOf(this.lastLeftOut, this.lastApart)));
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

  // A detached window's own ids stay clear of the main window's.
  raiseCounter(by: number): void {
    this.counter += by;
  }

  private get split(): SplitContext {
    return { newId: () => this.nextId(), aspect: this.aspect };
  }

  // The workspace area's width / height, for "auto" arrangements.
  setAspect(aspect: number): void {
    if (Number.isFinite(aspect) && aspect > 0) this.aspect = aspect;
  }

  private apply(op: string, details: unknown, change: (s: WorkspaceState) => WorkspaceState, contentOnly = false): void {
    console.log(time(), "tabs", op, details);
    const previous = this.state;
    const next = settle(change(previous), previous);
    if (sameJson(next, previous)) return;
    this.state = next;
    console.log(time(), "state", "setState", {
      activeTabId: next.activeTabId,
      tabs: next.tabs.map((t) => [t.id, t.title, !!t.detached]),
      cells: next.layout?.cells.length ?? 0,
    });
    if (this.zoomed && (!gridHas(next.layout, this.zoomed) || next.activeGroupId !== previous.activeGroupId)) this.setZoom(null);
    for (const listener of [...this.listeners]) listener(next);
    if (this.deps.isMain) this.scheduleSave(contentOnly);
    this.deps.onChange?.(next);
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
    if (this.savesHeld) return;
    this.deps.stateStore.write(SAVED_KEY, () => {
      try {
        const { text, leftOut, apart } = savedFormText(this.state, STORED_VALUE_CHARS, (id, content) =>
          this.editing.has(id) ? this.texts.reserve(id) : this.texts.keep(id, content),
        );
        for (const id of this.editing) if (!apart.includes(id)) this.editing.delete(id);
        this.savedText = text;
        this.keepApart(apart);
        this.lastLeftOut = leftOut;
        this.lastApart = apart;
        this.setUnkept(this.unkeptOf(leftOut, apart));
      } catch (error) {
        console.warn("[workspace] could not save terminal workspace", error);
      }
      return this.savedText;
    });
  }

  // Only the texts the saved form left out keep their files (written as it was made); a tab still
  // waiting for its text read back keeps its file too.
  private keepApart(apart: string[]): void {
    const need = new Set(apart);
    for (const tab of this.state.tabs) if (tab.keptText && tab.content === undefined) need.add(tab.id);
    this.texts.retain(need);
  }

  // Left out of the saved form and not kept in a file of its own either.
  private unkeptOf(leftOut: string[], apart: string[]): string[] {
    return [...leftOut, ...apart.filter((id) => this.texts.failedKeys.has(id))];
  }

  private setUnkept(ids: string[]): void {
    if (ids.length === this.unkept.size && ids.every((id) => this.unkept.has(id))) return;
    if (ids.length) console.warn("[workspace] unsaved text that cannot be kept across a restart", ids);
    this.unkept = new Set(ids);
    for (const listener of [...this.unkeptListeners]) listener(this.unkept);
  }

  // The tabs whose unsaved text will not be kept across a restart.
  get unkeptTabs(): ReadonlySet<string> {
    return this.unkept;
  }

  onUnkeptTabs(listener: (ids: ReadonlySet<string>) => void): () => void {
    this.unkeptListeners.add(listener);
    return () => this.unkeptListeners.delete(listener);
  }

  // Resolves when the unsaved texts kept in files of their own are written (after a flush of the records).
  keptTextsWritten(): Promise<void> {
    return this.texts.settled();
  }

  // The files whose unsaved edits the last session could not keep, named once at start.
  get lostEditFiles(): string[] {
    return this.lostEdits;
  }

  // The files whose tabs came back with unsaved text older than the last kept for them.
  get olderEditFiles(): string[] {
    return this.olderEdits;
  }

  onLostEdits(listener: (files: string[]) => void): () => void {
    this.lostListeners.add(listener);
    return () => this.lostListeners.delete(listener);
  }

  // Files whose unsaved edits another keeper (a document pane) could not keep, named beside the texts'.
  noteLostEdits(files: string[]): void {
    this.lostEdits = [...this.lostEdits, ...files.filter((f) => !this.lostEdits.includes(f))];
    for (const listener of [...this.lostListeners]) listener(this.lostEdits);
  }

  dismissLostEdits(): void {
    this.lostEdits = [];
    this.olderEdits = [];
    for (const listener of [...this.lostListeners]) listener(this.lostEdits);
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

  // An open tab of the same file in the same group is reused (focused when that is the active group)
  // and gets the new highlight; a new tab becomes active and joins the split on screen, or makes one with the
  // active tab when asked to open in a split.
  openFileTab(file: FileTabInput): void {
    const { line, highlightText, openInSplit, ...fields } = file;
    this.highlightTicket = Math.max(this.highlightTicket + 1, this.now());
    const highlight = { highlightLine: line, highlightText, highlightKey: this.highlightTicket };
    const existing = reusableFileTab(this.state.tabs, file, file.groupId ?? this.state.activeGroupId);
    if (existing) {
      // A git view's tab is never edited: what was asked now (a diff read again) replaces its text.
      const view = PSEUDO_EXTENSIONS.has(existing.extension ?? "") && file.content !== undefined ? { content: file.content } : {};
      this.apply("openFileTab", { path: file.path }, (s) => {
        const next = { ...s, tabs: s.tabs.map((t) => (t.id === existing.id ? { ...t, ...highlight, ...view, document: file.document ?? t.document, documentTicket: file.documentTicket ?? t.documentTicket } : t)) };
        return groupOf(existing) === s.activeGroupId ? setActiveTab(next, existing.id) : next;
      });
      if (existing.detached && existing.detachedWindowLabel) {
        void focusWindow(existing.detachedWindowLabel).catch((error) => console.warn("[detached] could not focus window", error));
      }
      return;
    }
    const id = this.nextId();
    const anchor = this.state.activeTabId;
    this.apply("openFileTab", { path: file.path, title: file.title }, (s) => {
      const tab: Tab = {
        ...fields,
        ...highlight,
        id,
        profile: "file",
        kind: "file",
        sessionId: `file-${id}`,
        status: "idle",
        openedAt: this.now(),
        groupId: fields.groupId ?? s.activeGroupId,
        isDirty: false,
      };
      if (tab.groupId !== s.activeGroupId) return { ...s, tabs: [...s.tabs, tab] };
      const opened = { ...s, tabs: [...s.tabs, tab], activeTabId: id };
      const joins = s.layout ? !!anchor && gridHas(s.layout, anchor) : !!openInSplit;
      return joins ? joinSplit(opened, id, anchor, this.split) : opened;
    });
  }

  // The editor hands its text over; the tab is marked changed. A text too long for the stored
  // workspace is kept in a file of its own: that keep starts at once, not after the pause that
  // gathers small edits into one write.
  setFileContent(tabId: string, content: string): void {
    const reserved = this.editing.delete(tabId);
    const before = this.state;
    this.apply("setFileContent", { tabId }, (s) => ({
      ...s,
      tabs: s.tabs.map((t) => (t.id === tabId && t.content !== content ? { ...t, content, isDirty: true } : t)),
    }), content.length < STORED_VALUE_CHARS);
    // the edit came to nothing (undone): the stored workspace goes back to the text the file holds
    if (reserved && this.state === before) this.save();
  }

  // A tab's editor holds an edit it has not handed over yet (a large text waits before it is taken
  // out of the editor). For a tab kept apart the stored workspace names a new generation at once,
  // so that a crash before that text is kept is named at the next start, not silently lost.
  editPending(tabId: string): void {
    if (!this.deps.isMain || !this.lastApart.includes(tabId) || this.editing.has(tabId)) return;
    this.editing.add(tabId);
    this.save();
  }

  // A save of the tab's text of `version` begins: kept with the text from now on, the mark says
  // that text is at least as new as the one being saved (stoppedSaves.ts).
  noteSaving(tabId: string, version: string): void {
    this.apply("noteSaving", { tabId }, (s) => ({ ...s, tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, savingVersion: version } : t)) }));
  }

  // After a save: the file is now the version written; the tab is clean only when its text is
  // still the one that was written.
  markFileSaved(tabId: string, written: string, version: string): void {
    this.apply("markFileSaved", { tabId }, (s) => ({
      ...s,
      tabs: s.tabs.map((t) => {
        if (t.id !== tabId) return t;
        const next: Tab = { ...t, diskVersion: version, ...(t.content === written ? { isDirty: false } : {}) };
        delete next.savingVersion;
        return next;
      }),
    }));
  }

  // The file as it is on disk now becomes the tab's text, clean. With `ifStill`, only while the tab
  // is clean and still shows that text (a refresh after git changed files never drops an edit).
  reloadFileTab(tabId: string, read: TextRead, ifStill?: string): void {
    this.apply("reloadFileTab", { tabId }, (s) => ({
      ...s,
      tabs: s.tabs.map((t) => (t.id === tabId && (ifStill === undefined || (!t.isDirty && t.content === ifStill)) ? withDiskText(t, read) : t)),
    }));
  }

  // A file or folder was renamed or moved on disk: its open tabs go with it.
  followRename(from: string, to: string): void {
    this.apply("followRename", { from, to }, (s) => ({ ...s, tabs: followRename(s.tabs, from, to) }));
  }

  // A document pane's own fields: the provider picked for the tab, unsaved changes, detachment.
  updateDocumentTab(tabId: string, fields: Partial<Pick<Tab, "document" | "isDirty" | "detached" | "detachedWindowLabel">>): void {
    this.apply("updateDocumentTab", { tabId }, (s) => ({ ...s, tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, ...fields } : t)) }));
  }

  setFileImage(tabId: string, imageSrc: string): void {
    this.apply("setFileImage", { tabId }, (s) => ({ ...s, tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, imageSrc } : t)) }), true);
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
  // it still runs the same session; and for a file or document tab with unsaved edits.
  async closeTab(tabId: string, force = false): Promise<boolean> {
    if (!force) this.deps.flushEdits?.();
    const tab = this.state.tabs.find((t) => t.id === tabId);
    if (!tab) return false;
    if (!force && isTerminal(tab) && this.now() - tab.openedAt >= CONFIRM_AFTER_MS) {
      const ok = await this.deps.confirm("Close terminal?", `Close ${tab.title}?`, "Close terminal");
      const still = this.state.tabs.find((t) => t.id === tabId);
      if (!ok || !still || still.sessionId !== tab.sessionId) return false;
    }
    if (!force && isUnsaved(tab)) {
      const ok = await this.deps.confirm(...DISCARD_QUESTION);
      if (!ok || !this.state.tabs.some((t) => t.id === tabId)) return false;
    }
    // Before the tab goes: a program that ends right after must not bring the discarded edits back.
    if (tab.kind === "file" && tab.document) {
      await this.deps.discardDocument?.(tabId).catch((e) => console.warn("[workspace] could not discard a document's kept edits", e));
    }
    if (isTerminal(tab)) {
      if (tab.detached) {
        void invoke("emit_terminal_event", { event: `pty-kill-${tab.id}`, payload: {}, target: null }).catch((e) =>
          console.warn("[workspace] could not close detached terminal", e),
        );
      } else {
        void invoke("pty_kill", { sessionId: tab.sessionId }).catch(() => undefined);
        this.deps.scrollback.close(tab.sessionId);
      }
    } else if (tab.detached && tab.detachedWindowLabel) {
      // A document's window never outlives its tab: what is typed there would have nowhere to go.
      void destroyWindow(tab.detachedWindowLabel).catch((e) => console.warn("[workspace] could not close the document window", e));
    }
    this.apply("closeTab", { tabId }, (s) => removeTab(s, tabId));
    return true;
  }

  // Without asking: the caller's question names the group's unsaved tabs.
  async closeGroup(groupId: string): Promise<void> {
    for (const tab of this.state.tabs.filter((t) => groupOf(t) === groupId)) await this.closeTab(tab.id, true);
  }

  unsavedTabs(groupId: string): Tab[] {
    return this.state.tabs.filter((t) => isUnsaved(t) && groupOf(t) === groupId);
  }

  // The active project's terminal tabs (detached ones included), all or all but one.
  bulkCloseCandidates(exceptTabId: string | null = null): Tab[] {
    return this.state.tabs.filter((t) => isTerminal(t) && groupOf(t) === this.state.activeGroupId && t.id !== exceptTabId);
  }

  // "Close other terminals…" (with the tab to keep) and "Close all terminals…": one question for all.
  async closeTerminals(exceptTabId: string | null, projectName: string | null): Promise<void> {
    const tabs = this.bulkCloseCandidates(exceptTabId);
    if (!tabs.length) return;
    const { title, text, button } = bulkCloseTexts(tabs.length, projectName, exceptTabId !== null);
    if (!(await this.deps.confirm(title, text, button))) return;
    for (const tab of tabs) await this.closeTab(tab.id, true);
  }

  restartTab(tabId: string): void {
    const tab = this.state.tabs.find((t) => t.id === tabId);
    if (!tab || !isTerminal(tab)) return;
    void invoke("pty_kill", { sessionId: tab.sessionId }).catch(() => undefined);
    const sessionId = `term-${this.uuid()}`;
    this.apply("restartTab", { tabId, sessionId }, (s) => restartTab(s, tabId, sessionId));
  }

  // ---- split grid ----

  // A new terminal beside the tab: a plain terminal (the default shell) in its folder; an own-agent
  // tab's duplicate runs the same program under a new session id.
  private duplicate(s: WorkspaceState, tab: Tab, id: string): WorkspaceState {
    const ctx = { id, uuid: this.uuid, now: this.now(), defaultShell: this.deps.defaultShell() ?? DEFAULT_SHELL };
    if (!isTerminal(tab) || !tab.isAgent) return openTab(s, { cwd: tab.cwd }, ctx);
    const sessionId = `term-agent-${this.now()}`;
    const args = [...(tab.shellArgs ?? [])];
    const at = args.indexOf("--session-id");
    if (at >= 0 && at + 1 < args.length) args[at + 1] = sessionId;
    return openTab(s, { shellPath: tab.shellPath, shellArgs: args, shellEnv: tab.shellEnv, cwd: tab.cwd, isAgent: true, profile: tab.profile, sessionId }, ctx);
  }

  splitTab(tabId: string, direction: Direction = "vertical"): void {
    const tab = this.state.tabs.find((t) => t.id === tabId);
    if (!tab || tab.detached) return;
    const id = this.nextId();
    this.apply("splitTab", { tabId, direction }, (s) => splitTab(this.duplicate(s, tab, id), tabId, id, direction, this.split));
  }

  splitWithNew(anchorId: string | null = this.state.activeTabId): void {
    const anchor = this.state.tabs.find((t) => t.id === anchorId);
    if (!anchor || anchor.detached) return;
    const id = this.nextId();
    this.apply("splitWithNew", { anchorId }, (s) => joinSplit(this.duplicate(s, anchor, id), id, anchor.id, this.split));
  }

  joinSplit(tabId: string, anchorId: string | null = this.state.activeTabId): void {
    this.apply("joinSplit", { tabId, anchorId }, (s) => joinSplit(s, tabId, anchorId, this.split));
  }

  arrangeSplit(mode: ArrangeMode): void {
    this.apply("arrangeSplit", { mode }, (s) => arrangeSplit(s, mode, this.split));
  }

  removeFromSplit(tabId: string): void {
    this.apply("removeFromSplit", { tabId }, (s) => removeFromSplit(s, tabId));
  }

  moveCell(tabId: string, col: number, row: number): void {
    this.apply("moveCell", { tabId, col, row }, (s) => moveCell(s, tabId, col, row));
  }

  swapCells(a: string, b: string): void {
    this.apply("swapCells", { a, b }, (s) => swapCells(s, a, b));
  }

  dockTab(draggedId: string, targetId: string, edge: Edge): void {
    const dragged = this.state.tabs.find((t) => t.id === draggedId);
    if (!dragged) return;
    if (dockNeedsDuplicate(this.state, draggedId, targetId, edge)) {
      const id = this.nextId();
      this.apply("dockTab", { draggedId, targetId, edge }, (s) => dockTab(this.duplicate(s, dragged, id), draggedId, targetId, edge, this.split, id));
      return;
    }
    this.apply("dockTab", { draggedId, targetId, edge }, (s) => dockTab(s, draggedId, targetId, edge, this.split));
  }

  dissolveSplit(): void {
    this.apply("dissolveSplit", {}, dissolveSplit);
  }

  resizeColumns(divider: number, movement: number, size: number): void {
    this.apply("resizeColumns", { divider, movement, size }, (s) => resizeColumns(s, divider, movement, size));
  }

  resizeRows(divider: number, movement: number, size: number): void {
    this.apply("resizeRows", { divider, movement, size }, (s) => resizeRows(s, divider, movement, size));
  }

  setGroupColor(tabId: string, color: string): void {
    this.apply("setGroupColor", { tabId, color }, (s) => setGroupColor(s, tabId, color));
  }

  ungroupOf(tabId: string): void {
    this.apply("ungroupOf", { tabId }, (s) => ungroupOf(s, tabId));
  }

  // The keybinding actions' entry points: split or unsplit, split down, close or zoom the active pane.
  toggleSplit(): void {
    if (this.state.layout) this.dissolveSplit();
    else if (this.state.activeTabId) this.splitTab(this.state.activeTabId, "vertical");
  }

  splitActive(direction: Direction): void {
    if (this.state.activeTabId) this.splitTab(this.state.activeTabId, direction);
  }

  closeActivePane(): void {
    if (this.state.activeTabId) void this.closeTab(this.state.activeTabId);
  }

  // Next or previous tab in the tab bar's order (wrapping; only with more than one tab); answers
  // the tab now active.
  cycleTab(step: 1 | -1): Tab | null {
    const tabs = tabBarOrder(this.state).filter((t) => !t.detached);
    if (tabs.length < 2) return null;
    const at = tabs.findIndex((t) => t.id === this.state.activeTabId);
    const next = tabs[(at + step + tabs.length) % tabs.length];
    this.setActiveTab(next.id);
    return next;
  }

  // ---- test views ----

  // Opens or shows again the test tab of the terminal running this session; answers the tab and
  // whether it is new, or null without such a terminal.
  openTestTab(sessionId: string): { tabId: string; created: boolean } | null {
    const id = this.nextId();
    this.apply("openTestTab", { sessionId }, (s) => openTestTab(s, sessionId, { ...this.split, id, now: this.now() }));
    const tab = this.state.tabs.find((t) => t.kind === "tests" && t.testSessionId === sessionId);
    return tab ? { tabId: tab.id, created: tab.id === id } : null;
  }

  // A change of another area's tabs (plugin and application tabs) with a fresh tab id and the split
  // context; answers the id it offered.
  changeTabs(op: string, details: unknown, change: (s: WorkspaceState, ctx: SplitContext & { id: string; now: number }) => WorkspaceState): string {
    const id = this.nextId();
    this.apply(op, details, (s) => change(s, { ...this.split, id, now: this.now() }));
    return id;
  }

  hideTestTabs(): void {
    this.apply("hideTestTabs", {}, hideTestTabs);
  }

  showTestTabs(): void {
    this.apply("showTestTabs", {}, showTestTabs);
  }

  // ---- zoom (one pane fills the grid; not saved) ----

  get zoomedTabId(): string | null {
    return this.zoomed;
  }

  onZoom(listener: (tabId: string | null) => void): () => void {
    this.zoomListeners.add(listener);
    return () => this.zoomListeners.delete(listener);
  }

  private setZoom(tabId: string | null): void {
    if (this.zoomed === tabId) return;
    this.zoomed = tabId;
    for (const listener of [...this.zoomListeners]) listener(tabId);
  }

  toggleZoom(tabId: string | null = this.state.activeTabId): void {
    if (!tabId || !gridHas(this.state.layout, tabId)) return;
    this.setZoom(this.zoomed === tabId ? null : tabId);
  }

  exitZoom(): void {
    this.setZoom(null);
  }

  // ---- detached windows ----

  // Opens the tab (and the grid on screen it belongs to) in a window of its own; the tabs stay
  // here, marked detached, until the window hands them back or closes.
  async detachTab(tabId: string): Promise<void> {
    if (!this.deps.isMain) return;
    const found = detachMembers(this.state, tabId);
    if (!found) return;
    const first = found.tabs[0];
    const label = `detached-${first.id}`;
    const open = await allWindows().catch(() => [] as string[]);
    if (open.includes(label)) {
      await focusWindow(label).catch((error) => console.warn("[detached] could not focus window", error));
      return;
    }
    const payload = { id: first.id, members: found.tabs.map((t) => memberRecord(t)), layout: found.layout };
    const screen = await availableScreenSize().catch(() => null);
    const size = detachedWindowSize(found.layout?.columnCount ?? 1, found.layout ? rowCount(found.layout) : 1, screen);
    try {
      await createWindow(label, {
        url: `index.html?detached=${encodeURIComponent(first.id)}&data=${encodeURIComponent(JSON.stringify(payload))}`,
        title: `Terminal — ${first.title}`,
        ...size,
        resizable: true,
        decorations: false,
        transparent: true,
      });
    } catch (error) {
      console.warn("[detached] could not open window", error);
      return;
    }
    const ids = found.tabs.map((t) => t.id);
    this.apply("detachTab", { tabId, label, members: ids }, (s) => markDetached(s, ids, label));
  }

  // The main window's side of a reattach: the members come back inline, their grid on screen.
  reattach(members: DetachedMember[], layout: Grid | null, windowLabel: string): void {
    this.apply("reattach", { windowLabel, members: members.map((m) => m.id) }, (s) => takeBack(s, members, layout, windowLabel, this.now()));
  }

  // The main window's record of a detached window's tabs.
  detachedState(report: DetachedReport): void {
    this.apply("detachedState", { windowLabel: report.windowLabel, members: report.members.length }, (s) => applyDetachedState(s, report, this.now()));
  }

  // A detached window's start: its members as tabs of the one group, their grid when it remains.
  adoptMembers(members: DetachedMember[], layout: Grid | null): void {
    this.apply("adoptMembers", { members: members.map((m) => m.id) }, (s) => takeBack(s, members, layout, "", this.now()));
  }

  // Start-up of the main window: the saved form, validated as a whole, and its terminals started.
  async restore(): Promise<void> {
    let saved: WorkspaceState | null = null;
    try {
      const text = this.deps.stateStore.readSync(SAVED_KEY);
      this.savedText = text;
      const reading = text ? readSavedForm(text) : null;
      if (reading && "refusal" in reading) {
        this.keepRefused(reading.refusal);
        throw new Error(`the saved workspace is not valid: ${reading.refusal}`);
      }
      saved = reading?.state ?? null;
    } catch (error) {
      console.warn("[workspace] could not load terminal workspace", error);
    }
    if (!saved) return;
    const restored = restoredState(saved, this.now());
    this.state = restored;
    this.counter = largestId(restored);
    for (const listener of [...this.listeners]) listener(restored);
    void this.startRestoredTerminals(restored.tabs.filter(isTerminal));
    // A tab over a save that was stopped takes back the text being saved before the others read theirs.
    void this.takeStoppedSaves().then((ifLost) => {
      void this.rereadFileTabs(this.state.tabs.filter((t) => t.kind === "file" && diskPath(t) && t.content === undefined && !t.keptText));
      void this.readKeptTexts(this.state.tabs.filter((t) => t.keptText), ifLost);
    });
  }

  // Text tabs over saves that were stopped midway take back the text each save was writing, the
  // newest save's first (stoppedSaves.ts). Answers that text for the tabs whose own newer text is
  // kept in a file of its own, should that file turn out lost.
  private async takeStoppedSaves(): Promise<Map<string, DiskText>> {
    const ifLost = new Map<string, DiskText>();
    const taken = new Set<string>();
    const takes = (t: Tab) => t.kind === "file" && !t.document && !t.placeholder && !t.isImage && !taken.has(t.id);
    for (const save of [...(await refreshStoppedSaves())].reverse()) {
      const tabs = this.state.tabs.filter((t) => takes(t) && stoppedSaveIs(save, diskPath(t)));
      if (!save.hasText || !tabs.length) continue;
      let text: DiskText;
      try {
        text = await stoppedSaveText(save.id);
      } catch (error) {
        console.warn("[workspace] could not read the text of a stopped save", save.path, error);
        continue;
      }
      for (const tab of tabs) {
        taken.add(tab.id);
        if (keepsItsOwnText(tab, text.diskVersion)) {
          if (tab.keptText) ifLost.set(tab.id, text);
          continue;
        }
        this.apply("takeStoppedSave", { tabId: tab.id, save: save.id }, (s) => ({ ...s, tabs: s.tabs.map((t) => (t.id === tab.id ? withStoppedText(t, text) : t)) }));
      }
    }
    return ifLost;
  }

  // The stored workspace cannot be read, though the start check took it: nothing is written over it
  // before the database as it is has been kept aside; if that fails, not in this session.
  private keepRefused(cause: string): void {
    if (!this.deps.keepRefused || !this.deps.stateStore.usesDatabase) return;
    this.savesHeld = true;
    this.deps.keepRefused(cause).then(
      () => {
        this.savesHeld = false;
        this.save();
      },
      (error) => console.warn("[workspace] the unreadable stored workspace could not be kept aside, so the workspace is not saved", error),
    );
  }

  // Unsaved texts kept in files of their own come back as they were; a text whose file is gone (the
  // disk was full) leaves its tab showing the file from disk, and the file is named. A file older than
  // the text the saved form stands for (the program ended before its newest text landed) still comes
  // back, and the file is named for the edit it lacks.
  private async readKeptTexts(tabs: Tab[], ifLost = new Map<string, DiskText>()): Promise<void> {
    const lost: Tab[] = [];
    const older: Tab[] = [];
    for (const tab of tabs) {
      let kept: KeptText;
      try {
        kept = await this.texts.read(tab.id);
      } catch (error) {
        console.warn("[workspace] an unsaved text was not kept", tab.id, error);
        // the text a stopped save of its file was writing stands in for it
        const stopped = ifLost.get(tab.id);
        if (stopped) this.apply("takeStoppedSave", { tabId: tab.id }, (s) => ({ ...s, tabs: s.tabs.map((t) => (t.id === tab.id ? withStoppedText(t, stopped) : t)) }));
        else lost.push(tab);
        continue;
      }
      if (tab.keptGeneration !== undefined && kept.generation < tab.keptGeneration) {
        console.warn("[workspace] the newest unsaved text was not kept", tab.id, kept.generation, tab.keptGeneration);
        older.push(tab);
      }
      this.apply("updateFileContent", { tabId: tab.id, kept: true }, (s) => ({
        ...s,
        tabs: s.tabs.map((t) => (t.id === tab.id && t.keptText && t.content === undefined ? { ...dropKeptMark(t), content: kept.text } : t)),
      }), true);
    }
    if (lost.length) {
      const ids = new Set(lost.map((t) => t.id));
      this.apply("updateFileContent", { lost: [...ids] }, (s) => ({
        ...s,
        tabs: s.tabs.map((t) => (ids.has(t.id) && t.keptText ? { ...dropKeptMark(t), isDirty: false, ...(diskPath(t) ? {} : { content: "" }) } : t)),
      }));
      void this.rereadFileTabs(this.state.tabs.filter((t) => ids.has(t.id) && diskPath(t) && t.content === undefined));
      this.lostEdits = [...this.lostEdits, ...lost.map((t) => diskPath(t) ?? t.title)];
    }
    if (older.length) this.olderEdits = [...this.olderEdits, ...older.map((t) => diskPath(t) ?? t.title)];
    if (lost.length || older.length) for (const listener of [...this.lostListeners]) listener(this.lostEdits);
    // A tab closed just before the program ended may have left its file.
    await this.texts.prune(this.state.tabs.filter((t) => t.keptText).map((t) => t.id)).catch((error) => console.warn("[workspace] could not prune kept texts", error));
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
      let read: TextRead;
      try {
        read = await readAsText(tab.title, tab.extension ?? "", diskPath(tab)!);
      } catch (error) {
        read = unreadableText(tab.title, error);
      }
      this.apply("updateFileContent", { tabId: tab.id }, (s) => ({
        ...s,
        tabs: s.tabs.map((t) => (t.id === tab.id && t.content === undefined ? withDiskText(t, read) : t)),
      }), true);
    }
  }

  // The window's close check: in the main window, ask when unsaved edits would not come back
  // after a restart; else ask only when a terminal was opened at least 5 minutes ago.
  async closeCheck(): Promise<boolean> {
    this.deps.flushEdits?.();
    let lost: Tab[] = [];
    if (this.deps.isMain) {
      const { leftOut, apart } = savedFormText(this.state, STORED_VALUE_CHARS);
      lost = editsLostOnClose(this.state, new Set(this.unkeptOf(leftOut, apart)));
    }
    if (lost.length) {
      // A document window's workbooks first: its sentence must not hide them behind "and N more".
      const names = unsavedText([...lost.filter((t) => t.detached), ...lost.filter((t) => !t.detached)].map((t) => t.title));
      const text = lost.some((t) => t.detached) ? `A document window has unsaved changes. ${names}` : names;
      return this.deps.confirm("Close Quillmark?", text, "Close and discard");
    }
    const old = this.state.tabs.some((t) => isTerminal(t) && this.now() - t.openedAt >= CONFIRM_AFTER_MS);
    if (!old) return true;
    return this.deps.isMain
      ? this.deps.confirm("Close Quillmark?", "Close Quillmark?", "Close Quillmark")
      : this.deps.confirm("Close terminal window?", "Close terminal window?", "Close window");
  }
}
