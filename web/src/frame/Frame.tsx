// The main window's frame: title bar, sidebar (at an edge, resizable and foldable, or a dialog on
// narrow windows), the views, back/forward, and the main window's keyboard actions.

import { lazy, Suspense } from "preact/compat";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { Boundary } from "../shared/Boundary";
import { UpdateDialog } from "../shared/Dialogs";
import { topModal } from "../shared/dialogFocus";
import { CalendarView } from "../calendar/lazy";
import { ScheduleFormHost } from "../calendar/ScheduleForm";
import { saveFileTab } from "../editor/save";
import { newUntitledFile } from "../files/opening";
import { searchStore } from "../files/search/search";
import { gitStore } from "../git/git";
import { registerHandlers, blockKeybindings } from "../keybindings/handlers";
import { AppearanceDialog, RemoveProjectDialog } from "../projects/dialogs";
import { Emblem } from "../projects/Emblem";
import type { ProjectActions, Renaming } from "../sidebar/ProjectCards";
import { colorOf } from "../sidebar/ProjectCards";
import { SidebarContent, type Module, MODULE_LABEL } from "../sidebar/Sidebar";
import type { Launcher } from "../terminal/launcher";
import type { ProjectList, ProjectListState } from "../workspace/projects";
import type { WorkspaceStore } from "../workspace/store";
import { groupOf, type WorkspaceState } from "../records/workspace";
import { Workspace } from "./Workspace";
import type { Place, View } from "./history";
import {
  COLLAPSED_KEY,
  DEFAULT_WIDTH,
  FILES_KEY,
  FOLDED_WIDTH,
  GIT_KEY,
  MAX_WIDTH,
  NARROW_WINDOW,
  readFlag,
  readSide,
  onSide,
  releaseWidth,
  setSide,
  type Side,
  unfoldsAt,
  writeFlag,
} from "../sidebar/sidebarPrefs";
import { BackgroundNotice } from "./BackgroundNotice";
import { keepsEdits } from "./SplitView";
import { TitleBar } from "./TitleBar";
import { usePlaceHistory } from "./useHistory";
import { Views } from "./Views";

interface Props {
  store: WorkspaceStore;
  projects: ProjectList;
  launcher: Launcher;
  state: WorkspaceState;
  list: ProjectListState;
  home: () => Promise<string | null>;
  openFolder(): void;
  requestClose(): void;
}

