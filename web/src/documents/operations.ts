// Agent operations on open documents ("document-operation-request"). Refusals, in order: the
// document is not open in the project; its provider lacks the operation; a save is asked and the
// pane cannot save; a save is asked and a pane of it has unsaved changes. A view that is not
// ready is tried again every 150 ms until 10 s (or the deadline) have passed. A save waits for
// the user's "Save changes from an agent?".

import { samePath } from "./choice";
import type { LivePane } from "./livePanes";

export interface OperationRequest {
  id: string;
  project: string;
  path: string;
  operation: string;
  arguments?: unknown;
  save?: boolean;
  deadline?: number;
}

export type Outcome = { result: { result: unknown; saved: boolean } } | { error: string };

export interface OperationDeps {
  panes(): LivePane[];
  // Main window only: the document window of the project showing the path, and whether it is ready.
  windowFor(project: string, path: string): string | null;
  windowReady(label: string): boolean;
  forward(label: string, request: OperationRequest): void;
  complete(id: string, outcome: Outcome): void;
  now(): number;
  sleep(ms: number): Promise<void>;
}

export const RETRY_MS = 150;
export const WAIT_MS = 10_000;
export const DEFAULT_DEADLINE_MS = 120_000;

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function runOperation(request: OperationRequest, deps: OperationDeps): Promise<void> {
  const label = deps.windowFor(request.project, request.path);
  if (label) {
    if (!deps.windowReady(label)) deps.complete(request.id, { error: "The document's window is still opening. Try the operation again in a moment." });
    else deps.forward(label, request);
    return;
  }
  deps.complete(request.id, await outcomeOf(request, deps));
}

async function outcomeOf(request: OperationRequest, deps: OperationDeps): Promise<Outcome> {
  const start = deps.now();
  const deadline = request.deadline ?? start + DEFAULT_DEADLINE_MS;
  const waitUntil = Math.min(start + WAIT_MS, deadline);
  let value: unknown;
  let pane: LivePane;
  for (;;) {
    const panes = deps.panes().filter((p) => p.scope === request.project && samePath(p.path, request.path));
    if (!panes.length) return { error: "This document is not open in the terminal's project. Open it with quillmark_open_file first." };
    pane = panes[0];
    if (!pane.provider.operations.some((o) => o.name === request.operation)) {
      return { error: `${pane.provider.name} does not offer the "${request.operation}" operation.` };
    }
    if (request.save && !pane.canSave()) return { error: "This document cannot be saved by Quillmark (read-only provider or no file on disk)." };
    if (request.save && panes.some((p) => p.dirty())) {
      return { error: "The document has unsaved changes in Quillmark; run without save or ask the user to save first." };
    }
    const view = pane.view();
    if (!view?.ready) {
      if (deps.now() >= waitUntil) return { error: "The document view is not ready." };
      await deps.sleep(RETRY_MS);
      continue;
    }
    try {
      value = await view.operation(request.operation, request.arguments ?? {});
    } catch (e) {
      return { error: errorText(e) };
    }
    break;
  }
  if (!request.save) return { result: { result: value, saved: false } };
  if (deps.now() > deadline) return { error: "The operation ran but time ran out before saving; nothing was saved." };
  if (!(await pane.confirmSave(request.operation, deadline))) return { error: "The user did not approve saving; the change is shown unsaved in Quillmark." };
  if (!(await pane.save())) return { error: "The operation ran, but saving failed; the change is shown unsaved in Quillmark." };
  return { result: { result: value, saved: true } };
}
