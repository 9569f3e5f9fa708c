// The panes of a window's workspace: the active tab alone, or the split grid on screen drawn with
// weighted tracks, with dividers, a grip to move panes, a detach button, zoom, the dock preview of
// a dragged tab and each pane's menu. Terminal panes stay mounted while their tab lives, shown or
// not, so switching never re-attaches; so do document panes while they hold unsaved edits, which
// live only in their frame.

import type { ComponentChildren, ComponentType } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { isDocumentTab } from "../documents/DocumentTab";
import { FilePane } from "../editor/FilePane";
import { errorText, focusWindow, pasteInWindow } from "../native";
import { AppWindowPane } from "../plugins/AppWindowPane";
import { PluginPane } from "../plugins/PluginPane";
import { openTestView } from "../tests/observation";
import { TestPane } from "../tests/TestPane";
import { liveTerminals } from "../terminal/live";
import { paneMode, setPaneMode } from "../terminal/paneMode";
import { focusPane } from "./paneFocus";
import { showPaneNotice } from "../terminal/paneNotice";
import type { TerminalPaneProps } from "../terminal/TerminalPane";
import { paneUnder, followPointer, outsideWindow, PANE_DRAG_THRESHOLD_PX, type TabDrag } from "../workspace/dragging";
import { gridHas, rowCount, slotAt, type Edge } from "../workspace/grid";
import { FloatingMenu, MenuEntry, MenuSeparator, type MenuAt } from "../shared/Menu";
import type { WorkspaceStore } from "../workspace/store";
import { groupOf, isTerminal, type Grid, type GridCell, type Tab, type WorkspaceState } from "../records/workspace";
import "../workspace/split.css";

const GAP_PX = 2;
const PADDING_PX = 2;
const ROW_KEY_STEP_PX = 10;

export interface SplitViewProps {
  store: WorkspaceStore;
  state: WorkspaceState;
  zoomed: string | null;
  isMain: boolean;
  Pane: ComponentType<TerminalPaneProps> | null;
  home: () => Promise<string | null>;
  tabDrag: TabDrag | null;
  projectName: string | null;
  empty: ComponentChildren;
  onPermissionsOff(sessionId: string, off: boolean): void;
  // renaming happens in the tab bar; a window without one offers no rename
  onRename?(tabId: string): void;
  onEmptyContextMenu?(ev: MouseEvent): void;
}

interface PaneDrag {
  tabId: string;
  dx: number;
  dy: number;
  slot: [number, number] | null;
  swapWith: string | null;
}

// The inner size of the grid container that its tracks share.
function trackSpace(container: HTMLElement, count: number, vertical: boolean): number {
  const rect = container.getBoundingClientRect();
  return (vertical ? rect.height : rect.width) - 2 * PADDING_PX - (count - 1) * GAP_PX;
}

// Small line icons (the page's fonts have no glyphs for these).
const DetachIcon = () => (
  <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">
    <path d="M9 2.5h4.5V7M13.5 2.5 8 8M11 9.5v3a1 1 0 0 1-1 1H3.5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1h3" />
  </svg>
);
const GripIcon = () => (
  <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" fill="currentColor">
    {[4, 8, 12].flatMap((y) => [6, 10].map((x) => <circle cx={x} cy={y} r="1.2" />))}
  </svg>
);

