// A floating menu at a point: closes on a click outside, Escape or after running an entry.

import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

import { escapeCloses, useInsideWindow } from "./Menu";

export type MenuItem =
  | { label: string; run(): void; disabled?: boolean; danger?: boolean; note?: string }
  | { separator: true }
  | { custom: ComponentChildren };

export function ContextMenu({ at, items, onClose, label }: { at: { x: number; y: number }; items: MenuItem[]; onClose(): void; label?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (ev: PointerEvent) => ref.current && !ref.current.contains(ev.target as Node) && onClose();
    const escape = escapeCloses(onClose);
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", escape, true);
    // The keyboard goes back where it was once the menu leaves, unless an entry put it elsewhere: a
    // dialog an entry opens then gives it back there too, not to the page body.
    const menu = ref.current;
    const before = document.activeElement;
    menu?.querySelector<HTMLElement>("[role=menuitem]:not([disabled])")?.focus();
    return () => {
      window.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", escape, true);
      const now = document.activeElement;
      const lost = !now || now === document.body || !!menu?.contains(now);
      if (lost && before instanceof HTMLElement && before !== document.body && before.isConnected) before.focus();
    };
  }, []);
  useInsideWindow(ref, at);
  return (
    <div class="menu menu-floating" role="menu" aria-label={label} ref={ref} style={{ left: `${at.x}px`, top: `${at.y}px` }}>
      {items.map((item) =>
        "separator" in item ? (
          <div class="menu-separator" role="separator" />
        ) : "custom" in item ? (
          item.custom
        ) : (
          <button
            type="button"
            role="menuitem"
            class={item.danger ? "menu-danger" : ""}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              item.run();
            }}
          >
            {item.label}
            {item.note && <span class="menu-note">{item.note}</span>}
          </button>
        ),
      )}
    </div>
  );
}
