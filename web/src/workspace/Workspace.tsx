// The workspace view of the main window: the active project's tab bar with the new-terminal menu,
// the panes (every terminal stays mounted, so switching tabs or projects never re-attaches), and
// the empty workspace with its launch entries.

import type { ComponentType } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import type { Launcher, LaunchEntries } from "../terminal/launcher";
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

function useLaunchEntries(launcher: Launcher): LaunchEntries {
  const [entries, setEntries] = useState(() => launcher.entries());
  useEffect(() => {
    const update = () => setEntries(launcher.entries());
    const stop = launcher.subscribe(update);
    update();
    return stop;
  }, [launcher]);
  return entries;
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

// A launch menu detects the agent tools when it opens and closes on a click outside it or Escape;
// `run` closes it before acting.
function useLaunchMenu(launcher: Launcher, onClose: () => void) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void launcher.detectTools();
    const away = (ev: PointerEvent) => {
      if (ref.current && !ref.current.contains(ev.target as Node)) onClose();
    };
    const escape = (ev: KeyboardEvent) => ev.key === "Escape" && onClose();
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", escape, true);
    return () => {
      window.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", escape, true);
    };
  }, []);
  const run = (action: () => void) => () => {
    onClose();
    action();
  };
  return { ref, run };
}

function LaunchMenu({ launcher, onClose }: { launcher: Launcher; onClose: () => void }) {
  const e = useLaunchEntries(launcher);
  const { ref, run } = useLaunchMenu(launcher, onClose);
  return (
    <div class="menu" role="menu" ref={ref}>
      {e.shells.length === 0 ? (
        <button type="button" role="menuitem" onClick={run(() => launcher.openShell(null))}>
          Default shell
        </button>
      ) : (
        e.shells.map((shell) => (
          <button type="button" role="menuitem" onClick={run(() => launcher.openShell(shell))}>
            {shell.name}
            {(e.defaultShell ? e.defaultShell.path === shell.path && e.defaultShell.name === shell.name : shell.isDefault) && (
              <span class="menu-note">default</span>
            )}
          </button>
        ))
      )}
      <div class="menu-separator" role="separator" />
      <div class="menu-heading">Agent CLIs</div>
      {e.tools.length ? (
        e.tools.map((tool) => (
          <button type="button" role="menuitem" disabled={e.launching} onClick={run(() => void launcher.launchTool(tool))}>
            {tool.name}
          </button>
        ))
      ) : (
        <div class="menu-muted">{e.detectingTools ? "Detecting CLIs…" : "No installed CLIs detected"}</div>
      )}
      {e.profiles.length > 0 && (
        <>
          <div class="menu-heading">Launch profiles</div>
          {e.profiles.map((profile) => (
            <button type="button" role="menuitem" disabled={e.launching} onClick={run(() => void launcher.launchProfile(profile))}>
              {profile.name}
            </button>
          ))}
        </>
      )}
      <button type="button" role="menuitem" disabled={e.detectingTools} onClick={() => void launcher.detectTools(true)}>
        Detect CLIs again
      </button>
      {e.toolError && <div class="menu-error">{e.toolError}</div>}
    </div>
  );
}

// The launch context menu (right-click on the tab bar or the empty workspace).
function LaunchContextMenu({ launcher, at, onClose }: { launcher: Launcher; at: { x: number; y: number }; onClose: () => void }) {
  const e = useLaunchEntries(launcher);
  const { ref, run } = useLaunchMenu(launcher, onClose);
  return (
    <div class="menu menu-floating" role="menu" ref={ref} style={{ left: `${at.x}px`, top: `${at.y}px` }}>
      {e.shells.length === 0 ? (
        <button type="button" role="menuitem" onClick={run(() => launcher.openShell(null))}>
          New Terminal
        </button>
      ) : (
        e.shells.map((shell) => (
          <button type="button" role="menuitem" onClick={run(() => launcher.openShell(shell))}>
            New {shell.name}
          </button>
        ))
      )}
      {e.tools.length > 0 && <div class="menu-separator" role="separator" />}
      {e.tools.map((tool) => (
        <button type="button" role="menuitem" disabled={e.launching} onClick={run(() => void launcher.launchTool(tool))}>
          New {tool.name}
        </button>
      ))}
      {e.profiles.length > 0 && <div class="menu-separator" role="separator" />}
      {e.profiles.map((profile) => (
        <button type="button" role="menuitem" disabled={e.launching} onClick={run(() => void launcher.launchProfile(profile))}>
          New {profile.name}
        </button>
      ))}
      <div class="menu-separator" role="separator" />
      <button type="button" role="menuitem" onClick={run(() => window.dispatchEvent(new CustomEvent("app-open-file")))}>
        Open File…
      </button>
    </div>
  );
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
            onClick={() => store.setActiveTab(tab.id)}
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

function EmptyWorkspace({ launcher, projectName }: { launcher: Launcher; projectName: string | null }) {
  const e = useLaunchEntries(launcher);
  const shells = e.shells.length ? e.shells : null;
  const isDefault = (s: { name: string; path: string; isDefault: boolean }) =>
    e.defaultShell ? e.defaultShell.name === s.name && e.defaultShell.path === s.path : s.isDefault;
  return (
    <div class="empty-workspace">
      <div class="empty-emblem" aria-hidden="true" />
      <h2>{projectName ?? "No project"}</h2>
      <div class="empty-entries">
        {shells ? (
          shells.map((shell) => (
            <button type="button" title={`New ${shell.name}`} onClick={() => launcher.openShell(shell)}>
              {shell.name}
              {isDefault(shell) && <span class="menu-note">default · Ctrl+Shift+T</span>}
            </button>
          ))
        ) : (
          <button type="button" title="New terminal" onClick={() => launcher.openShell(null)}>
            Terminal
          </button>
        )}
        <button type="button" onClick={() => window.dispatchEvent(new CustomEvent("app-open-file"))}>
          Open file…
        </button>
      </div>
      <p class="empty-hint">Run Claude Code, Codex or another CLI in a terminal, or use Quillmark's own agent (set up in Settings › AI providers).</p>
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
