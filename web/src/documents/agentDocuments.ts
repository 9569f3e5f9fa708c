// The main window's handling of agents' documents: hand-overs open tabs, operations run on open
// panes or go to the document window that shows the file.

import { emitTo, invoke, listen } from "../native";
import type { WorkspaceStore } from "../workspace/store";
import { documentWindowFor, documentWindowReady, followDocumentWindows } from "./documentWindows";
import { handleOpenRequest, type OpenAnnouncement } from "./handover";
import { livePanes } from "./livePanes";
import { runOperation, type OperationDeps, type OperationRequest, type Outcome } from "./operations";
import { choose, ensureRegistry } from "./registry";

export function completeOperation(id: string, outcome: Outcome): void {
  invoke("document_request_complete", { id, ...outcome }).catch((e) => console.warn("[documents] Could not report an agent operation", e));
}

export const operationDeps = (windows: Pick<OperationDeps, "windowFor" | "windowReady" | "forward">): OperationDeps => ({
  ...windows,
  panes: livePanes,
  complete: completeOperation,
  now: Date.now,
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
});

export function followAgentDocuments(store: WorkspaceStore): void {
  followDocumentWindows(store);
  void listen<OpenAnnouncement>("document-open-request", async (e) => {
    await ensureRegistry();
    await handleOpenRequest(e.payload, {
      groupExists: (project) => store.current.groups.some((g) => g.id === project),
      choose: (ext) => choose(ext),
      readTicket: (ticket) => invoke<ArrayBuffer>("document_ticket_read", { ticket }),
      open: (tab) => store.openFileTab(tab),
      ack: (ticket, ack) => invoke("document_ticket_ack", { ticket, ...ack }).catch((err) => console.warn("[documents] Could not acknowledge an agent open", err)),
    });
  });
  const deps = operationDeps({
    windowFor: (project, path) => documentWindowFor(store, project, path),
    windowReady: documentWindowReady,
    forward: (label, request) => void emitTo(label, "document-window-operation", request),
  });
  void listen<OperationRequest>("document-operation-request", (e) => void runOperation(e.payload, deps));
}