function Divider({ store, grid, cell, vertical, container }: { store: WorkspaceStore; grid: Grid; cell: GridCell; vertical: boolean; container: () => HTMLElement | null }) {
  const rows = rowCount(grid);
  const index = vertical ? cell.row + cell.rowSpan - 1 : cell.col + cell.colSpan - 1;
  const count = vertical ? rows : grid.columnCount;
  const resize = (d: number) => {
    const element = container();
    if (!element) return;
    const size = trackSpace(element, count, vertical);
    if (vertical) store.resizeRows(index, d, size);
    else store.resizeColumns(index, d, size);
  };
  const weights = vertical ? Array.from({ length: rows }, (_, i) => grid.rowRatios?.[i] ?? 1) : grid.columnRatios;
  const total = weights.reduce((a, b) => a + b, 0);
  const above = weights.slice(0, index + 1).reduce((a, b) => a + b, 0);
  const onPointerDown = (ev: PointerEvent) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    ev.stopPropagation();
    let last = vertical ? ev.clientY : ev.clientX;
    document.body.classList.add(vertical ? "split-resizing-rows" : "split-resizing-columns");
    followPointer(ev, {
      threshold: 0,
      onStart: () => undefined,
      onMove: (x, y) => {
        const at = vertical ? y : x;
        resize(at - last);
        last = at;
      },
      onDrop: () => document.body.classList.remove("split-resizing-rows", "split-resizing-columns"),
      onCancel: () => document.body.classList.remove("split-resizing-rows", "split-resizing-columns"),
    });
  };
  const onKeyDown = (ev: KeyboardEvent) => {
    if (!vertical || (ev.key !== "ArrowUp" && ev.key !== "ArrowDown")) return;
    ev.preventDefault();
    resize(ev.key === "ArrowUp" ? -ROW_KEY_STEP_PX : ROW_KEY_STEP_PX);
  };
  return (
    <div
      class={`split-divider ${vertical ? "split-divider-row" : "split-divider-column"}`}
      role="separator"
      aria-orientation={vertical ? "horizontal" : "vertical"}
      aria-label={vertical ? "Resize rows" : "Resize columns"}
      tabIndex={vertical ? 0 : -1}
      aria-valuenow={vertical ? Math.round((above / total) * 100) : undefined}
      aria-valuemin={vertical ? 0 : undefined}
      aria-valuemax={vertical ? 100 : undefined}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
    />
  );
}

function PaneMenu(props: { at: MenuAt; tab: Tab; state: WorkspaceState; store: WorkspaceStore; zoomed: string | null; isMain: boolean; projectName: string | null; onRename?: () => void; onClose: () => void }) {
  const { tab, state, store } = props;
  const agent = isTerminal(tab) && !!tab.isAgent;
  const chat = agent && paneMode(tab.id) === "chat";
  const term = isTerminal(tab) && !chat ? liveTerminals.get(tab.sessionId) : undefined;
  // The terminal has the keys again once its menu closes, before the entry acts: an entry that
  // opens a field or a dialog takes them from there, and the dialog gives them back.
  const onClose = () => {
    props.onClose();
    term?.focus();
  };
  const moved = (move: () => void) => {
    move();
    focusPane(store, store.current.activeTabId);
  };
  const grid = state.layout;
  const inAnyGrid = gridHas(grid, tab.id) || (state.parkedLayouts ?? []).some((g) => gridHas(g, tab.id)) || Object.values(state.savedLayouts).some((g) => gridHas(g, tab.id));
  const others = store.bulkCloseCandidates(tab.id).length;
  const all = store.bulkCloseCandidates().length;
  return (
    <FloatingMenu at={props.at} onClose={onClose} label="Pane">
      {term && (
        <>
          <MenuEntry label="Copy" disabled={!term.hasSelection()} onClose={onClose} onSelect={() => void navigator.clipboard.writeText(term.getSelection()).catch((e) => console.warn("[terminal] Copy failed", e))} />
          <MenuEntry
            label="Paste"
            onClose={onClose}
            onSelect={() =>
              void pasteInWindow().catch((e) => {
                console.warn("[terminal] Paste failed", e);
                showPaneNotice(tab.sessionId, `Paste failed: ${errorText(e)}`);
              })
            }
          />
          <MenuEntry label="Select All" onClose={onClose} onSelect={() => term.selectAll()} />
          <MenuEntry label="Clear" onClose={onClose} onSelect={() => term.clear()} />
          <MenuSeparator />
        </>
      )}
      {agent && (
        <>
          <MenuEntry label={chat ? "Show TUI" : "Show Chat UI"} onClose={onClose} onSelect={() => setPaneMode(tab.id, chat ? "tui" : "chat")} />
          <MenuSeparator />
        </>
      )}
      {isTerminal(tab) && props.isMain && (
        <>
          <MenuEntry label="Open test browser" onClose={onClose} onSelect={() => openTestView(tab.sessionId, "preview")} />
          <MenuSeparator />
        </>
      )}
      {props.onRename && (
        <>
          <MenuEntry label="Rename pane" onClose={onClose} onSelect={props.onRename} />
          <MenuSeparator />
        </>
      )}
      <MenuEntry label="Split right" onClose={onClose} onSelect={() => store.splitTab(tab.id, "vertical")} />
      <MenuEntry label="Split down" onClose={onClose} onSelect={() => store.splitTab(tab.id, "horizontal")} />
      {tab.id !== state.activeTabId && !tab.detached && !tab.hidden && !inAnyGrid && <MenuEntry label="Add to split" onClose={onClose} onSelect={() => moved(() => store.joinSplit(tab.id))} />}
      {gridHas(grid, tab.id) && <MenuEntry label="Remove from split" onClose={onClose} onSelect={() => moved(() => store.removeFromSplit(tab.id))} />}
      <MenuEntry label={props.zoomed === tab.id ? "Restore pane" : "Zoom pane"} disabled={!grid} onClose={onClose} onSelect={() => store.toggleZoom(tab.id)} />
      <MenuSeparator />
      <MenuEntry label="Close pane" danger onClose={onClose} onSelect={() => void store.closeTab(tab.id)} />
      <MenuEntry label="Close other terminals…" danger disabled={!others} onClose={onClose} onSelect={() => void store.closeTerminals(tab.id, props.projectName)} />
      <MenuEntry label="Close all terminals…" danger disabled={!all} onClose={onClose} onSelect={() => void store.closeTerminals(null, props.projectName)} />
    </FloatingMenu>
  );
}

