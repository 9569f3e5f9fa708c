// A dismissable error line; each area styles it through its own class.

export function Banner({ class: kind, text, onDismiss }: { class: string; text: string | null; onDismiss?: () => void }) {
  if (!text) return null;
  return (
    <div class={kind} role="alert">
      <span>{text}</span>
      {onDismiss && (
        <button type="button" aria-label="Dismiss" onClick={onDismiss}>
          ×
        </button>
      )}
    </div>
  );
}
