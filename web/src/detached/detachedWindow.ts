// A detached terminal window: the store it starts from its payload, the relays to the main window,
// the reattach order and the close cleanup.
//
// States: restoring (store empty) → ready (tabs adopted) → one of
//   reattaching  the panes saved their history and dropped their listeners; the main window takes
//                the sessions over and destroys this window (a failed relay goes back to ready)
//   closing      every session of the window is ended and the main window is told the window is empty
//   leaving      the program ends: the sessions end with it and the main window keeps the tabs
// Reattach and close exclude each other: a window that hands its sessions back never ends them.

import { invoke, listen, type UnlistenFn } from "../native";
import type { Scrollback } from "../records/scrollback";
import type { StateStore } from "../records/stateStore";
import { DETACHED_STATE_EVENT, REATTACH_EVENT, relay } from "../workspace/detachedRelay";
import type { ShellChoice } from "../records/workspace";
import type { DetachedMember } from "../shared/windowKind";
import { memberRecord, WorkspaceStore } from "../workspace/store";
import { isTerminal, type Grid, type WorkspaceState } from "../records/workspace";

// Ids of tabs made here stay clear of the main window's.
const ID_OFFSET = 1_000_000;
const ID_JITTER = 100_000;
// Presses of Reattach closer together than this count once.
const REATTACH_DEBOUNCE_MS = 500;
// Lets the panes' listener removal reach the native side before the main window attaches.
const DETACH_SETTLE_MS = 50;

export interface DetachedDeps {
  label: string;
  members: DetachedMember[];
  layout: Grid | null;
  stateStore: StateStore;
  scrollback: Scrollback;
  confirm(title: string, text: string, button: string): Promise<boolean>;
  home(): Promise<string | null>;
  // the program of a new terminal (a split of a pane)
  defaultShell(): ShellChoice | null;
  signal(name: string): void;
  // the panes are about to be remounted (after a failed reattach) or removed (closing)
  onPanes(mode: "remount" | "remove"): void;
}

export class DetachedWindow {
  readonly store: WorkspaceStore;
  private ready = false;
  private reattaching = false;
  private cleaned = false;
  private leaving = false;
  private lastReattach = -Infinity;
  private readonly killListeners = new Map<string, Promise<UnlistenFn | null>>();

  constructor(private readonly d: DetachedDeps) {
    this.store = new WorkspaceStore({
      isMain: false,
      stateStore: d.stateStore,
      scrollback: d.scrollback,
      confirm: d.confirm,
      defaultShell: d.defaultShell,
      home: d.home,
      onChange: (state) => this.changed(state),
    });
    this.store.raiseCounter(ID_OFFSET + Math.floor(Math.random() * ID_JITTER));
  }

  get isReady(): boolean {
    return this.ready;
  }

  start(): void {
    this.ready = true;
    this.store.adoptMembers(this.d.members, this.d.layout);
  }

  private changed(state: WorkspaceState): void {
    this.followKills(state);
    if (this.reattaching || this.cleaned || this.leaving) return;
    void relay(DETACHED_STATE_EVENT, this.report(state), "main").catch((error) => console.warn("[detached] could not report state", error));
  }

  private report(state: WorkspaceState) {
    return { windowLabel: this.d.label, members: state.tabs.map((t) => memberRecord(t)), layout: state.layout, activeTabId: state.activeTabId };
  }

  // A tab closed from another window arrives as "pty-kill-{tab id}".
  private followKills(state: WorkspaceState): void {
    const ids = new Set(state.tabs.map((t) => t.id));
    for (const id of ids) {
      if (this.killListeners.has(id)) continue;
      this.killListeners.set(
        id,
        listen(`pty-kill-${id}`, () => void this.store.closeTab(id, true)).catch((error) => {
          console.warn("[detached] could not follow closing of tab", id, error);
          return null;
        }),
      );
    }
    for (const [id, stop] of this.killListeners) {
      if (ids.has(id)) continue;
      this.killListeners.delete(id);
      void stop.then((f) => f?.());
    }
  }

  // Hands every tab back to the main window with its running session.
  async reattach(now = Date.now()): Promise<boolean> {
    if (this.reattaching || this.cleaned || this.leaving || now - this.lastReattach < REATTACH_DEBOUNCE_MS) return false;
    this.lastReattach = now;
    this.reattaching = true;
    const state = this.store.current;
    this.d.signal("terminal-save-scrollback");
    this.store.flushPendingSave();
    await this.d.stateStore.flush().catch((error) => console.warn("[detached] could not save before reattaching", error));
    this.d.signal("terminal-detach-pty");
    await new Promise((resolve) => setTimeout(resolve, DETACH_SETTLE_MS));
    try {
      await relay(REATTACH_EVENT, { members: state.tabs.map((t) => memberRecord(t, true)), windowLabel: this.d.label, layout: state.layout }, "main");
      return true;
    } catch (error) {
      console.warn("[detached] could not reattach", error);
      this.reattaching = false;
      this.d.onPanes("remount");
      return false;
    }
  }

  // The close cleanup: ends the window's sessions (the initial members while it is still
  // restoring), clears their histories and tells the main window the window is empty.
  async cleanup(): Promise<void> {
    if (this.reattaching || this.cleaned || this.leaving) return;
    this.d.onPanes("remove");
    const sessions = this.ready ? this.store.current.tabs.filter(isTerminal).map((t) => t.sessionId) : this.d.members.map((m) => m.sessionId);
    try {
      for (const sessionId of sessions) {
        await invoke("pty_kill", { sessionId });
        this.d.scrollback.close(sessionId);
      }
      await this.d.stateStore.flush();
    } catch (error) {
      this.d.onPanes("remount");
      throw error;
    }
    this.cleaned = true;
    await relay(DETACHED_STATE_EVENT, { windowLabel: this.d.label, members: [], layout: null, activeTabId: null }, "main").catch(() => undefined);
  }

  // The program ends: the window closes without ending its sessions or clearing their histories,
  // and without telling the main window it is empty, so the tabs come back at the next start.
  leaveSessions(): void {
    this.leaving = true;
  }

  // Page unload without the close sequence: the same cleanup, not awaited.
  unload(): void {
    void this.cleanup().catch((error) => console.warn("[detached] close cleanup failed", error));
  }
}
