// Where the keyboard goes when a dialog or an in-place field appears: to its element marked
// autofocus, else, in a dialog, to its first text field. The autofocus attribute alone is honoured
// only once per page, so every later dialog opened with the focus left behind and typed text was
// lost; this watch makes the attribute work every time.

const DIALOG = "[role=dialog], [role=alertdialog], [aria-modal=true]";
const TEXT_FIELD = [
  "input:not([type=hidden]):not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit]):not([type=range]):not([type=color]):not([disabled])",
  "textarea:not([disabled])",
].join(", ");

function focusTarget(added: Element): HTMLElement | null {
  const marked = added.matches("[autofocus]") ? added : added.querySelector("[autofocus]");
  if (marked instanceof HTMLElement) return marked;
  const dialog = added.matches(DIALOG) ? added : added.querySelector(DIALOG);
  return dialog?.querySelector<HTMLElement>(TEXT_FIELD) ?? null;
}

export function installDialogFocus(root: HTMLElement = document.body): () => void {
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (!(node instanceof Element)) continue;
        const target = focusTarget(node);
        // A dialog that already placed the focus itself keeps it.
        if (!target || node.contains(document.activeElement)) continue;
        target.focus();
      }
    }
  });
  observer.observe(root, { childList: true, subtree: true });
  return () => observer.disconnect();
}
