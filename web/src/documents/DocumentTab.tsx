// A file tab shown by a document provider in the main window: a tab with `document`, or a clean,
// empty tab with a path whose extension a provider serves. Its pane id is the tab id.

import { useEffect, useState } from "preact/hooks";

import type { WorkspaceStore } from "../workspace/store";
import type { Tab } from "../records/workspace";
import { openDocumentWindow } from "./documentWindows";
import { DocumentPane } from "./DocumentPane";
import { onRegistry, servesExtension } from "./registry";

export const isDocumentTab = (tab: Tab) => !!tab.document || (!tab.isDirty && !tab.content && !!tab.fullPath && servesExtension(tab.extension ?? ""));

export function DocumentTab({ store, tab }: { store: WorkspaceStore; tab: Tab }) {
  const [, redraw] = useState(0);
  useEffect(() => onRegistry(() => redraw((n) => n + 1)), []);
  if (tab.detached) {
    return (
      <div class="document-pane document-note" data-testid="document-pane">
        This document is open in its own window.
      </div>
    );
  }
  return (
    <DocumentPane
      tab={tab}
      paneId={tab.id}
      scope={tab.groupId ?? ""}
      update={(fields) => store.updateDocumentTab(tab.id, fields)}
      openWindow={() => void openDocumentWindow(store, tab)}
    />
  );
}
