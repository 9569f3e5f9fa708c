// The keyboard for a document pane after a move (back from its window, into or out of a split):
// the pane shown focused takes the first key. A frame still loading takes it once ready, unless the
// user is typing into a field by then; one request at a time, the latest wins.

let wanted: string | null = null;
const views = new Map<string, () => boolean>();

const typingInField = () => !!document.activeElement?.matches("input, textarea, select, [contenteditable=true]");

function take(paneId: string): void {
  if (wanted !== paneId) return;
  const focus = views.get(paneId);
  if (!focus) return;
  if (typingInField() || focus()) wanted = null;
}

export function focusDocumentPane(paneId: string): void {
  wanted = paneId;
  // After the render the caller's change queued, and once more after a render that came later.
  queueMicrotask(() => take(paneId));
  setTimeout(() => take(paneId), 0);
}

// A ready view of a pane: `focus` gives it the keyboard and answers whether it could.
export function offerFocus(paneId: string, focus: () => boolean): () => void {
  views.set(paneId, focus);
  take(paneId);
  return () => {
    if (views.get(paneId) === focus) views.delete(paneId);
  };
}