// The settings pages load when the dialog first opens.
const SettingsDialog = lazy(() => import("../settings/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));

const signal = (name: string, detail?: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

function useWindowWidth(): number {
  const [width, setWidth] = useState(window.innerWidth);
  useEffect(() => {
    const on = () => setWidth(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return width;
}

function initialModule(): Module | null {
  if (readFlag(FILES_KEY)) return "files";
  if (readFlag(GIT_KEY)) return "git";
  return null;
}

// Dragging the sidebar's inner edge: below 260 px it folds when released half way; a folded
// strip dragged outwards unfolds at 30 %.
function useEdgeDrag(side: Side, width: number, folded: boolean, setWidth: (w: number) => void, setFolded: (f: boolean) => void) {
  return (ev: PointerEvent) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    const startX = ev.clientX;
    const startWidth = folded ? FOLDED_WIDTH : width;
    const sign = side === "right" ? -1 : 1;
    let current = startWidth;
    const target = ev.currentTarget as HTMLElement;
    try {
      target.setPointerCapture(ev.pointerId);
    } catch {
      // not a live pointer (a synthetic event): the moves still arrive on the edge
    }
    const move = (e: PointerEvent) => {
      current = Math.min(MAX_WIDTH, startWidth + sign * (e.clientX - startX));
      if (folded) {
        if (unfoldsAt(current)) {
          setFolded(false);
          writeFlag(COLLAPSED_KEY, false);
        }
      } else setWidth(Math.max(FOLDED_WIDTH, current));
    };
    const up = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", up);
      target.removeEventListener("pointercancel", up);
      if (folded) return;
      const release = releaseWidth(current);
      setWidth(release.width);
      if (release.folded) {
        setFolded(true);
        writeFlag(COLLAPSED_KEY, true);
      }
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", up);
    target.addEventListener("pointercancel", up);
  };
}

export function Frame(p: Props) {
  const { store, projects, launcher, state, list } = p;
  const [side, setSideShown] = useState<Side>(readSide);
  const [folded, setFolded] = useState(() => readFlag(COLLAPSED_KEY));
  const [width, setWidth] = useState(DEFAULT_WIDTH);
  const [module, setModule] = useState<Module | null>(initialModule);
  const [view, setView] = useState<View>("chat");
  const [dockPanel, setDockPanel] = useState(false);
  const [narrowOpen, setNarrowOpen] = useState(false);
  const [settingsPage, setSettingsPage] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [update, setUpdate] = useState(false);
  const [renaming, setRenaming] = useState<Renaming | null>(null);
  const [appearanceId, setAppearanceId] = useState<string | null>(null);
  const [removeId, setRemoveId] = useState<string | null>(null);
  const windowWidth = useWindowWidth();
  const narrow = windowWidth < NARROW_WINDOW;
  const dock = side === "top" || side === "bottom";
  const project = list.projects.find((x) => x.id === list.activeId) ?? null;

  const showWorkspace = () => setView("chat");
  useEffect(() => {
    searchStore.setRoot(project?.rootPath ?? "");
    void gitStore.refresh(false);
  }, [project?.rootPath]);
  useEffect(() => onSide(setSideShown), []);
  const openModule = (m: Module | null) => {
    setModule(m);
    writeFlag(FILES_KEY, m === "files");
    writeFlag(GIT_KEY, m === "git");
    if (m && dock) setDockPanel(true);
    if (m && folded) {
      setFolded(false);
      writeFlag(COLLAPSED_KEY, false);
    }
  };
  const newTerminal = () => {
    showWorkspace();
    launcher.openShell(null);
  };

  const history = usePlaceHistory(
    { view, groupId: state.activeGroupId, tabId: state.activeTabId },
    (pl: Place) => {
      if (pl.groupId && !list.projects.some((x) => x.id === pl.groupId)) return false;
      if (!pl.tabId) return true;
      const tab = store.current.tabs.find((t) => t.id === pl.tabId);
      return !!tab && !tab.hidden && groupOf(tab) === pl.groupId;
    },
    (pl: Place) => {
      setView(pl.view);
      if (pl.groupId) projects.activate(pl.groupId);
      if (pl.tabId) requestAnimationFrame(() => store.setActiveTab(pl.tabId!));
    },
  );

  // The window signals of the frame.
  useEffect(() => {
    const on = (name: string, run: (detail: unknown) => void) => {
      const handler = (e: Event) => run((e as CustomEvent).detail);
      window.addEventListener(name, handler);
      return () => window.removeEventListener(name, handler);
    };
    const stops = [
      on("app-switch-view", (d) => setView(d === "calendar" ? "calendar" : "chat")),
      // An opened file becomes the active tab: the workspace comes on screen to show it.
      on("editor-open-file", () => setView("chat")),
      on("app-open-module", (d) => openModule(d === "files" || d === "git" || d === "calendar" ? d : null)),
      on("app-open-settings", (d) => {
        setSettingsPage(typeof d === "string" ? d : null);
        setSettingsOpen(true);
      }),
      on("app-check-updates", () => setUpdate(true)),
    ];
    return () => stops.forEach((s) => s());
  });

  // The main window's actions, and the workspace's while it is on screen.
  const live = useRef({ state, list, view, module, history, openModule, newTerminal });
  live.current = { state, list, view, module, history, openModule, newTerminal };
  useEffect(() => {
    const tabsOfGroup = () => {
      const s = live.current.state;
      return s.tabs.filter((t) => groupOf(t) === s.activeGroupId && !t.hidden);
    };
    const stepProject = (by: number) => {
      const ps = live.current.list.projects;
      const at = ps.findIndex((x) => x.id === live.current.list.activeId);
      projects.activate(ps[(at + by + ps.length) % ps.length].id);
    };
    const inWorkspace = () => live.current.view === "chat";
    const hasActiveTab = () => !!live.current.state.activeTabId;
    const activeIsFile = () => live.current.state.tabs.some((t) => t.id === live.current.state.activeTabId && t.kind === "file");
    return registerHandlers({
      newTerminal: { run: () => live.current.newTerminal() },
      closeTab: { run: () => void (live.current.state.activeTabId && store.closeTab(live.current.state.activeTabId)), enabled: () => !!live.current.state.activeTabId },
      toggleFiles: { run: () => live.current.openModule(live.current.module === "files" ? null : "files") },
      openGit: { run: () => live.current.openModule("git") },
      settings: { run: () => signal("app-open-settings") },
      openFile: { run: () => signal("app-open-file") },
      newFile: { run: newUntitledFile },
      saveFile: { run: () => void saveFileTab(store, live.current.state.activeTabId!), enabled: activeIsFile },
      openFolder: { run: p.openFolder },
      workspace: { run: showWorkspace },
      calendar: { run: () => setView("calendar") },
      back: { run: () => live.current.history.back(), enabled: () => live.current.history.canBack },
      forward: { run: () => live.current.history.forward(), enabled: () => live.current.history.canForward },
      newTerminalInPane: { run: () => launcher.openShell(null), enabled: inWorkspace },
      newAgent: { run: () => void launcher.startOwnAgent(), enabled: inWorkspace },
      nextTab: { run: () => void store.cycleTab(1), enabled: () => inWorkspace() && tabsOfGroup().length > 1 },
      previousTab: { run: () => void store.cycleTab(-1), enabled: () => inWorkspace() && tabsOfGroup().length > 1 },
      toggleSplit: { run: () => store.toggleSplit(), enabled: () => inWorkspace() && hasActiveTab() },
      splitHorizontal: { run: () => store.splitActive("horizontal"), enabled: () => inWorkspace() && hasActiveTab() },
      closePane: { run: () => store.closeActivePane(), enabled: () => inWorkspace() && hasActiveTab() },
      zoomPane: { run: () => store.toggleZoom(), enabled: () => inWorkspace() && !!live.current.state.layout },
      nextProject: { run: () => stepProject(1), enabled: () => inWorkspace() && live.current.list.projects.length > 1 },
      previousProject: { run: () => stepProject(-1), enabled: () => inWorkspace() && live.current.list.projects.length > 1 },
    });
  }, []);

  // Modal surfaces stop the keyboard actions while open.
  useEffect(() => (settingsOpen || appearanceId || removeId ? blockKeybindings() : undefined), [settingsOpen, appearanceId, removeId]);

  // With a dock, Escape closes the module panel, unless it was meant for a dialog or a menu.
  useEffect(() => {
    if (!dock || !dockPanel) return;
    const esc = (ev: KeyboardEvent) => {
      if (ev.key === "Escape" && !ev.defaultPrevented && !topModal() && !document.querySelector(".menu")) setDockPanel(false);
    };
    window.addEventListener("keydown", esc);
    return () => window.removeEventListener("keydown", esc);
  }, [dock, dockPanel]);

  const actions: ProjectActions = {
    projects,
    renaming,
    setRenaming,
    appearance: setAppearanceId,
    remove: (id) => (projects.canRemove(id) ? setRemoveId(id) : undefined),
    newTerminal: (id) => {
      projects.activate(id);
      requestAnimationFrame(newTerminal);
    },
  };
  const content = (
    <SidebarContent
      store={store}
      state={state}
      projects={projects}
      list={list.projects}
      activeId={list.activeId}
      module={module}
      actions={actions}
      onModule={openModule}
      showWorkspace={showWorkspace}
      newTerminal={newTerminal}
      openFolder={p.openFolder}
    />
  );
  const startDrag = useEdgeDrag(side, width, folded, setWidth, setFolded);

  const strip = project && (
    <div class="sidebar-strip">
      <button type="button" class="strip-button" title={project.name} aria-label="Project navigation" onClick={() => (narrow ? setNarrowOpen(true) : (setFolded(false), writeFlag(COLLAPSED_KEY, false)))}>
        <Emblem projectId={project.id} color={colorOf(project)} cut={project.cut} size={28} />
      </button>
      {(["files", "git"] as const).map((m) => (
        <button type="button" class="strip-button" title={MODULE_LABEL[m]} aria-label={MODULE_LABEL[m]} onClick={() => (narrow ? (openModule(m), setNarrowOpen(true)) : openModule(m))}>
          {m === "files" ? "▤" : "⑂"}
        </button>
      ))}
    </div>
  );

  let sidebar;
  if (narrow) sidebar = <aside class="sidebar sidebar-folded">{strip}</aside>;
  else if (dock)
    sidebar = (
      <aside class={`sidebar sidebar-dock sidebar-${side}`}>
        {dockPanel && <div class="dock-panel">{content}</div>}
        <div class="dock-bar">
          {project && (
            <button type="button" class="dock-project" aria-expanded={dockPanel} onClick={() => setDockPanel(!dockPanel)}>
              <Emblem projectId={project.id} color={colorOf(project)} cut={project.cut} size={28} />
              <span>{project.name}</span>
            </button>
          )}
          {(["files", "git"] as const).map((m) => (
            <button type="button" class="dock-button" aria-pressed={module === m && dockPanel} onClick={() => (module === m && dockPanel ? setDockPanel(false) : openModule(m))}>
              {MODULE_LABEL[m]}
            </button>
          ))}
          <button type="button" class="dock-button" aria-pressed={view === "calendar"} onClick={() => setView(view === "calendar" ? "chat" : "calendar")}>
            Calendar
          </button>
        </div>
      </aside>
    );
  else
    sidebar = (
      <aside class={`sidebar sidebar-${side} ${folded ? "sidebar-folded" : ""}`} style={folded ? undefined : { width: `${width}px` }}>
        {folded ? strip : content}
        <div class="sidebar-edge" role="separator" aria-orientation="vertical" aria-label="Resize sidebar" onPointerDown={startDrag} />
      </aside>
    );

  const appearanceProject = list.projects.find((x) => x.id === appearanceId);
  const removeProject = list.projects.find((x) => x.id === removeId);
  const views = useMemo(
    () => ({
      chat: () => (
        <Boundary module="chat" resetKey={state.activeGroupId}>
          <Workspace store={store} state={state} launcher={launcher} project={project} home={p.home} />
        </Boundary>
      ),
      calendar: () => (
        <Boundary module="calendar" resetKey={list.activeId}>
          <Suspense fallback={null}>
            <CalendarView projectId={list.activeId} />
          </Suspense>
        </Boundary>
      ),
    }),
    [state, project, list.activeId],
  );
  return (
    <div class={`frame frame-${narrow ? "narrow" : side}`}>
      <Boundary module="header">
        <TitleBar
          store={store}
          state={state}
          canBack={history.canBack}
          canForward={history.canForward}
          onBack={history.back}
          onForward={history.forward}
          side={side}
          onSide={setSide}
          onSettings={() => signal("app-open-settings")}
          onClose={p.requestClose}
        />
      </Boundary>
      <BackgroundNotice />
      <div class="frame-body">
        <Boundary module="sidebar">{sidebar}</Boundary>
        <main class="frame-main">
          <Views view={view} render={views} kept={state.tabs.some(keepsEdits) ? ["chat"] : []} />
        </main>
      </div>
      {narrow && narrowOpen && (
        <div class="modal-backdrop" role="presentation" onPointerDown={(ev) => ev.target === ev.currentTarget && setNarrowOpen(false)} onKeyDown={(ev) => ev.key === "Escape" && setNarrowOpen(false)}>
          <div class="modal sidebar-dialog" role="dialog" aria-modal="true" aria-label="Project navigation">
            {content}
          </div>
        </div>
      )}
      <ScheduleFormHost
        projects={list.projects}
        onSaved={(id) => {
          projects.activate(id);
          setView("calendar");
        }}
      />
      {settingsOpen && (
        <Suspense fallback={null}>
          <SettingsDialog
            page={settingsPage}
            launcher={launcher}
            projects={list.projects}
            activeFolder={project?.rootPath || null}
            onClose={() => setSettingsOpen(false)}
          />
        </Suspense>
      )}
      {update && <UpdateDialog onClose={() => setUpdate(false)} />}
      {appearanceProject && <AppearanceDialog project={appearanceProject} projects={projects} onClose={() => setAppearanceId(null)} />}
      {removeProject && (
        <RemoveProjectDialog
          project={removeProject}
          projects={projects}
          unsaved={store.unsavedTabs(removeProject.id).map((t) => t.title)}
          closeTabs={(id) => store.closeGroup(id)}
          onClose={() => setRemoveId(null)}
        />
      )}
    </div>
  );
}
