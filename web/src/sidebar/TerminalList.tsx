// The active project's terminals in tab order, numbered from 1, with their state and its age
// (refreshed every second), split into "Agents" and "Terminals" when both kinds are open.

import { useEffect, useRef, useState } from "preact/hooks";

import { lastComponent } from "../shared/folders";
import { NameDialog } from "../shared/NameDialog";
import { useGitState } from "../git/git";
import { folderHolds } from "../git/gitRules";
import { keybindings } from "../keybindings/current";
import { displayShortcut } from "../keybindings/shortcut";
import { focusTerminal } from "../terminal/live";
import type { WorkspaceStore } from "../workspace/store";
import { groupOf, isTerminal, profileLabel, type Tab } from "../records/workspace";
import { agentRun, onAgentRuns } from "./agentRuns";
import { ContextMenu, type MenuItem } from "../shared/ContextMenu";
import { age, displayState, type DisplayState } from "./terminalState";

const STATE_TEXT: Record<DisplayState, string> = {
  detached: "detached",
  error: "error",
  done: "done",
  running: "running",
  available: "available",
  reconnecting: "reconnecting",
  shell: "shell",
};

export function stateOf(tab: Tab): DisplayState {
  return displayState(tab, agentRun(tab.sessionId)?.run);
}

// When each tab's shown state last changed, starting at its opening.
function useSince(): (tab: Tab) => number {
  const seen = useRef(new Map<string, { key: string; at: number }>());
  return (tab) => {
    const key = `${tab.status}|${!!tab.detached}|${agentRun(tab.sessionId)?.run ?? ""}`;
    const entry = seen.current.get(tab.id);
    if (entry && entry.key === key) return entry.at;
    const at = entry ? Date.now() : Math.max(tab.openedAt, agentRun(tab.sessionId)?.at ?? 0);
    seen.current.set(tab.id, { key, at });
    return at;
  };
}

interface Props {
  store: WorkspaceStore;
  tabs: Tab[];
  activeTabId: string | null;
  projectName: string | null;
  showWorkspace(): void;
  newTerminal(): void;
  openFolder(): void;
}

export function TerminalList({ store, tabs: all, activeTabId, projectName, showWorkspace, newTerminal, openFolder }: Props) {
  const [, setTick] = useState(0);
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; items: MenuItem[] } | null>(null);
  const [renaming, setRenaming] = useState<Tab | null>(null);
  const git = useGitState();
  useEffect(() => {
    const timer = setInterval(() => setTick((t) => t + 1), 1000);
    const stop = onAgentRuns(() => setTick((t) => t + 1));
    return () => {
      clearInterval(timer);
      stop();
    };
  }, []);
  const activeGroup = store.current.activeGroupId;
  const tabs = all.filter((t) => isTerminal(t) && groupOf(t) === activeGroup && !t.hidden);
  const since = useSince();
  const activate = (tab: Tab) => {
    store.setActiveTab(tab.id);
    showWorkspace();
    if (!tab.detached) requestAnimationFrame(() => focusTerminal(tab.sessionId));
  };
  const listMenu = (ev: MouseEvent) => {
    ev.preventDefault();
    setMenu({
      at: { x: ev.clientX, y: ev.clientY },
      items: [
        { label: "New Terminal", run: newTerminal },
        { label: "Open", run: openFolder },
        { separator: true },
        { label: "Close all terminals…", run: () => void store.closeTerminals(null, projectName), disabled: !tabs.length, danger: true },
      ],
    });
  };
  const rowMenu = (ev: MouseEvent, tab: Tab) => {
    ev.preventDefault();
    ev.stopPropagation();
    setMenu({
      at: { x: ev.clientX, y: ev.clientY },
      items: [
        { label: "Focus", run: () => activate(tab) },
        { label: "Rename…", run: () => setRenaming(tab) },
        { label: "Restart", run: () => store.restartTab(tab.id), disabled: !!tab.detached },
        { separator: true },
        { label: "Close Terminal", run: () => void store.closeTab(tab.id), danger: true },
        { label: "Close other terminals…", run: () => void store.closeTerminals(tab.id, projectName), disabled: tabs.length < 2, danger: true },
        { label: "Close all terminals…", run: () => void store.closeTerminals(null, projectName), danger: true },
      ],
    });
  };
  const agents = tabs.filter((t) => t.isAgent);
  const others = tabs.filter((t) => !t.isAgent);
  const sections: Array<[string | null, Tab[]]> = agents.length && others.length ? [["Agents", agents], ["Terminals", others]] : [[null, tabs]];
  const number = (tab: Tab) => tabs.indexOf(tab) + 1;
  return (
    <div class="terminal-list" onContextMenu={listMenu}>
      {!tabs.length ? (
        <div class="terminal-list-empty">
          <p class="empty-title">Nothing open yet</p>
          <p class="empty-hint">Open a shell to work in this project.</p>
          <button type="button" onClick={newTerminal}>
            New terminal
            <span class="menu-note">{displayShortcut(keybindings.shortcut("newTerminal"))}</span>
          </button>
        </div>
      ) : (
        sections.map(([heading, rows]) => (
          <section>
            {heading && (
              <div class="list-heading">
                {heading} <span class="list-count">{rows.length}</span>
              </div>
            )}
            <ul role="list">
              {rows.map((tab) => {
                const state = stateOf(tab);
                return (
                  <li
                    class={`terminal-row ${tab.id === activeTabId ? "terminal-row-active" : ""}`}
                    tabIndex={0}
                    role="button"
                    title={tab.cwd}
                    onClick={() => activate(tab)}
                    onKeyDown={(ev) => {
                      if (ev.key === "Enter" || ev.key === " ") {
                        ev.preventDefault();
                        activate(tab);
                      }
                    }}
                    onContextMenu={(ev) => rowMenu(ev, tab)}
                  >
                    <span class="row-number">{number(tab)}</span>
                    <span class={`row-icon state-${state}`} aria-hidden="true">
                      {tab.isAgent ? "✦" : tab.detached ? "⧉" : "›_"}
                    </span>
                    <span class="row-main">
                      <span class="row-title">{tab.title}</span>
                      <span class="row-sub">
                        {(tab.cwd && lastComponent(tab.cwd)) || profileLabel(tab.profile)}
                        {!tab.detached && <span class="row-age"> · {age(Date.now() - since(tab))}</span>}
                        {git.branch && folderHolds(git.root, tab.cwd ?? "") && <span class="row-branch"> · {git.branch}</span>}
                      </span>
                    </span>
                    <span class={`row-state state-${state}`}>{STATE_TEXT[state]}</span>
                  </li>
                );
              })}
            </ul>
          </section>
        ))
      )}
      {menu && <ContextMenu at={menu.at} items={menu.items} onClose={() => setMenu(null)} />}
      {renaming && (
        <NameDialog title="Rename Terminal" label="Name" button="Rename" initial={renaming.title} onSubmit={(name) => store.renameTab(renaming.id, name)} onClose={() => setRenaming(null)} />
      )}
    </div>
  );
}