// The place of an active tab that lives in a window of its own: where it is, and a way there.
function AwayPane({ tab }: { tab: Tab }) {
  const label = tab.detachedWindowLabel!;
  return (
    <div class="pane pane-shown pane-away" data-testid="pane-away">
      <p>{tab.kind === "file" ? "This document" : "This terminal"} is open in its own window.</p>
      <button type="button" onClick={() => void focusWindow(label).catch((error) => console.warn("[detached] could not focus window", error))}>
        Go to window
      </button>
    </div>
  );
}

// A hidden document pane with unsaved edits stays mounted. File panes go in the order of their
// ids, which never changes: moving a frame's element in the page would load it anew.
export const keepsEdits = (tab: Tab) => tab.kind === "file" && !!tab.isDirty && !tab.detached && isDocumentTab(tab);
const byId = (a: Tab, b: Tab) => Number(a.id) - Number(b.id) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

const previewStyle = (edge: Edge) =>
  edge === "center" ? {} : edge === "left" ? { right: "50%" } : edge === "right" ? { left: "50%" } : edge === "top" ? { bottom: "50%" } : { top: "50%" };

export function SplitView(props: SplitViewProps) {
  const { store, state, zoomed, Pane } = props;
  const container = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<{ tabId: string; at: MenuAt } | null>(null);
  const [paneDrag, setPaneDrag] = useState<PaneDrag | null>(null);

  // The area's shape decides "auto" arrangements.
  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const observer = new ResizeObserver(() => {
      const { width, height } = element.getBoundingClientRect();
      if (width > 0 && height > 0) store.setAspect(width / height);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [store]);

  // Escape leaves zoom, unless a dialog or a menu is open.
  useEffect(() => {
    if (!zoomed) return;
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape" || document.querySelector(".modal-backdrop, .menu")) return;
      store.exitZoom();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [zoomed, store]);

  const grid = state.layout;
  const active = state.tabs.find((t) => t.id === state.activeTabId && groupOf(t) === state.activeGroupId && !t.detached) ?? null;
  const away = grid ? undefined : state.tabs.find((t) => t.id === state.activeTabId && groupOf(t) === state.activeGroupId && t.detached && t.detachedWindowLabel);
  const zoom = zoomed && gridHas(grid, zoomed) ? zoomed : null;
  const shown = new Set<string>(grid ? (zoom ? [zoom] : grid.cells.map((c) => c.tabId)) : active ? [active.id] : []);
  const visible = state.tabs.filter((t) => groupOf(t) === state.activeGroupId && !t.hidden && !t.detached);
  // Only a grid of terminals can go to a window of its own.
  const terminalsOnly = !!grid && grid.cells.every((c) => {
    const t = state.tabs.find((x) => x.id === c.tabId);
    return !!t && isTerminal(t);
  });

  const areaStyle = grid
    ? {
        gridTemplateColumns: zoom ? "minmax(0, 1fr)" : grid.columnRatios.map((w) => `minmax(0, ${w}fr)`).join(" "),
        gridTemplateRows: zoom ? "minmax(0, 1fr)" : Array.from({ length: rowCount(grid) }, (_, i) => `minmax(0, ${grid.rowRatios?.[i] ?? 1}fr)`).join(" "),
      }
    : undefined;

  const startPaneDrag = (ev: PointerEvent, tab: Tab) => {
    if (ev.button !== 0 || !grid) return;
    ev.preventDefault();
    ev.stopPropagation();
    const cancel = () => setPaneDrag(null);
    const where = (x: number, y: number): Pick<PaneDrag, "slot" | "swapWith"> => {
      const target = paneUnder(x, y);
      if (target && target.tabId !== tab.id && gridHas(grid, target.tabId)) return { slot: null, swapWith: target.tabId };
      const element = container.current;
      if (!element) return { slot: null, swapWith: null };
      const rect = element.getBoundingClientRect();
      const slot = slotAt(grid, x - rect.left, y - rect.top, rect.width, rect.height, PADDING_PX);
      const holder = slot && grid.cells.find((c) => c.tabId !== tab.id && slot[0] >= c.col && slot[0] < c.col + c.colSpan && slot[1] >= c.row && slot[1] < c.row + c.rowSpan);
      return { slot: slot && !holder ? slot : null, swapWith: null };
    };
    followPointer(ev, {
      threshold: PANE_DRAG_THRESHOLD_PX,
      onStart: () => undefined,
      onMove: (x, y) => setPaneDrag({ tabId: tab.id, dx: x - ev.clientX, dy: y - ev.clientY, ...where(x, y) }),
      onDrop: (x, y) => {
        cancel();
        if (outsideWindow(x, y)) {
          if (props.isMain && tab.kind !== "file") void store.detachTab(tab.id);
          return;
        }
        const { slot, swapWith } = where(x, y);
        if (swapWith) store.swapCells(tab.id, swapWith);
        else if (slot) store.moveCell(tab.id, slot[0], slot[1]);
      },
      onCancel: cancel,
    });
  };

  const dockPreview = (tabId: string): Edge | null => {
    const drag = props.tabDrag;
    if (!drag) return null;
    const target = paneUnder(drag.x, drag.y);
    if (!target || target.tabId !== tabId) return null;
    if (tabId === drag.tabId && (grid || target.edge === "center")) return null;
    return target.edge;
  };

  const frame = (tab: Tab, content: ComponentChildren, key: string) => {
    const isShown = shown.has(tab.id);
    const cell = grid && !zoom ? grid.cells.find((c) => c.tabId === tab.id) : undefined;
    const style = isShown && grid
      ? cell
        ? { gridColumn: `${cell.col + 1} / span ${cell.colSpan}`, gridRow: `${cell.row + 1} / span ${cell.rowSpan}` }
        : { gridColumn: "1 / -1", gridRow: "1 / -1" }
      : undefined;
    const drag = paneDrag?.tabId === tab.id ? paneDrag : null;
    const preview = isShown ? dockPreview(tab.id) : null;
    const classes = [
      "pane",
      isShown ? "pane-shown" : "",
      active?.id === tab.id ? "pane-active" : "",
      grid && isShown ? "pane-in-grid" : "",
      drag ? "pane-dragging" : "",
      paneDrag?.swapWith === tab.id ? "pane-swap-preview" : "",
    ];
    return (
      <div
        key={key}
        class={classes.join(" ")}
        style={{ ...style, ...(drag ? { transform: `translate(${drag.dx}px, ${drag.dy}px)` } : {}) }}
        data-pane-tab={isShown ? tab.id : undefined}
        onPointerDown={() => tab.id !== state.activeTabId && isShown && store.setActiveTab(tab.id)}
        onDblClick={(ev) => {
          if (!grid || (ev.target as HTMLElement).closest(".terminal-host, .chat-view, input, textarea, select, .cm-editor, button")) return;
          store.toggleZoom(tab.id);
        }}
        onContextMenu={(ev) => {
          ev.preventDefault();
          store.setActiveTab(tab.id);
          setMenu({ tabId: tab.id, at: { x: ev.clientX, y: ev.clientY } });
        }}
      >
        {content}
        {grid && isShown && !zoom && (
          <div class="pane-tools">
            {props.isMain && isTerminal(tab) && terminalsOnly && (
              <button type="button" class="pane-tool" title="Detach the split view to a window (keeps the grid)" aria-label="Detach the split view to a window (keeps the grid)" onClick={() => void store.detachTab(tab.id)}>
                <DetachIcon />
              </button>
            )}
            <button type="button" class="pane-tool pane-grip" title="Drag to move or swap this pane" aria-label="Move pane" onPointerDown={(ev) => startPaneDrag(ev, tab)}>
              <GripIcon />
            </button>
          </div>
        )}
        {cell && cell.col + cell.colSpan < grid!.columnCount && <Divider store={store} grid={grid!} cell={cell} vertical={false} container={() => container.current} />}
        {cell && cell.row + cell.rowSpan < rowCount(grid!) && <Divider store={store} grid={grid!} cell={cell} vertical container={() => container.current} />}
        {preview && <div class="dock-preview" style={previewStyle(preview)} />}
      </div>
    );
  };

  const slotStyle = paneDrag?.slot && { gridColumn: `${paneDrag.slot[0] + 1} / span 1`, gridRow: `${paneDrag.slot[1] + 1} / span 1` };
  const menuTab = menu && state.tabs.find((t) => t.id === menu.tabId);
  const terminals = state.tabs.filter((t) => isTerminal(t) && !t.detached);
  const files = state.tabs.filter((t) => t.kind === "file" && (shown.has(t.id) || keepsEdits(t))).sort(byId);
  const tests = state.tabs.filter((t) => t.kind === "tests" && shown.has(t.id));
  const plugins = state.tabs.filter((t) => (t.kind === "plugin" || t.kind === "app") && shown.has(t.id));

  return (
    <div
      ref={container}
      class={`panes ${grid ? "panes-grid" : ""} ${zoom ? "panes-zoomed" : ""}`}
      style={areaStyle}
      onContextMenu={(ev) => !visible.length && props.onEmptyContextMenu?.(ev)}
    >
      {away ? <AwayPane tab={away} /> : !visible.length && props.empty}
      {Pane &&
        terminals.map((tab) =>
          frame(
            tab,
            <Pane
              tab={tab}
              active={active?.id === tab.id}
              home={props.home}
              onStatus={(status) => store.updateTabStatus(tab.id, status)}
              onRestart={() => store.restartTab(tab.id)}
              onPermissionsOff={(off) => props.onPermissionsOff(tab.sessionId, off)}
            />,
            tab.sessionId,
          ),
        )}
      {files.map((tab) => frame(tab, <FilePane store={store} tab={tab} />, `file-${tab.id}`))}
      {tests.map((tab) => frame(tab, <TestPane tab={tab} store={store} />, `tests-${tab.id}`))}
      {plugins.map((tab) => frame(tab, tab.kind === "plugin" ? <PluginPane tab={tab} store={store} /> : <AppWindowPane tab={tab} store={store} />, `${tab.kind}-${tab.id}`))}
      {slotStyle && <div class="slot-highlight" style={slotStyle} />}
      {menu && menuTab && (
        <PaneMenu at={menu.at} tab={menuTab} state={state} store={store} zoomed={zoom} isMain={props.isMain} projectName={props.projectName} onRename={props.onRename && (() => props.onRename!(menuTab.id))} onClose={() => setMenu(null)} />
      )}
    </div>
  );
}
