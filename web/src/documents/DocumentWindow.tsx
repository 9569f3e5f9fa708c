// A document window: one file tab's document pane (pane id "window-" + tab id) with "Move back to
// main window". It tells the main window when its listeners are in place, every change of its
// unsaved state, and hands the tab back with its provider when it returns or closes.

import { useEffect, useRef, useState } from "preact/hooks";

import { ConfirmHost } from "../shared/Dialogs";
import { confirmDialog } from "../shared/confirm";
import type { DocumentPayload } from "../shared/windowKind";
import { currentLabel, destroyWindow, emitTo, listen, onCloseRequested } from "../native";
import type { Tab } from "../records/workspace";
import { operationDeps } from "./agentDocuments";
import { DocumentPane } from "./DocumentPane";
import { keptDocuments } from "./keptDocuments";
import { runOperation, type OperationRequest } from "./operations";

export function DocumentWindow({ payload }: { payload: DocumentPayload }) {
  const [tab, setTab] = useState<Tab>(() => ({
    id: payload.tabId,
    title: payload.title,
    kind: "file",
    profile: "file",
    sessionId: `file-${payload.tabId}`,
    status: "idle",
    openedAt: Date.now(),
    fullPath: payload.path,
    path: payload.title,
    extension: payload.extension,
    groupId: payload.scope,
    document: payload.providerId ? { providerId: payload.providerId } : {},
    documentTicket: payload.ticket,
    isDirty: false,
  }));
  const live = useRef(tab);
  live.current = tab;

  const handBack = async (ask: boolean) => {
    if (ask && live.current.isDirty) {
      const discard = await confirmDialog(
        "Discard unsaved changes?",
        "Your edits to this document have not been saved. The document goes back to the main window without them.",
        "Discard",
      );
      if (!discard) return;
    }
    // The main window's pane must not bring back what was just discarded.
    await keptDocuments.drop(payload.tabId);
    await emitTo("main", "document-window-reattach", { tabId: payload.tabId, providerId: live.current.document?.providerId }).catch(() => undefined);
    await destroyWindow();
  };

  useEffect(() => {
    const deps = operationDeps({ windowFor: () => null, windowReady: () => false, forward: () => undefined });
    const unlisten = Promise.all([
      listen<OperationRequest>("document-window-operation", (e) => void runOperation(e.payload, deps)),
      onCloseRequested(() => void handBack(true)),
    ]);
    void unlisten.then(() => emitTo("main", "document-window-ready", { tabId: payload.tabId, label: currentLabel() }));
    return () => void unlisten.then((fns) => fns.forEach((f) => f()));
  }, []);

  const update = (fields: Partial<Tab>) => {
    if (fields.isDirty !== undefined && fields.isDirty !== live.current.isDirty) {
      void emitTo("main", "document-window-dirty", { tabId: payload.tabId, dirty: fields.isDirty });
    }
    setTab((t) => ({ ...t, ...fields }));
  };

  return (
    <div class="document-window">
      <div class="document-window-bar">
        <button type="button" onClick={() => void handBack(true)}>
          Move back to main window
        </button>
      </div>
      <DocumentPane tab={tab} paneId={`window-${payload.tabId}`} scope={payload.scope} update={update} />
      <ConfirmHost />
    </div>
  );
}
