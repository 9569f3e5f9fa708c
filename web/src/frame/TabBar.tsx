// The tab bar of the active project: its tabs in order, with the members of each split grid
// gathered behind a numbered chip in the grid's colour, the new-terminal menu, and at the right the
// "Split" and "Arrange split" menus. Tabs can be dragged onto panes (docking) or out of the window
// (detaching), renamed in place, and walked with the arrow keys.

import { useEffect, useRef, useState } from "preact/hooks";

import { withShortcut } from "../keybindings/shortcut";
import { useShortcut } from "../keybindings/useShortcut";
import { focusWindow } from "../native";
import type { Launcher } from "../terminal/launcher";
import { LaunchContextMenu, LaunchMenu } from "./LaunchMenus";
import { focusPane } from "./paneFocus";
import { focusTerminal } from "../terminal/live";
import { followPointer, outsideWindow, paneUnder, TAB_DRAG_THRESHOLD_PX, type TabDrag } from "../workspace/dragging";
import { FloatingMenu, menuBelow, MenuEntry, MenuSeparator, type MenuAt } from "../shared/Menu";
import type { WorkspaceStore } from "../workspace/store";
import { scrollToShow, tabBarEntries, type TabBarEntry } from "../workspace/tabOrder";
import { isTerminal, LAYOUT_COLORS, type Grid, type Tab, type WorkspaceState } from "../records/workspace";

export interface TabBarProps {
  store: WorkspaceStore;
  state: WorkspaceState;
  launcher: Launcher;
  permissionsOff: Set<string>;
  projectName: string | null;
  renaming: string | null;
  onRenamed(): void;
  onTabDrag(drag: TabDrag | null): void;
}

const colourOf = (grid: Grid | null) => LAYOUT_COLORS.find((c) => c.id === grid?.color)?.color ?? null;

function StatusDot({ tab }: { tab: Tab }) {
  const kind = tab.detached ? "detached" : tab.status === "reconnecting" ? "reconnecting" : tab.status === "error" ? "error" : "";
  return kind ? <span class={`tab-dot tab-dot-${kind}`} /> : null;
}

const UNKEPT_TEXT = "These unsaved changes cannot be kept across a restart: save the file to keep them.";

function useUnkeptTabs(store: WorkspaceStore): ReadonlySet<string> {
  const [ids, setIds] = useState(store.unkeptTabs);
  useEffect(() => store.onUnkeptTabs(setIds), [store]);
  return ids;
}

function RenameField({ tab, onDone, store }: { tab: Tab; onDone: () => void; store: WorkspaceStore }) {
  const done = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  const finish = (commit: boolean, value: string) => {
    if (done.current) return;
    done.current = true;
    if (commit) store.renameTab(tab.id, value);
    onDone();
  };
  return (
    <input
      class="tab-rename"
      aria-label="Tab name"
      value={tab.title}
      maxLength={40}
      ref={field}
      onKeyDown={(ev) => {
        if (ev.key === "Enter") finish(true, ev.currentTarget.value);
        else if (ev.key === "Escape") finish(false, "");
        ev.stopPropagation();
      }}
      onBlur={(ev) => finish(true, ev.currentTarget.value)}
    />
  );
}

function ChipMenu({ at, n, grid, store, onClose }: { at: MenuAt; n: number; grid: Grid; store: WorkspaceStore; onClose: () => void }) {
  const member = grid.cells[0].tabId;
  return (
    <FloatingMenu at={at} onClose={onClose} label={`Group ${n}`}>
      <div class="menu-heading">Group {n} colour</div>
      <div class="group-swatches">
        {LAYOUT_COLORS.map((c) => (
          <button
            type="button"
            role="menuitemradio"
            aria-checked={grid.color === c.id}
            class={`group-swatch ${grid.color === c.id ? "group-swatch-current" : ""}`}
            title={c.label}
            aria-label={c.label}
            style={{ background: c.color }}
            onClick={() => {
              onClose();
              store.setGroupColor(member, c.id);
            }}
          />
        ))}
      </div>
      <MenuSeparator />
      <MenuEntry label="Ungroup" onClose={onClose} onSelect={() => store.ungroupOf(member)} />
    </FloatingMenu>
  );
}

