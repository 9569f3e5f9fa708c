// The main window's application: header with the project choice, the workspace, and the window's
// dialogs.

import { useEffect, useState } from "preact/hooks";

import { databaseNotice, onDatabaseNotice } from "../records/db";
import type { Launcher } from "../terminal/launcher";
import type { ProjectList, ProjectListState } from "../workspace/projects";
import type { WorkspaceStore } from "../workspace/store";
import type { WorkspaceState } from "../workspace/types";
import { Workspace } from "../workspace/Workspace";
import { Boundary } from "./Boundary";
import { UpdateDialog } from "./Dialogs";

interface Props {
  store: WorkspaceStore;
  projects: ProjectList;
  launcher: Launcher;
  home: () => Promise<string | null>;
}

function useSubscribed<T>(get: () => T, subscribe: (l: () => void) => () => void): T {
  const [value, setValue] = useState(get);
  useEffect(() => {
    const stop = subscribe(() => setValue(get()));
    setValue(get());
    return stop;
  }, []);
  return value;
}

function Header({ projects, list }: { projects: ProjectList; list: ProjectListState }) {
  const notice = useSubscribed(databaseNotice, onDatabaseNotice);
  const [update, setUpdate] = useState(false);
  return (
    <header class="app-header">
      <span class="app-name">Quillmark</span>
      <label class="project-choice">
        <span class="visually-hidden">Project</span>
        <select
          value={list.activeId ?? ""}
          disabled={!list.ready}
          onChange={(e) => projects.activate((e.currentTarget as HTMLSelectElement).value)}
        >
          {list.projects.map((p) => (
            <option value={p.id} title={p.rootPath}>
              {p.name}
            </option>
          ))}
        </select>
      </label>
      <button type="button" class="header-button" title="Open Folder…" onClick={() => window.dispatchEvent(new CustomEvent("app-new-project"))}>
        Open Folder…
      </button>
      <span class="header-spacer" />
      {notice && (
        <span class="header-warning" role="status" title={notice}>
          ⚠ {notice}
        </span>
      )}
      <button type="button" class="header-button" onClick={() => setUpdate(true)}>
        Software update
      </button>
      {update && <UpdateDialog onClose={() => setUpdate(false)} />}
    </header>
  );
}

export function MainApp({ store, projects, launcher, home }: Props) {
  const state = useSubscribed<WorkspaceState>(
    () => store.current,
    (l) => store.subscribe(l),
  );
  const list = useSubscribed<ProjectListState>(
    () => projects.current,
    (l) => projects.subscribe(l),
  );
  const project = list.projects.find((p) => p.id === list.activeId) ?? null;
  return (
    <div class="app">
      <Boundary module="header">
        <Header projects={projects} list={list} />
      </Boundary>
      <Boundary module="chat" resetKey={state.activeGroupId}>
        <Workspace store={store} state={state} launcher={launcher} projectName={project?.name ?? null} home={home} />
      </Boundary>
    </div>
  );
}
