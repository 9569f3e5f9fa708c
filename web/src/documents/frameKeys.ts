// After a move that shows a document pane (a split change, a window's document moved back) the
// first key lands in its view. Only a user's gesture lets a frame of another origin take the focus,
// and the view is often not ready within the gesture that moved it (a pane that moved mounts anew and
// loads), so the request goes out once the view is ready, through the shell, whose deliveries
// count as the user's. A later request, or the user taking the keys elsewhere meanwhile, replaces it.

import { currentLabel, emitTo, listen } from "../native";

const EVENT = "document-keys";
// The pane that is to take the keys once its view is ready, and the one whose request is on its way.
let wanted: string | null = null;
let asked: string | null = null;
let listening: Promise<unknown> | null = null;
const views = new Map<string, () => void>();

// The user took the keys somewhere else meanwhile (a field, a dialog).
function keysHeldElsewhere(): boolean {
  const el = document.activeElement;
  if (!el || el === document.body || el.getAttribute("role") === "tab") return false;
  return el.matches("input, textarea, select, [contenteditable=true]") || !!el.closest("[aria-modal=true]");
}

function delivered(paneId: string): void {
  if (paneId !== asked) return;
  asked = null;
  if (!keysHeldElsewhere()) views.get(paneId)?.();
}

function ask(paneId: string): void {
  asked = paneId;
  listening ??= listen<string>(EVENT, (e) => delivered(e.payload)).catch((error) => {
    listening = null;
    throw error;
  });
  listening.then(() => emitTo(currentLabel(), EVENT, paneId)).catch((error) => console.warn("[documents] could not hand a pane the keys", error));
}

export function giveDocumentKeys(paneId: string): void {
  forgetDocumentKeys();
  if (views.has(paneId)) ask(paneId);
  else wanted = paneId;
}

export function forgetDocumentKeys(): void {
  wanted = null;
  asked = null;
}

// A pane's ready view: `focus` hands it the keys. Returns the unregister.
export function documentViewReady(paneId: string, focus: () => void): () => void {
  views.set(paneId, focus);
  if (wanted === paneId) {
    wanted = null;
    ask(paneId);
  }
  return () => {
    if (views.get(paneId) === focus) views.delete(paneId);
  };
}