function SplitMenu({ at, state, store, onClose }: { at: MenuAt; state: WorkspaceState; store: WorkspaceStore; onClose: () => void }) {
  const entries = tabBarEntries(state);
  // The joined tab becomes the active pane and takes the keys.
  const join = (tabId: string) => {
    store.joinSplit(tabId);
    focusPane(store, tabId);
  };
  const alone = entries.filter((e): e is Extract<TabBarEntry, { kind: "tab" }> => e.kind === "tab" && !e.grid && e.tab.id !== state.activeTabId && !e.tab.detached);
  return (
    <FloatingMenu at={at} onClose={onClose} label="Split">
      <MenuEntry label="New terminal" disabled={!state.activeTabId} onClose={onClose} onSelect={() => store.splitWithNew()} />
      <MenuSeparator />
      <div class="menu-heading">{state.layout ? "Add an open tab" : "Split with an open tab"}</div>
      {alone.length ? alone.map((e) => <MenuEntry label={e.tab.title} disabled={!state.activeTabId} onClose={onClose} onSelect={() => join(e.tab.id)} />) : <div class="menu-muted">No other open tabs</div>}
    </FloatingMenu>
  );
}

function ArrangeMenu({ at, store, onClose }: { at: MenuAt; store: WorkspaceStore; onClose: () => void }) {
  return (
    <FloatingMenu at={at} onClose={onClose} label="Arrange split">
      <MenuEntry label="Auto (fit the area)" onClose={onClose} onSelect={() => store.arrangeSplit("auto")} />
      <MenuEntry label="Side by side" onClose={onClose} onSelect={() => store.arrangeSplit("columns")} />
      <MenuEntry label="Stacked" onClose={onClose} onSelect={() => store.arrangeSplit("rows")} />
      <MenuEntry label="Mosaic grid" onClose={onClose} onSelect={() => store.arrangeSplit("grid")} />
      <MenuSeparator />
      <MenuEntry label="Ungroup" onClose={onClose} onSelect={() => store.dissolveSplit()} />
    </FloatingMenu>
  );
}

const below = (ev: MouseEvent): MenuAt => menuBelow(ev.currentTarget as HTMLElement);

