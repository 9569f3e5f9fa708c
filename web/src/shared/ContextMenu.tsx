// A floating menu at a point: closes on a click outside, Escape or after running an entry.

import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

import { useInsideWindow } from "./Menu";

export type MenuItem =
  | { label: string; run(): void; disabled?: boolean; danger?: boolean; note?: string }
  | { separator: true }
  | { custom: ComponentChildren };

export function ContextMenu({ at, items, onClose, label }: { at: { x: number; y: number }; items: MenuItem[]; onClose(): void; label?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (ev: PointerEvent) => ref.current && !ref.current.contains(ev.target as Node) && onClose();
    const escape = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape") return;
      ev.stopPropagation();
      onClose();
    };
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", escape, true);
    ref.current?.querySelector<HTMLElement>("[role=menuitem]:not([disabled])")?.focus();
    return () => {
      window.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", escape, true);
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
