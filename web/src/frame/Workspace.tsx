// The workspace view of the main window: the active project's tab bar and the panes (one tab, or
// the split grid), with the floating label of a tab being dragged.

import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";

import { AgentNotice } from "../terminal/AgentNotice";
import { UnfinishedSaves } from "../files/UnfinishedSaves";
import type { Project } from "../records/projects";
import type { Launcher } from "../terminal/launcher";
import { EmptyWorkspace, LaunchContextMenu } from "./LaunchMenus";
import { LostEdits } from "./LostEdits";
import type { TerminalPaneProps } from "../terminal/TerminalPane";
import type { TabDrag } from "../workspace/dragging";
import { SplitView } from "./SplitView";
import type { WorkspaceStore } from "../workspace/store";
import { TabBar } from "./TabBar";
import type { WorkspaceState } from "../records/workspace";

interface Props {
  store: WorkspaceStore;
  state: WorkspaceState;
  launcher: Launcher;
  project: Project | null;
  home: () => Promise<string | null>;
}

// xterm.js and its add-ons load with the first terminal, not with the page.
export function useTerminalPane(): ComponentType<TerminalPaneProps> | null {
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

export function useZoom(store: WorkspaceStore): string | null {
  const [zoomed, setZoomed] = useState(store.zoomedTabId);
  useEffect(() => {
    const stop = store.onZoom(setZoomed);
    setZoomed(store.zoomedTabId);
    return stop;
  }, [store]);
  return zoomed;
}

// The sessions whose agents run with permission checks off (the tab shows a shield).
export function usePermissionsOff(): [Set<string>, (sessionId: string, off: boolean) => void] {
  const [off, setOff] = useState<Set<string>>(new Set());
  const mark = (sessionId: string, value: boolean) =>
    setOff((current) => {
      if (current.has(sessionId) === value) return current;
      const next = new Set(current);
      if (value) next.add(sessionId);
      else next.delete(sessionId);
      return next;
    });
  return [off, mark];
}

export function Workspace(props: Props) {
  const { store, state, launcher, project } = props;
  const projectName = project?.name ?? null;
  const Pane = useTerminalPane();
  const zoomed = useZoom(store);
  const [permissionsOff, markPermissions] = usePermissionsOff();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [tabDrag, setTabDrag] = useState<TabDrag | null>(null);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  useEffect(() => void launcher.detectShells(), [launcher]);
  return (
    <section class="workspace">
      <TabBar
        store={store}
        state={state}
        launcher={launcher}
        permissionsOff={permissionsOff}
        projectName={projectName}
        renaming={renaming}
        onRenamed={() => setRenaming(null)}
        onTabDrag={setTabDrag}
      />
      <AgentNotice starter={launcher.agent} />
      <UnfinishedSaves />
      <LostEdits store={store} />
      {menuAt && <LaunchContextMenu launcher={launcher} at={menuAt} onClose={() => setMenuAt(null)} />}
      <SplitView
        store={store}
        state={state}
        zoomed={zoomed}
        isMain
        Pane={Pane}
        home={props.home}
        tabDrag={tabDrag}
        projectName={projectName}
        empty={<EmptyWorkspace launcher={launcher} project={project} />}
        onPermissionsOff={markPermissions}
        onRename={setRenaming}
        onEmptyContextMenu={(ev) => {
          ev.preventDefault();
          setMenuAt({ x: ev.clientX, y: ev.clientY });
        }}
      />
      {tabDrag && (
        <div class="tab-drag-label" style={{ left: `${tabDrag.x + 12}px`, top: `${tabDrag.y + 8}px` }}>
          {tabDrag.title}
        </div>
      )}
    </section>
  );
}
