// Start-up of a detached terminal window: its workspace from the payload, the close guard with
// the window's cleanup, and Reattach on its shortcut.

import { render, type ComponentChildren } from "preact";

import { CloseGuard, SESSION_END } from "../shared/closeGuard";
import { confirmDialog } from "../shared/confirm";
import type { DetachedPayload } from "../shared/windowKind";
import { currentLabel, destroyWindow, invoke, listen, onCloseRequested } from "../native";
import { scrollback, terminalState } from "../records";
import { followAgentEvents } from "../terminal/agentChat";
import { Launcher } from "../terminal/launcher";
import { parseLayout, parseMembers } from "../workspace/detachedRelay";
import { DetachedApp } from "./DetachedApp";
import { DetachedWindow } from "./detachedWindow";
import { registerHandlers } from "../keybindings/handlers";

export async function startDetached(
  mount: HTMLElement,
  payload: DetachedPayload,
  home: () => Promise<string | null>,
  frame: (children: ComponentChildren) => ComponentChildren,
): Promise<void> {
  // The window has no system frame and may be transparent: only the page's rounded card shows.
  document.documentElement.classList.add("detached-window");
  const panes = { generation: 0, removed: false };
  const draw = () => render(frame(<DetachedApp window={win} home={home} requestClose={() => void guard.request()} panes={{ ...panes }} />), mount);
  // Splitting a pane here starts the preferred shell, as in the main window.
  const launcher = new Launcher({ openTab: (input) => win.store.openTab(input), activeProject: () => null });
  void launcher.detectShells();
  void followAgentEvents().catch((error) => console.warn("[detached] agent events unavailable", error));
  const win = new DetachedWindow({
    label: currentLabel(),
    members: parseMembers(payload.members),
    layout: parseLayout(payload.layout),
    stateStore: terminalState(),
    scrollback: scrollback(),
    confirm: confirmDialog,
    home,
    defaultShell: () => launcher.preferredShell(),
    signal: (name) => window.dispatchEvent(new CustomEvent(name)),
    onPanes: (mode) => {
      if (mode === "remount") {
        panes.generation++;
        panes.removed = false;
      } else {
        panes.removed = true;
      }
      draw();
    },
  });

  const guard = new CloseGuard({
    isMain: false,
    keepRunning: () => false,
    invoke: (cmd, args) => invoke(cmd, args),
    signal: (name) => window.dispatchEvent(new CustomEvent(name)),
    flushRecords: async () => {
      win.store.flushPendingSave();
      await terminalState().flush();
    },
    checks: () => [() => win.store.closeCheck()],
    beforeDestroy: () => [() => win.cleanup()],
    destroy: () => destroyWindow(),
    confirm: confirmDialog,
  });
  try {
    await onCloseRequested(() => void guard.request());
  } catch (error) {
    console.warn("[storage] close guard unavailable", error);
  }
  window.addEventListener("pagehide", () => win.unload());
  void listen(SESSION_END, () => {
    win.leaveSessions();
    void guard.endSession();
  }).catch((error) => console.warn("[storage] session end unheard", error));

  registerHandlers({ reattach: { run: () => void win.reattach() } });

  draw();
  win.start();
  // A window whose last tab went away closes itself.
  win.store.subscribe((state) => {
    if (win.isReady && !state.tabs.length) void guard.request();
  });
}