export function TabBar(props: TabBarProps) {
  const { store, state, launcher } = props;
  const [newMenu, setNewMenu] = useState(false);
  const newTerminalKeys = useShortcut("newTerminalInPane");
  const unkept = useUnkeptTabs(store);
  const [menu, setMenu] = useState<{ kind: "split" | "arrange" | "context" | "chip"; at: MenuAt; n?: number; grid?: Grid } | null>(null);
  const lastDrag = useRef<{ dragged: () => boolean } | null>(null);
  const entries = tabBarEntries(state);
  const tabs = entries.flatMap((e) => (e.kind === "tab" ? [e.tab] : []));
  const close = () => setMenu(null);

  const select = (tab: Tab) => {
    if (tab.detached && tab.detachedWindowLabel) {
      void focusWindow(tab.detachedWindowLabel).catch((error) => console.warn("[detached] could not focus window", error));
      return;
    }
    // A click chooses where to type next: its terminal, not the tab button.
    store.setActiveTab(tab.id);
    if (isTerminal(tab)) focusTerminal(tab.sessionId);
  };

  const move = (ev: KeyboardEvent, index: number) => {
    const to =
      ev.key === "ArrowRight" ? (index + 1) % tabs.length
        : ev.key === "ArrowLeft" ? (index - 1 + tabs.length) % tabs.length
          : ev.key === "Home" ? 0
            : ev.key === "End" ? tabs.length - 1
              : -1;
    if (to < 0) return;
    ev.preventDefault();
    store.setActiveTab(tabs[to].id);
    (ev.currentTarget as HTMLElement).closest(".tabs")?.querySelectorAll<HTMLElement>("[role=tab]")[to]?.focus();
  };

  const startDrag = (ev: PointerEvent, tab: Tab) => {
    if (ev.button !== 0 || tab.detached || props.renaming === tab.id) return;
    // A drag selects no text on its way (the press also starts a text selection).
    const unselect = () => window.getSelection()?.removeAllRanges();
    lastDrag.current = followPointer(ev, {
      threshold: TAB_DRAG_THRESHOLD_PX,
      onStart: (x, y) => (unselect(), props.onTabDrag({ tabId: tab.id, title: tab.title, x, y })),
      onMove: (x, y) => (unselect(), props.onTabDrag({ tabId: tab.id, title: tab.title, x, y })),
      onDrop: (x, y) => {
        unselect();
        props.onTabDrag(null);
        if (outsideWindow(x, y)) {
          void store.detachTab(tab.id);
          return;
        }
        const target = paneUnder(x, y);
        if (!target) return;
        if (target.tabId === tab.id && (state.layout || target.edge === "center")) return;
        store.dockTab(tab.id, target.tabId, target.edge);
      },
      onCancel: () => props.onTabDrag(null),
    });
  };

  // The active tab is brought into view whenever it changes, also when it opened off-screen, and
  // again when tabs change width after it (a status dot, a restart button or a title arriving
  // late would otherwise push it out) unless the user has scrolled it out of view since.
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = strip.current;
    if (!el || !state.activeTabId) return;
    const selector = `[data-tab-id="${CSS.escape(state.activeTabId)}"]`;
    const shown = () => {
      const tab = el.querySelector(selector);
      return tab ? scrollToShow(el.scrollLeft, el.getBoundingClientRect(), tab.getBoundingClientRect()) : el.scrollLeft;
    };
    let following = true;
    const show = () => {
      if (following) el.scrollLeft = shown();
    };
    const scrolled = () => {
      following = shown() === el.scrollLeft;
    };
    show();
    const resized = new ResizeObserver(show);
    for (const child of el.children) resized.observe(child);
    el.addEventListener("scroll", scrolled);
    return () => {
      resized.disconnect();
      el.removeEventListener("scroll", scrolled);
    };
  }, [state.activeTabId, tabs.length, props.projectName]);
  // The wheel scrolls the strip sideways.
  const wheel = (ev: WheelEvent) => {
    const el = ev.currentTarget as HTMLElement;
    if (ev.deltaX || !ev.deltaY || el.scrollWidth <= el.clientWidth) return;
    ev.preventDefault();
    el.scrollLeft += ev.deltaMode === WheelEvent.DOM_DELTA_LINE ? ev.deltaY * 16 : ev.deltaY;
  };

  let index = -1;
  return (
    <div
      class="tab-bar"
      onContextMenu={(ev) => {
        ev.preventDefault();
        setMenu({ kind: "context", at: { x: ev.clientX, y: ev.clientY } });
      }}
    >
      <div class="tabs" role="tablist" ref={strip} onWheel={wheel}>
        {entries.map((entry) => {
          if (entry.kind === "chip") {
            const colour = colourOf(entry.grid) ?? "#888888";
            return (
              <button
                type="button"
                class={`group-chip ${entry.onScreen ? "group-chip-on-screen" : ""}`}
                style={{ background: `${colour}${entry.onScreen ? "55" : "26"}`, borderColor: colour }}
                title={entry.onScreen ? "Split group on screen" : "Split group — select a tab to show it"}
                aria-haspopup="menu"
                onClick={(ev) => setMenu({ kind: "chip", at: below(ev), n: entry.n, grid: entry.grid })}
              >
                Group {entry.n}
              </button>
            );
          }
          const { tab, grid } = entry;
          const i = ++index;
          const colour = colourOf(grid);
          if (props.renaming === tab.id) return <RenameField key={`rename-${tab.id}`} tab={tab} store={store} onDone={props.onRenamed} />;
          return (
            <div
              key={tab.id}
              role="tab"
              tabIndex={tab.id === state.activeTabId ? 0 : -1}
              aria-selected={tab.id === state.activeTabId}
              class={`tab ${tab.id === state.activeTabId ? "tab-active" : ""} ${grid ? "tab-in-group" : ""}`}
              style={colour ? { "--group-colour": colour } : undefined}
              title={tab.title}
              data-tab-id={tab.id}
              onPointerDown={(ev) => startDrag(ev, tab)}
              onClick={() => {
                if (lastDrag.current?.dragged()) return;
                select(tab);
              }}
              onAuxClick={(ev) => ev.button === 1 && void store.closeTab(tab.id)}
              onKeyDown={(ev) => move(ev, i)}
            >
              <StatusDot tab={tab} />
              {props.permissionsOff.has(tab.sessionId) && (
                <span class="tab-shield" title="Permission checks off">
                  ⛨
                </span>
              )}
              {tab.kind === "tests" && (
                <span class="tab-shield" aria-hidden="true">
                  ⚗
                </span>
              )}
              {unkept.has(tab.id) && (
                <span class="tab-shield tab-unkept" title={UNKEPT_TEXT} aria-label={UNKEPT_TEXT} role="img">
                  ⚠
                </span>
              )}
              <span class="tab-title">{tab.title}</span>
              {(tab.status === "error" || tab.status === "reconnecting") && isTerminal(tab) && (
                <button
                  type="button"
                  class="tab-button"
                  title="Restart terminal"
                  aria-label="Restart terminal"
                  onClick={(ev) => {
                    ev.stopPropagation();
                    store.restartTab(tab.id);
                  }}
                >
                  ↻
                </button>
              )}
              <button
                type="button"
                class="tab-button"
                title={tab.isDirty ? "Close unsaved tab" : "Close tab"}
                aria-label={tab.isDirty ? "Close unsaved tab" : "Close tab"}
                onPointerDown={(ev) => ev.stopPropagation()}
                onClick={(ev) => {
                  ev.stopPropagation();
                  void store.closeTab(tab.id);
                }}
              >
                {tab.isDirty ? "●" : "×"}
              </button>
            </div>
          );
        })}
      </div>
      <div class="new-terminal">
        <button type="button" class="tab-add" title={withShortcut("New terminal", newTerminalKeys)} aria-label="New terminal" aria-haspopup="menu" onClick={() => setNewMenu(!newMenu)}>
          +
        </button>
        {newMenu && <LaunchMenu launcher={launcher} onClose={() => setNewMenu(false)} />}
      </div>
      <span class="tab-bar-spacer" />
      <div class="split-actions">
        <button type="button" class="split-action" aria-haspopup="menu" onClick={(ev) => setMenu({ kind: "split", at: below(ev) })}>
          {state.layout ? "Add to split" : "Split"}
        </button>
        <button type="button" class="split-action" aria-haspopup="menu" disabled={!state.layout} onClick={(ev) => setMenu({ kind: "arrange", at: below(ev) })}>
          Arrange split
        </button>
      </div>
      {menu?.kind === "split" && <SplitMenu at={menu.at} state={state} store={store} onClose={close} />}
      {menu?.kind === "arrange" && <ArrangeMenu at={menu.at} store={store} onClose={close} />}
      {menu?.kind === "chip" && <ChipMenu at={menu.at} n={menu.n!} grid={menu.grid!} store={store} onClose={close} />}
      {menu?.kind === "context" && (
        <LaunchContextMenu launcher={launcher} at={menu.at} onClose={close}>
          <MenuSeparator />
          <MenuEntry label="Close all terminals…" danger disabled={!store.bulkCloseCandidates().length} onClose={close} onSelect={() => void store.closeTerminals(null, props.projectName)} />
        </LaunchContextMenu>
      )}
    </div>
  );
}
