// What a file tab shows, in this order: the image viewer (only ever through <img>, SVG included,
// so a file's script never runs), the document pane, the notebook viewer, the Markdown preview (its "Edit" button
// switches the tab to the editor, with the keys, until the tab is shown anew), a git view for the git
// pseudo-files, or the code editor under its status strip and Save button.

import type { ComponentType } from "preact";
import { lazy, Suspense } from "preact/compat";
import { useEffect, useState } from "preact/hooks";

import { DocumentTab, isDocumentTab } from "../documents/DocumentTab";
import { ImageViewer } from "../documents/viewers/ImageViewer";
import { diskPath } from "../files/reuse";
import { invoke } from "../native";
import type { WorkspaceStore } from "../workspace/store";
import type { Tab } from "../records/workspace";
import type { CodeEditorProps } from "./CodeEditor";
import { onStoppedSaves, stoppedSaveOf } from "../files/stoppedSaves";
import { clearSaveError, isSaving, onSaveStatus, saveError, saveFileTab, saveVerdict, STOPPED_SAVE_NOTE } from "./save";
import "./editor.css";

let editorModule: Promise<ComponentType<CodeEditorProps>> | null = null;
const loadEditor = () => (editorModule ??= import("./CodeEditor").then((m) => m.CodeEditor));

function useCodeEditor(): ComponentType<CodeEditorProps> | null {
  const [editor, setEditor] = useState<ComponentType<CodeEditorProps> | null>(null);
  useEffect(() => {
    let live = true;
    void loadEditor().then((c) => live && setEditor(() => c));
    return () => {
      live = false;
    };
  }, []);
  return editor;
}

// The Markdown and notebook viewers bring marked and DOMPurify; they load when a tab first shows one.
const MarkdownView = lazy(() => import("../documents/viewers/MarkdownView").then((m) => ({ default: m.MarkdownView })));
const NotebookView = lazy(() => import("../documents/viewers/NotebookView").then((m) => ({ default: m.NotebookView })));

// The git views' pseudo-files; each view loads when a tab first shows it.
const GIT_VIEWS = new Map<string, ComponentType<{ content: string | undefined; path?: string }>>([
  ["diff", lazy(() => import("../git/diff/DiffView").then((m) => ({ default: m.DiffTab })))],
  ["git-graph", lazy(() => import("../git/graph/GitGraph").then((m) => ({ default: m.GitGraphTab })))],
  ["git-commit", lazy(() => import("../git/history/CommitDetail").then((m) => ({ default: m.CommitTab })))],
]);

function ImagePane({ store, tab }: { store: WorkspaceStore; tab: Tab }) {
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const path = diskPath(tab);
    if (tab.imageSrc || !path) return;
    invoke<string>("fs_read_file_data_url", { path }).then(
      (src) => store.setFileImage(tab.id, src),
      (e) => setError(String(e)),
    );
  }, [tab.id, tab.fullPath, !!tab.imageSrc]);
  if (tab.imageSrc) return <ImageViewer src={tab.imageSrc} alt={tab.title} />;
  return <div class="file-image-pane file-pane-note">{error ?? "Loading image…"}</div>;
}

function useSaveStatus(tab: Tab) {
  const [, redraw] = useState(0);
  useEffect(() => {
    const stopSaves = onSaveStatus(() => redraw((n) => n + 1));
    const stopStopped = onStoppedSaves(() => redraw((n) => n + 1));
    // Either may have changed between the first drawing and now.
    redraw((n) => n + 1);
    return () => {
      stopSaves();
      stopStopped();
    };
  }, []);
  return { saving: isSaving(tab.id), error: saveError(tab.id), stopped: !!stoppedSaveOf(diskPath(tab)) };
}

// Never "Saved" over a save of the file that was stopped midway: the file may hold part of it.
export function stripText(tab: Tab, saving: boolean, stopped = false): string {
  if (tab.placeholder) return "Read-only: this tab stands in for the file and is never saved";
  if (!diskPath(tab)) return "No file path";
  if (saving) return "Saving…";
  if (stopped) return tab.isDirty ? `Unsaved changes. ${STOPPED_SAVE_NOTE}` : STOPPED_SAVE_NOTE;
  return tab.isDirty ? "Unsaved changes" : "Saved";
}

function TextPane({ store, tab, takeKeys }: { store: WorkspaceStore; tab: Tab; takeKeys?: boolean }) {
  const Editor = useCodeEditor();
  const { saving, error, stopped } = useSaveStatus(tab);
  useEffect(() => {
    if (!tab.isDirty) clearSaveError(tab.id);
  }, [tab.isDirty]);
  const canSave = !!tab.isDirty && saveVerdict(tab) === "write";
  return (
    <div class="file-pane">
      <div class="file-strip" data-testid="file-strip">
        <span class="file-strip-status">{stripText(tab, saving, stopped)}</span>
        <button
          type="button"
          class="file-save"
          disabled={!canSave}
          title={diskPath(tab) ? "Save file" : "This file has no path on disk"}
          onClick={() => void saveFileTab(store, tab.id)}
        >
          Save
        </button>
      </div>
      {error && <div class="file-save-error" role="alert">{error}</div>}
      {Editor ? (
        <Editor
          tabId={tab.id}
          fileName={(tab.fullPath ?? tab.title).split(/[\\/]/).pop() ?? tab.title}
          extension={tab.extension ?? ""}
          content={tab.content ?? ""}
          readOnly={!!tab.placeholder}
          highlightLine={tab.highlightLine}
          highlightText={tab.highlightText}
          highlightKey={tab.highlightKey}
          takeKeys={takeKeys}
          onText={(text) => store.setFileContent(tab.id, text)}
        />
      ) : (
        <div class="file-pane-note">Loading editor…</div>
      )}
    </div>
  );
}

function MarkdownPane({ store, tab }: { store: WorkspaceStore; tab: Tab }) {
  const [editing, setEditing] = useState(false);
  if (editing) return <TextPane store={store} tab={tab} takeKeys />;
  return (
    <div class="file-pane markdown-pane">
      <button type="button" class="markdown-edit" onClick={() => setEditing(true)}>
        Edit
      </button>
      <Suspense fallback={null}>
        <MarkdownView text={tab.content ?? ""} />
      </Suspense>
    </div>
  );
}

export function FilePane({ store, tab }: { store: WorkspaceStore; tab: Tab }) {
  if (tab.isImage || tab.imageSrc) return <ImagePane store={store} tab={tab} />;
  if (isDocumentTab(tab)) return <DocumentTab store={store} tab={tab} />;
  if (tab.extension === "ipynb") {
    return (
      <Suspense fallback={null}>
        <NotebookView text={tab.content ?? ""} />
      </Suspense>
    );
  }
  if (tab.extension === "md" || tab.extension === "markdown") return <MarkdownPane key={tab.id} store={store} tab={tab} />;
  const GitView = GIT_VIEWS.get(tab.extension ?? "");
  if (!GitView) return <TextPane store={store} tab={tab} />;
  return (
    <Suspense fallback={null}>
      <GitView content={tab.content} path={tab.path} />
    </Suspense>
  );
}
