// The sidebar's content: the active project's card (opening the picker), then the project's
// terminals or the open module, and the footer.

import { lazy, Suspense } from "preact/compat";
import { useEffect, useState } from "preact/hooks";

import { CalendarView } from "../calendar/lazy";
import { useGitState } from "../git/git";
import { changeCountText } from "../git/gitRules";
import type { Project } from "../records/projects";
import type { ProjectList } from "../workspace/projects";
import type { WorkspaceStore } from "../workspace/store";
import { groupOf, isTerminal, type WorkspaceState } from "../records/workspace";
import { anyAgentRunning, onAgentRuns } from "./agentRuns";
import { ActiveProjectCard, ProjectPicker, type ProjectActions } from "./ProjectCards";
import { rollUp } from "./terminalState";
import { stateOf, TerminalList } from "./TerminalList";

// A module's panel loads when it is first opened.
const FilesPanel = lazy(() => import("./FilesPanel").then((m) => ({ default: m.FilesPanel })));
const GitPanel = lazy(() => import("../git/GitPanel").then((m) => ({ default: m.GitPanel })));

export type Module = "files" | "git" | "calendar";
export const MODULE_LABEL: Record<Module, string> = { files: "Files", git: "Git", calendar: "Calendar" };

interface Props {
  store: WorkspaceStore;
  state: WorkspaceState;
  projects: ProjectList;
  list: Project[];
  activeId: string | null;
  module: Module | null;
  actions: ProjectActions;
  onModule(module: Module | null): void;
  showWorkspace(): void;
  newTerminal(): void;
  openFolder(): void;
}

function Footer({ openGit }: { openGit(): void }) {
  const [running, setRunning] = useState(anyAgentRunning);
  const git = useGitState();
  useEffect(() => onAgentRuns(() => setRunning(anyAgentRunning())), []);
  // Only what git told: no branch it did not name, no count from a status that failed.
  const gitLine = git.repo ? [git.branch, git.statusFailed ? null : changeCountText(git.files.length)].filter(Boolean).join(" · ") : "";
  return (
    <footer class="sidebar-footer">
      {gitLine && (
        <button type="button" class="footer-git" title="Open Git" onClick={openGit}>
          {gitLine}
        </button>
      )}
      {running && (
        <span class="agent-running" role="status">
          <span class="agent-dot" /> Agent running
        </span>
      )}
    </footer>
  );
}

export function SidebarContent(p: Props) {
  const [picker, setPicker] = useState(false);
  const project = p.list.find((x) => x.id === p.activeId) ?? null;
  const counts = (id: string) => {
    const tabs = p.state.tabs.filter((t) => isTerminal(t) && groupOf(t) === id);
    return { terminals: tabs.length, state: rollUp(tabs.map(stateOf)) };
  };
  return (
    <div class="sidebar-content">
      {project && <ActiveProjectCard project={project} actions={p.actions} pickerOpen={picker} onPicker={() => setPicker(!picker)} />}
      {picker && (
        <ProjectPicker
          list={p.list}
          activeId={p.activeId}
          counts={counts}
          actions={p.actions}
          onPick={(id) => {
            p.projects.activate(id);
            setPicker(false);
          }}
          onOpen={() => {
            setPicker(false);
            p.openFolder();
          }}
        />
      )}
      <div class="module-switch" role="group" aria-label="Sidebar">
        <button type="button" aria-pressed={p.module === null} onClick={() => p.onModule(null)}>
          Terminals
        </button>
        {(["files", "git", "calendar"] as const).map((m) => (
          <button type="button" aria-pressed={p.module === m} onClick={() => p.onModule(p.module === m ? null : m)}>
            {MODULE_LABEL[m]}
          </button>
        ))}
      </div>
      {p.module ? (
        <div class="module-host" data-module={p.module} aria-label={MODULE_LABEL[p.module]}>
          <Suspense fallback={null}>
            {p.module === "files" && <FilesPanel store={p.store} project={project} projects={p.projects} />}
            {p.module === "git" && <GitPanel />}
            {p.module === "calendar" && <CalendarView projectId={p.activeId} compact />}
          </Suspense>
        </div>
      ) : (
        <TerminalList
          store={p.store}
          tabs={p.state.tabs}
          activeTabId={p.state.activeTabId}
          projectName={project?.name ?? null}
          showWorkspace={p.showWorkspace}
          newTerminal={p.newTerminal}
          openFolder={p.openFolder}
        />
      )}
      <Footer openGit={() => p.onModule("git")} />
    </div>
  );
}
