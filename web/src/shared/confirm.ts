// One confirmation dialog at a time: a second request while one is open is answered "no".

export interface ConfirmRequest {
  title: string;
  text: string;
  button: string;
  resolve: (ok: boolean) => void;
}

// The question before unsaved edits of a tab or document are thrown away (title, text, button).
export const DISCARD_QUESTION = ["Discard unsaved changes?", "Your edits to this document have not been saved.", "Discard"] as const;

let open: ConfirmRequest | null = null;
const listeners = new Set<(request: ConfirmRequest | null) => void>();

export function confirmDialog(title: string, text: string, button: string): Promise<boolean> {
  if (open || listeners.size === 0) return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    open = {
      title,
      text,
      button,
      resolve: (ok) => {
        open = null;
        for (const l of [...listeners]) l(null);
        resolve(ok);
      },
    };
    for (const l of [...listeners]) l(open);
  });
}

// Answers the open question "no" (a newer question of the same asker, a deadline, a closed pane).
export function dismissConfirm(): void {
  open?.resolve(false);
}

export function onConfirmRequest(listener: (request: ConfirmRequest | null) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
