// Launch requests that the command line and later launches queue for the main window. Batches run
// strictly one after another; each request's failure is recorded and the batch goes on.

import { invoke } from "../native";
import { projectForPath, workingFolder } from "./folders";

export interface LaunchRequest {
  path: string | null;
  isFile: boolean;
  terminal: boolean;
  agent: string | null;
  panel: string | null;
  settings: string | null;
}

export interface LaunchTarget {
  id: string;
  rootPath: string;
}

export interface LaunchActions {
  waitForProjects(): Promise<void>;
  projects(): LaunchTarget[];
  home(): Promise<string | null>;
  activateProject(id: string): void;
  findOrCreateProject(folder: string): Promise<void>;
  // opens the folder as a project; true when this created a new project (and opened a terminal)
  openFolderAsProject(folder: string): Promise<boolean>;
  showWorkspace(): void;
  openDroppedPath(path: string): Promise<void>;
  openTerminal(cwd: string): void;
  startAgent(name: string, cwd: string): Promise<void>;
  showPanel(panel: string): void;
  openSettings(page: string): void;
  recordFailure(error: unknown): void;
}

export async function handleRequest(request: LaunchRequest, a: LaunchActions): Promise<void> {
  let cwd: string | null = null;
  let terminalOpened = false;
  if (request.path) {
    cwd = workingFolder(request.path, request.isFile);
    // A file keeps the longest containing root; a folder passes over the home folder's project.
    const project = projectForPath(a.projects(), request.path, request.isFile ? null : await a.home());
    if (project) a.activateProject(project.id);
    else if (request.agent) await a.findOrCreateProject(cwd);
    else terminalOpened = await a.openFolderAsProject(cwd);
    a.showWorkspace();
    if (request.isFile) await a.openDroppedPath(request.path);
  }
  const where = cwd ?? "";
  if (request.terminal && !terminalOpened) a.openTerminal(where);
  if (request.agent) await a.startAgent(request.agent, where);
  if (request.panel === "files" || request.panel === "git" || request.panel === "calendar") a.showPanel(request.panel);
  if (request.settings !== null && request.settings !== undefined) a.openSettings(request.settings);
}

export function launchRequestRunner(a: LaunchActions): () => Promise<void> {
  let chain: Promise<void> = Promise.resolve();
  const batch = async () => {
    await a.waitForProjects();
    let requests: LaunchRequest[];
    try {
      requests = (await invoke<LaunchRequest[]>("app_take_launch_requests")) ?? [];
    } catch (error) {
      a.recordFailure(error);
      return;
    }
    for (const request of requests) {
      try {
        await handleRequest(request, a);
      } catch (error) {
        a.recordFailure(error);
      }
    }
  };
  return () => {
    chain = chain.then(batch, batch);
    return chain;
  };
}
