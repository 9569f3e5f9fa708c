// A settings page's confirmation: its title, texts, "Cancel" (which has the focus, as it loses
// nothing) and the confirming button; Escape cancels it alone, not the Settings dialog behind. A
// failure of the confirmed action stays inside it, and it cannot be dismissed while that runs.

import type { ComponentChildren } from "preact";

import { onEscape } from "../shared/dialogFocus";
import "./dialogs.css";

interface ConfirmProps {
  title: string;
  confirm: string;
  busy?: boolean;
  error?: string | null;
  children: ComponentChildren;
  onCancel(): void;
  onConfirm(): void;
}

export function Confirm({ title, confirm, busy, error, children, onCancel, onConfirm }: ConfirmProps) {
  return (
    <div class="modal-backdrop" role="presentation" onClick={(e) => e.target === e.currentTarget && !busy && onCancel()}>
      <div class="modal settings-confirm" role="dialog" aria-modal="true" aria-label={title} onKeyDown={onEscape(() => !busy && onCancel())}>
        <h2>{title}</h2>
        {children}
        {error && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
        <div class="modal-actions">
          <button type="button" disabled={busy} autoFocus onClick={onCancel}>
            Cancel
          </button>
          <button type="button" class="primary" disabled={busy} onClick={onConfirm}>
            {confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
