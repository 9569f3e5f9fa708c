// Where the keyboard goes when a dialog or an in-place field appears, and while a modal dialog is
// open. A new element marked autofocus takes the focus, else a dialog's first text field, else its
// first control; a mark still disabled when it appears takes the focus once it is enabled (a dialog
// queued behind a busy one). The autofocus attribute alone is honoured only once per page, so
// every later dialog opened with the focus left behind and typed text was lost; this watch makes
// it work every time.
//
// The topmost modal dialog (the last in the document: a confirmation inside Settings, or one shown
// after it) holds the keyboard: Tab and Shift+Tab wrap inside it, focus that lands behind it comes
// back, and Escape pressed while nothing inside it has the focus is handed to it, so it reaches
// the dialog's own handler before any window-wide one. When it leaves, the focus returns to what
// had it before.

const DIALOG = "[role=dialog], [role=alertdialog], [aria-modal=true]";
const MODAL = "[aria-modal=true]";
const TEXT_FIELD = [
  "input:not([type=hidden]):not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit]):not([type=range]):not([type=color]):not([disabled])",
  "textarea:not([disabled])",
].join(", ");
const CONTROL = "a[href], button, input:not([type=hidden]), select, textarea, iframe, [tabindex], [contenteditable=true]";

export function topModal(): HTMLElement | null {
  const all = document.querySelectorAll<HTMLElement>(MODAL);
  return all.length ? all[all.length - 1] : null;
}

// The controls Tab reaches inside `dialog`, in order.
function controls(dialog: Element): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(CONTROL)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && !el.closest("[hidden], [inert]") && el.getClientRects().length > 0,
  );
}

// Its autofocus mark, else its first text field, else, in a modal dialog, its first control: a
// popover that is not modal (a panel opened on hover) takes the focus only for a text field.
function firstTarget(dialog: Element): HTMLElement | null {
  const marked = dialog.querySelector<HTMLElement>("[autofocus]");
  const field = marked ?? dialog.querySelector<HTMLElement>(TEXT_FIELD);
  return field ?? (dialog.matches(MODAL) ? (controls(dialog)[0] ?? null) : null);
}

function focusTarget(added: Element): HTMLElement | null {
  const marked = added.matches("[autofocus]") ? added : added.querySelector("[autofocus]");
  if (marked instanceof HTMLElement) return marked;
  const dialog = added.matches(DIALOG) ? added : added.querySelector(DIALOG);
  return dialog ? firstTarget(dialog) : null;
}

// Lets an Escape handler of a dialog answer for it alone: window-wide handlers (the Settings
// dialog's) do not see the key.
export function onEscape(close: () => void): (ev: KeyboardEvent) => void {
  return (ev) => {
    if (ev.key !== "Escape") return;
    ev.preventDefault();
    ev.stopPropagation();
    close();
  };
}

const inside = (outer: Element | null, el: Element | null) => !!outer && !!el && outer.contains(el);

export function installDialogFocus(root: HTMLElement = document.body): () => void {
  // What had the focus when each modal appeared.
  const returnTo = new WeakMap<Element, HTMLElement>();
  // A mark that was disabled when it appeared.
  let waiting: HTMLElement | null = null;

  const place = (target: HTMLElement) => {
    target.focus();
    waiting = document.activeElement === target ? null : target;
  };

  const added = (node: Element) => {
    for (const modal of node.matches(MODAL) ? [node] : node.querySelectorAll(MODAL)) {
      const before = document.activeElement;
      if (before instanceof HTMLElement && before !== document.body && !modal.contains(before)) returnTo.set(modal, before);
    }
    const target = focusTarget(node);
    // A dialog that already placed the focus itself keeps it.
    if (target && !node.contains(document.activeElement)) place(target);
  };

  const removed = (node: Element) => {
    const gone = node.matches(MODAL) ? [node] : [...node.querySelectorAll(MODAL)];
    const active = document.activeElement;
    if (!gone.length || (active && active !== document.body && active.isConnected)) return;
    const top = topModal();
    const back = gone.map((m) => returnTo.get(m)).find((el) => el?.isConnected && (!top || top.contains(el)));
    const target = back ?? (top ? firstTarget(top) : null);
    if (target) place(target);
  };

  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") {
        const el = record.target;
        if (el === waiting && !waiting.hasAttribute("disabled")) {
          const top = topModal();
          const dialog = waiting.closest(DIALOG);
          if (waiting.isConnected && (!top || top.contains(waiting)) && !inside(dialog, document.activeElement)) place(waiting);
          else waiting = null;
        }
        continue;
      }
      for (const node of record.removedNodes) if (node instanceof Element) removed(node);
      for (const node of record.addedNodes) if (node instanceof Element) added(node);
    }
  });
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled"] });

  const onFocusIn = (ev: FocusEvent) => {
    const top = topModal();
    if (!top || !(ev.target instanceof Element) || top.contains(ev.target)) return;
    const target = firstTarget(top);
    if (target) place(target);
  };

  const onKeyDown = (ev: KeyboardEvent) => {
    const top = topModal();
    if (!top) return;
    const active = document.activeElement;
    if (ev.key === "Escape" && !top.contains(ev.target as Node | null)) {
      ev.preventDefault();
      ev.stopImmediatePropagation();
      top.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true, cancelable: true }));
      return;
    }
    if (ev.key !== "Tab" || ev.ctrlKey || ev.altKey || ev.metaKey) return;
    const items = controls(top);
    const at = inside(top, active) ? items.indexOf(active as HTMLElement) : -1;
    const leaving = at < 0 ? !inside(top, active) : ev.shiftKey ? at === 0 : at === items.length - 1;
    if (!leaving) return;
    ev.preventDefault();
    const next = ev.shiftKey ? items[items.length - 1] : items[0];
    if (next) next.focus();
  };

  window.addEventListener("focusin", onFocusIn, true);
  window.addEventListener("keydown", onKeyDown, true);
  return () => {
    observer.disconnect();
    window.removeEventListener("focusin", onFocusIn, true);
    window.removeEventListener("keydown", onKeyDown, true);
  };
}
