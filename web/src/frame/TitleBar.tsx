// The main window's title bar: Back and Forward, the application menu, the sidebar edge chooser,
// a drag region, the storage warning, the test views button, AI usage, Settings, Help and the
// window buttons.

import { useEffect, useRef, useState } from "preact/hooks";

import { minimizeWindow, startDragging, toggleMaximize } from "../native";
import { keptAtStart } from "../records";
import { onDatabaseNotice, storageNotice } from "../records/db";
import { showStorageReport } from "../records/storageReport";
import { ACTIONS } from "../keybindings/actions";
import { keybindings } from "../keybindings/current";
import { displayShortcut } from "../keybindings/shortcut";
import { UsagePanel } from "../settings/ai/UsagePanel";
import { TestViewsButton } from "../tests/TestViewsButton";
import type { WorkspaceStore } from "../workspace/store";
import type { WorkspaceState } from "../records/workspace";
import { AppMenu } from "./AppMenu";
import { SIDES, type Side } from "../sidebar/sidebarPrefs";
import { escapeCloses } from "../shared/Menu";

const GESTURES: Array<[string, string]> = [
  ["Mouse side buttons", "Back / forward"],
  ["Esc", "Leave a zoomed pane"],
  ["Double-click", "Zoom / restore a pane"],
  ["Drag a pane", "Swap it with another pane"],
  ["Drag a tab out", "Open it in its own window"],
  ["Middle-click", "Close a tab"],
  ["Enter / Shift+Enter", "Send / new line in Chat UI"],
];

const SIDE_LABEL: Record<Side, string> = { left: "Left", right: "Right", top: "Top", bottom: "Bottom" };

function usePopover(): [boolean, (v: boolean) => void, preact.RefObject<HTMLDivElement>] {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (ev: PointerEvent) => ref.current && !ref.current.contains(ev.target as Node) && setOpen(false);
    const escape = escapeCloses(() => setOpen(false));
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", escape, true);
    return () => {
      window.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", escape, true);
    };
  }, [open]);
  return [open, setOpen, ref];
}

function EdgeChooser({ side, onSide }: { side: Side; onSide: (s: Side) => void }) {
  const [open, setOpen, ref] = usePopover();
  return (
    <div class="title-popover-anchor" ref={ref}>
      <button type="button" class="title-button" title="Navigation position" aria-label="Navigation position" aria-expanded={open} onClick={() => setOpen(!open)}>
        ◧
      </button>
      {open && (
        <div class="menu edge-chooser" role="menu">
          <div class="menu-heading">Choose an edge for your workspace.</div>
          {SIDES.map((s) => (
            <button type="button" role="menuitemradio" aria-checked={s === side} onClick={() => (onSide(s), setOpen(false))}>
              {SIDE_LABEL[s]}
              {s === side && <span class="menu-note">✓</span>}
            </button>
          ))}
          <div class="menu-muted">Top & bottom use a compact dock.</div>
        </div>
      )}
    </div>
  );
}

function Help() {
  const [open, setOpen, ref] = usePopover();
  const groups = [...new Set(ACTIONS.map((a) => a.group))];
  return (
    <div class="title-popover-anchor" ref={ref}>
      <button type="button" class="title-button" title="Help" aria-label="Help" aria-expanded={open} onClick={() => setOpen(!open)}>
        ?
      </button>
      {open && (
        <div class="menu help-popover" role="dialog" aria-label="Keyboard shortcuts">
          <h3>Keyboard shortcuts</h3>
          <p class="menu-muted">Customize these in Settings → Keybindings. App shortcuts do not override shell typing.</p>
          {groups.map((group) => (
            <section>
              <div class="menu-heading">{group}</div>
              {ACTIONS.filter((a) => a.group === group).map((a) => (
                <div class="help-row">
                  <span>{a.label}</span>
                  <kbd>{displayShortcut(keybindings.shortcut(a.id)) || "Unassigned"}</kbd>
                </div>
              ))}
            </section>
          ))}
          <div class="menu-heading">Gestures & text input (fixed)</div>
          {GESTURES.map(([keys, what]) => (
            <div class="help-row">
              <span>{what}</span>
              <kbd>{keys}</kbd>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function AiUsage() {
  const [open, setOpen, ref] = usePopover();
  return (
    <div class="title-popover-anchor" ref={ref}>
      <button type="button" class="title-button" title="AI usage" aria-label="AI usage" aria-expanded={open} onClick={() => setOpen(!open)}>
        ◔
      </button>
      {open && <UsagePanel onOpenProviders={() => setOpen(false)} />}
    </div>
  );
}

interface Props {
  store: WorkspaceStore;
  state: WorkspaceState;
  canBack: boolean;
  canForward: boolean;
  onBack(): void;
  onForward(): void;
  side: Side;
  onSide(side: Side): void;
  onSettings(): void;
  onClose(): void;
}

// A mouse press on a button or the drag region of the title bar leaves the keyboard where it was
// (the terminal or editor the user types into): a focused Maximize would take every later Space or
// Enter. The buttons stay reachable with Tab.
function keepFocus(ev: MouseEvent): void {
  const target = ev.target as Element;
  if (target.closest("button, .title-drag")) ev.preventDefault();
}

export function TitleBar(p: Props) {
  const [notice, setNotice] = useState(storageNotice);
  useEffect(() => {
    const stop = onDatabaseNotice(() => setNotice(storageNotice()));
    void keptAtStart()
      .then(showStorageReport)
      .catch((error) => console.warn("[storage] no storage report", error));
    return stop;
  }, []);
  return (
    <header class="title-bar" onMouseDown={keepFocus}>
      <button type="button" class="title-button" title="Back" aria-label="Back" disabled={!p.canBack} onClick={p.onBack}>
        ←
      </button>
      <button type="button" class="title-button" title="Forward" aria-label="Forward" disabled={!p.canForward} onClick={p.onForward}>
        →
      </button>
      <AppMenu />
      <EdgeChooser side={p.side} onSide={p.onSide} />
      <div
        class="title-drag"
        onMouseDown={(ev) => ev.button === 0 && ev.detail === 1 && void startDragging().catch(() => undefined)}
        onDblClick={() => void toggleMaximize().catch(() => undefined)}
      >
        <span class="app-name">Quillmark</span>
      </div>
      {notice && (
        <span class="header-warning" role="status" title={notice.text}>
          ⚠ {notice.label}
        </span>
      )}
      <TestViewsButton store={p.store} state={p.state} />
      <AiUsage />
      <button type="button" class="title-button" title="Settings" aria-label="Settings" onClick={p.onSettings}>
        ⚙
      </button>
      <Help />
      <div class="window-controls">
        <button type="button" class="title-button" title="Minimize" aria-label="Minimize" onClick={() => void minimizeWindow().catch(() => undefined)}>
          –
        </button>
        <button type="button" class="title-button" title="Maximize" aria-label="Maximize" onClick={() => void toggleMaximize().catch(() => undefined)}>
          □
        </button>
        <button type="button" class="title-button title-close" title="Close" aria-label="Close" onClick={p.onClose}>
          ×
        </button>
      </div>
    </header>
  );
}
