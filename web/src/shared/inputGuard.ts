// The global input guard: no browser context menu outside editable places, and no reload or print
// shortcuts outside terminals (they would discard the page).

const TEXT_INPUTS = new Set(["", "text", "search", "url", "email", "password", "tel", "number"]);

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLTextAreaElement) return !target.classList.contains("xterm-helper-textarea");
  if (target instanceof HTMLInputElement) return TEXT_INPUTS.has(target.type ?? "");
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return !!target.closest(".cm-content");
}

const insideTerminal = (target: EventTarget | null) => target instanceof Element && !!target.closest(".xterm");

export function installInputGuard(): void {
  window.addEventListener(
    "contextmenu",
    (e) => {
      if (!editable(e.target)) e.preventDefault();
    },
    true,
  );
  window.addEventListener(
    "keydown",
    (e) => {
      const key = e.key.toLowerCase();
      const primary = e.ctrlKey || e.metaKey;
      if ((e.key === "F5" || (primary && (key === "r" || key === "p"))) && !insideTerminal(e.target)) e.preventDefault();
    },
    true,
  );
}
