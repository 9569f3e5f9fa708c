// The main window's application: the frame around the workspace, following the workspace store
// and the project list.

import { useEffect, useState } from "preact/hooks";

import { Frame } from "../frame/Frame";
import type { Launcher } from "../terminal/launcher";
import type { ProjectList, ProjectListState } from "../workspace/projects";
import type { WorkspaceStore } from "../workspace/store";
import type { WorkspaceState } from "../records/workspace";

interface Props {
  store: WorkspaceStore;
  projects: ProjectList;
  launcher: Launcher;
  home: () => Promise<string | null>;
  openFolder(): void;
  requestClose(): void;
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

export function MainApp(props: Props) {
  const state = useSubscribed<WorkspaceState>(
    () => props.store.current,
    (l) => props.store.subscribe(l),
  );
  const list = useSubscribed<ProjectListState>(
    () => props.projects.current,
    (l) => props.projects.subscribe(l),
  );
  return <Frame {...props} state={state} list={list} />;
}
