// The interface of every page window, the second script of start-up (./start): the keyboard
// actions, the close guard, then the root of the window's kind inside the crash boundary.

import { render, type ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";

import { destroyWindow, focusWindow, invoke, listen, onCloseRequested, openDialog } from "../native";
import { terminalState, projectRecords, scrollback } from "../records";
import { keepRunning } from "../records/settings";
import { keepRefusedWorkspace } from "../records/storageReport";
import { isTerminal } from "../records/workspace";
import { keybindings } from "../keybindings/current";
import { installKeybindings, registerHandlers } from "../keybindings/handlers";
import { installMotion } from "../theme/motion";
import { followAgentEvents } from "../terminal/agentChat";
import { Launcher } from "../terminal/launcher";
import { changeFontSize } from "../terminal/fontSize";
import { terminalTexts } from "../terminal/live";
import { openFileDialog } from "../files/opening";
import { flushAllHandoffs, onHandoffPending } from "../editor/handoff";
import { GIT_FILES_CHANGED } from "../git/git";
import { registerModelConnectionSetup } from "../git/modelConnectionSetup";
import { AiProviderSetup, FirstStartSetup } from "../settings/ai/AiSetup";
import { startDetached } from "../detached/start";
import { followAgentDocuments } from "../documents/agentDocuments";
import { DocumentWindow } from "../documents/DocumentWindow";
import { followKeptDocuments, keptDocuments, keptDocumentsFlushed } from "../documents/keptDocuments";
import { installDocumentRegistry } from "../documents/registry";
import { focusPane } from "../frame/paneFocus";
import { FileAccessDialogs } from "../plugins/FileAccessDialogs";
import { scopesOf, type TerminalScope } from "../plugins/fileAccess";
import { followDetachedWindows } from "../workspace/detachedRelay";
import { refreshFromDisk } from "../workspace/diskSync";
import { ProjectList } from "../workspace/projects";
import { parseSavedForm, SAVED_KEY } from "../workspace/savedForm";
import { startPluginCalls } from "../plugins/pluginCalls";
import { startTestObservation } from "../tests/observation";
import { WorkspaceStore } from "../workspace/store";
import { Boundary } from "../shared/Boundary";
import { showBackgroundNotice } from "../shared/backgroundNotice";
import { CloseGuard, SESSION_END } from "../shared/closeGuard";
import { confirmDialog } from "../shared/confirm";
import { installCrashCapture, recordError } from "../shared/crash";
import { installDialogFocus } from "../shared/dialogFocus";
import { ConfirmHost, CrashScreen, LaunchFailedDialog, Splash } from "../shared/Dialogs";
import { installDrops, openDroppedPath, type EditorOpenFile } from "../files/drops";
import { lastComponent } from "../shared/folders";
import { startHeartbeat } from "../shared/health";
import { home } from "../shared/home";
import { launchRequestRunner } from "../shared/launchRequests";
import { MainApp } from "./MainApp";
import type { WindowKind } from "../shared/windowKind";

function CrashRoot({ children, stuck }: { children: ComponentChildren; stuck: () => boolean }) {
  useEffect(() => {
    const removeCapture = installCrashCapture();
    const stopHeartbeat = startHeartbeat(stuck);
    return () => {
      stopHeartbeat();
      removeCapture();
    };
  }, []);
  return (
    <>
      <Boundary module="global" root>
        {children}
      </Boundary>
      <ConfirmHost />
      <LaunchFailedDialog />
      <CrashScreen />
    </>
  );
}

function PlainPage({ lines }: { lines: string[] }) {
  return (
    <main class="plain-page">
      {lines.map((line) => (
        <p>{line}</p>
      ))}
    </main>
  );
}

// Every window's keyboard actions go through the registry; the font actions exist everywhere.
function installKeys(): void {
  installKeybindings(keybindings);
  registerHandlers({
    fontIncrease: { run: () => changeFontSize(1) },
    fontDecrease: { run: () => changeFontSize(-1) },
    fontReset: { run: () => changeFontSize(0) },
  });
}

async function startMain(mount: HTMLElement, stuck: () => boolean): Promise<void> {
  const store = new WorkspaceStore({
    isMain: true,
    stateStore: terminalState(),
    scrollback: scrollback(),
    confirm: confirmDialog,
    defaultShell: () => launcher.preferredShell(),
    home,
    flushEdits: flushAllHandoffs,
    discardDocument: (tabId) => keptDocuments.close(tabId),
    keepRefused: keepRefusedWorkspace,
  });
  onHandoffPending((tabId) => store.editPending(tabId));
  // The terminal scopes the page reports, for end-to-end checks in the test build's control channel.
  window.__quillmarkFileScopes = () => scopesOf(store.current);
  const projects = new ProjectList({
    records: projectRecords(),
    home,
    uuid: () => crypto.randomUUID(),
    now: Date.now,
    recordFailure: (error) => recordError("projects", error),
  });
  const launcher: Launcher = new Launcher({
    openTab: (input) => {
      store.openTab(input);
      window.dispatchEvent(new CustomEvent("app-switch-view", { detail: "chat" }));
    },
    activeProject: () => projects.current.activeId,
    projectsLoaded: () => projects.waitUntilLoaded(),
  });

  const guard = new CloseGuard({
    isMain: true,
    keepRunning: () => keepRunning(),
    invoke: (cmd, args) => invoke(cmd, args),
    signal: (name) => window.dispatchEvent(new CustomEvent(name)),
    flushRecords: async () => {
      flushAllHandoffs();
      store.flushPendingSave();
      await terminalState().flush();
      await store.keptTextsWritten();
      await keptDocumentsFlushed();
    },
    checks: () => [() => store.closeCheck()],
    // The close has been agreed to: documents' unsaved edits are discarded with it, those of
    // document windows too, and the stored workspace no longer calls them unsaved.
    beforeDestroy: () => [
      async () => {
        const documents = store.current.tabs.filter((t) => t.kind === "file" && t.document);
        await keptDocuments.dropAll(documents.map((t) => t.id));
        for (const tab of documents) if (tab.isDirty) store.updateDocumentTab(tab.id, { isDirty: false });
        store.flushPendingSave();
        await terminalState().flush();
      },
    ],
    destroy: async () => {
      await destroyWindow();
      stopCloseListener?.();
    },
    confirm: confirmDialog,
    onBackground: (ids) =>
      showBackgroundNotice(ids.map((id) => store.current.tabs.find((t) => isTerminal(t) && t.sessionId === id)?.title ?? "")),
  });
  let stopCloseListener: (() => void) | null = null;
  try {
    stopCloseListener = await onCloseRequested(() => void guard.request());
  } catch (error) {
    console.warn("[storage] close guard unavailable", error);
  }
  void listen(SESSION_END, () => void guard.endSession()).catch((error) => console.warn("[storage] session end unheard", error));

  await store.restore();
  // Returned tabs come back on screen in this window, with the keys in their active pane.
  const showReturned = () => {
    void focusWindow().catch((error) => console.warn("[detached] could not focus window", error));
    focusPane(store, store.current.activeTabId);
  };
  await followDetachedWindows(store, showReturned).catch((error) => recordError("detached", error));
  void followKeptDocuments(
    store,
    (files) => store.noteLostEdits(files),
    () => void terminalState().flush().catch((error) => console.warn("[storage] could not store a document's first edit", error)),
  ).catch((error) => recordError("documents", error));
  startTestObservation(store);
  startPluginCalls(store);
  projects.subscribe((list) => {
    if (list.ready) store.syncProjects(list.projects, list.activeId);
  });
  const saved = parseSavedForm(terminalState().readSync(SAVED_KEY));
  void projects.load(saved).catch((error) => recordError("projects", error));

  window.addEventListener("editor-open-file", (e) => store.openFileTab((e as CustomEvent<EditorOpenFile>).detail));
  window.addEventListener(GIT_FILES_CHANGED, (e) => void refreshFromDisk(store, (e as CustomEvent<string>).detail));
  // Opening a folder: a new project gets a terminal titled after the folder, on screen.
  const openFolder = () =>
    void openDialog({ directory: true })
      .then((folder) => {
        if (typeof folder !== "string" || !folder) return;
        const { created } = projects.findOrCreate(folder, "exact");
        if (!created) return;
        store.openTab({ title: lastComponent(folder) || undefined, cwd: folder });
        window.dispatchEvent(new CustomEvent("app-switch-view", { detail: "chat" }));
      })
      .catch((error) => recordError("projects", error));
  window.addEventListener("app-new-project", openFolder);
  window.addEventListener("app-open-file", () => void openFileDialog());
  installDrops();
  installDocumentRegistry();
  followAgentDocuments(store);
  void followAgentEvents().catch((error) => recordError("main", error));

  const launchBatch = launchRequestRunner({
    waitForProjects: () => projects.waitUntilLoaded(),
    projects: () => projects.current.projects,
    home,
    activateProject: (id) => projects.activate(id),
    findOrCreateProject: async (folder) => void projects.findOrCreate(folder),
    openFolderAsProject: async (folder) => {
      const { project, created } = projects.findOrCreate(folder);
      if (created) store.openTab({ title: lastComponent(project.rootPath) || undefined, cwd: folder });
      return created;
    },
    showWorkspace: () => window.dispatchEvent(new CustomEvent("app-switch-view", { detail: "chat" })),
    openDroppedPath,
    openTerminal: (cwd) => launcher.openShell(null, cwd || undefined),
    startAgent: (name, cwd) => launcher.startToolByName(name, cwd || undefined),
    showPanel: (panel) => window.dispatchEvent(new CustomEvent("app-open-module", { detail: panel })),
    openSettings: (page) => window.dispatchEvent(new CustomEvent("app-open-settings", { detail: page || undefined })),
    recordFailure: (error) => recordError("launch", error),
  });
  // The listener comes first and a batch runs once it is in, so requests queued before the page
  // was ready are not lost; the interface does not wait for it.
  void listen("app-launch-request", () => void launchBatch())
    .catch((error) => recordError("launch", error))
    .then(() => launchBatch());

  render(
    <CrashRoot stuck={stuck}>
      <Splash />
      <FirstStartSetup />
      <MainApp store={store} projects={projects} launcher={launcher} home={home} openFolder={openFolder} requestClose={() => void guard.request()} />
      <FileAccessDialogs store={store} />
    </CrashRoot>,
    mount,
  );
}

// Mounts the root of the window's kind; the settings and the records are ready.
export async function mountWindow(mount: HTMLElement, kind: WindowKind, stuck: () => boolean): Promise<void> {
  installKeys();
  installDialogFocus();
  installMotion();
  registerModelConnectionSetup(AiProviderSetup);
  if (kind.kind === "main") return await startMain(mount, stuck);
  if (kind.kind === "detached") {
    return await startDetached(mount, kind.payload, home, (children) => <CrashRoot stuck={stuck}>{children}</CrashRoot>);
  }
  // The other windows keep no records: they just close when the program ends, a document window
  // once its pane has handed over its last edits.
  const handOver = kind.kind === "document" ? keptDocumentsFlushed : () => Promise.resolve();
  void listen(SESSION_END, () => void handOver().finally(() => void destroyWindow().catch(() => undefined))).catch(() => undefined);
  if (kind.kind === "document") {
    installDocumentRegistry();
    render(
      <CrashRoot stuck={stuck}>
        <DocumentWindow payload={kind.payload} />
      </CrashRoot>,
      mount,
    );
    return;
  }
  const lines = ["Detached window payload corrupted", "Close this window and reopen the terminal from the main one."];
  render(
    <CrashRoot stuck={stuck}>
      <PlainPage lines={lines} />
    </CrashRoot>,
    mount,
  );
}

// Read-only view of terminal screens for end-to-end checks in the test build's control channel.
declare global {
  interface Window {
    __quillmarkTerminalTexts?: typeof terminalTexts;
    __quillmarkFileScopes?: () => TerminalScope[];
  }
}
window.__quillmarkTerminalTexts = terminalTexts;
