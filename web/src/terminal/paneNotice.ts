// A sentence shown over one terminal pane (by session id) until dismissed: what a pane action
// that failed could not do, where the user was looking.

const notices = new Map<string, string>();
const listeners = new Set<() => void>();
const tell = () => listeners.forEach((l) => l());

export const paneNotice = (sessionId: string) => notices.get(sessionId) ?? null;

export function showPaneNotice(sessionId: string, text: string): void {
  notices.set(sessionId, text);
  tell();
}

export function dismissPaneNotice(sessionId: string): void {
  if (notices.delete(sessionId)) tell();
}

export function onPaneNotice(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
