// A dialog that asks for one name; the button stays off while the name is blank.

import { useState } from "preact/hooks";

interface Props {
  title: string;
  label: string;
  button: string;
  initial?: string;
  onSubmit(name: string): void;
  onClose(): void;
}

export function NameDialog({ title, label, button, initial = "", onSubmit, onClose }: Props) {
  const [name, setName] = useState(initial);
  return (
    <div class="modal-backdrop" role="presentation" onKeyDown={(ev) => ev.key === "Escape" && onClose()}>
      <form
        class="modal"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        onSubmit={(ev) => {
          ev.preventDefault();
          if (name.trim()) onSubmit(name.trim());
          onClose();
        }}
      >
        <h2>{title}</h2>
        <label class="field">
          <span>{label}</span>
          <input value={name} autoFocus onInput={(ev) => setName(ev.currentTarget.value)} />
        </label>
        <div class="modal-actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" disabled={!name.trim()}>
            {button}
          </button>
        </div>
      </form>
    </div>
  );
}
