// One confirmation dialog at a time: a second request while one is open is answered "no".

export interface ConfirmRequest {
  title: string;
  text: string;
  // the choices beside Cancel, in order
  buttons: string[];
  // the chosen button, or null for Cancel
  resolve: (choice: string | null) => void;
}

// The question before unsaved edits of a tab or document are thrown away (title, text, button).
export const DISCARD_QUESTION = ["Discard unsaved changes?", "Your edits to this document have not been saved.", "Discard"] as const;

let open: ConfirmRequest | null = null;
const listeners = new Set<(request: ConfirmRequest | null) => void>();

// A question with several answers beside Cancel: the chosen button's text, or null.
export function chooseDialog(title: string, text: string, buttons: string[]): Promise<string | null> {
  if (open || listeners.size === 0) return Promise.resolve(null);
  return new Promise<string | null>((resolve) => {
    open = {
      title,
      text,
      buttons,
      resolve: (choice) => {
        open = null;
        for (const l of [...listeners]) l(null);
        resolve(choice);
      },
    };
    for (const l of [...listeners]) l(open);
  });
}

export function confirmDialog(title: string, text: string, button: string): Promise<boolean> {
  return chooseDialog(title, text, [button]).then((choice) => choice === button);
}

// Answers the open question "no" (a newer question of the same asker, a deadline, a closed pane).
export function dismissConfirm(): void {
  open?.resolve(null);
}

export function onConfirmRequest(listener: (request: ConfirmRequest | null) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
