// The workspace view of the main window: the active project's tab bar with the new-terminal menu,
// the panes (every terminal stays mounted, so switching tabs or projects never re-attaches), and
// the empty workspace.

import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";

import type { Launcher } from "../terminal/launcher";
import { EmptyWorkspace, LaunchContextMenu, LaunchMenu } from "../terminal/LaunchMenus";
import { focusTerminal } from "../terminal/live";
import type { TerminalPaneProps } from "../terminal/TerminalPane";
import type { WorkspaceStore } from "./store";
import { groupOf, isTerminal, type Tab, type WorkspaceState } from "./types";

interface Props {
  store: WorkspaceStore;
  state: WorkspaceState;
  launcher: Launcher;
  projectName: string | null;
  home: () => Promise<string | null>;
}

// xterm.js and its add-ons load with the first terminal, not with the page.
function useTerminalPane(): ComponentType<TerminalPaneProps> | null {
  const [pane, setPane] = useState<ComponentType<TerminalPaneProps> | null>(null);
  useEffect(() => {
    let live = true;
    import("../terminal/TerminalPane").then((m) => live && setPane(() => m.TerminalPane));
    return () => {
      live = false;
    };
  }, []);
  return pane;
}

function StatusDot({ tab }: { tab: Tab }) {
  const kind = tab.detached ? "detached" : tab.status === "reconnecting" ? "reconnecting" : tab.status === "error" ? "error" : "";
  return kind ? <span class={`tab-dot tab-dot-${kind}`} /> : null;
}

function TabBar({ store, state, launcher, permissionsOff }: Props & { permissionsOff: Set<string> }) {
  const [menu, setMenu] = useState(false);
  const tabs = state.tabs.filter((t) => groupOf(t) === state.activeGroupId && !t.hidden);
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
    (ev.currentTarget as HTMLElement).parentElement?.querySelectorAll<HTMLElement>("[role=tab]")[to]?.focus();
  };
  return (
    <div class="tab-bar">
      <div class="tabs" role="tablist">
        {tabs.map((tab, index) => (
          <div
            key={tab.id}
            role="tab"
            tabIndex={tab.id === state.activeTabId ? 0 : -1}
            aria-selected={tab.id === state.activeTabId}
            class={`tab ${tab.id === state.activeTabId ? "tab-active" : ""}`}
            title={tab.title}
            onClick={() => {
              // A click chooses where to type next: its terminal, not the tab button.
              store.setActiveTab(tab.id);
              if (isTerminal(tab)) focusTerminal(tab.sessionId);
            }}
            onAuxClick={(ev) => ev.button === 1 && void store.closeTab(tab.id)}
            onKeyDown={(ev) => move(ev, index)}
          >
            <StatusDot tab={tab} />
            {permissionsOff.has(tab.sessionId) && (
              <span class="tab-shield" title="Permission checks off">
                ⛨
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
              onClick={(ev) => {
                ev.stopPropagation();
                void store.closeTab(tab.id);
              }}
            >
              {tab.isDirty ? "●" : "×"}
            </button>
          </div>
        ))}
      </div>
      <div class="new-terminal">
        <button type="button" class="tab-add" title="New terminal (Ctrl+Shift+T)" aria-label="New terminal" aria-haspopup="menu" onClick={() => setMenu(!menu)}>
          +
        </button>
        {menu && <LaunchMenu launcher={launcher} onClose={() => setMenu(false)} />}
      </div>
    </div>
  );
}

function FilePane({ tab }: { tab: Tab }) {
  if (tab.imageSrc) return <img class="file-image" src={tab.imageSrc} alt={tab.title} />;
  return <pre class="file-text">{tab.content ?? ""}</pre>;
}

export function Workspace(props: Props) {
  const { store, state, launcher } = props;
  const Pane = useTerminalPane();
  const [permissionsOff, setPermissionsOff] = useState<Set<string>>(new Set());
  useEffect(() => void launcher.detectShells(), [launcher]);
  const visible = state.tabs.filter((t) => groupOf(t) === state.activeGroupId && !t.hidden && !t.detached);
  const active = state.tabs.find((t) => t.id === state.activeTabId && groupOf(t) === state.activeGroupId) ?? null;
  const markPermissions = (sessionId: string, off: boolean) =>
    setPermissionsOff((current) => {
      if (current.has(sessionId) === off) return current;
      const next = new Set(current);
      if (off) next.add(sessionId);
      else next.delete(sessionId);
      return next;
    });
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const openMenu = (ev: MouseEvent) => {
    ev.preventDefault();
    setMenuAt({ x: ev.clientX, y: ev.clientY });
  };
  return (
    <section class="workspace">
      <div onContextMenu={openMenu}>
        <TabBar {...props} permissionsOff={permissionsOff} />
      </div>
      {menuAt && <LaunchContextMenu launcher={launcher} at={menuAt} onClose={() => setMenuAt(null)} />}
      <div class="panes" onContextMenu={(ev) => !visible.length && openMenu(ev)}>
        {!visible.length && <EmptyWorkspace launcher={launcher} projectName={props.projectName} />}
        {Pane &&
          state.tabs
            .filter((t) => isTerminal(t) && !t.detached)
            .map((tab) => (
              <div key={tab.sessionId} class={`pane ${active?.id === tab.id ? "pane-active" : ""}`}>
                <Pane
                  tab={tab}
                  active={active?.id === tab.id}
                  home={props.home}
                  onStatus={(status) => store.updateTabStatus(tab.id, status)}
                  onRestart={() => store.restartTab(tab.id)}
                  onPermissionsOff={(off) => markPermissions(tab.sessionId, off)}
                />
              </div>
            ))}
        {active && active.kind === "file" && (
          <div class="pane pane-active">
            <FilePane tab={active} />
          </div>
        )}
      </div>
    </section>
  );
}
