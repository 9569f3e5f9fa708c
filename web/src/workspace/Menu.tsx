// A floating menu at a point: it closes on a click outside it or on Escape, and an entry closes it
// before it acts.

import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

export interface MenuAt {
  x: number;
  y: number;
}

export function FloatingMenu({ at, onClose, label, children }: { at: MenuAt; onClose: () => void; label: string; children: ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (ev: PointerEvent) => {
      if (ref.current && !ref.current.contains(ev.target as Node)) onClose();
    };
    const escape = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape") return;
      ev.stopPropagation();
      onClose();
    };
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", escape, true);
    return () => {
      window.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", escape, true);
    };
  }, [onClose]);
  // Kept inside the window.
  const left = Math.max(4, Math.min(at.x, window.innerWidth - 240));
  const top = Math.max(4, Math.min(at.y, window.innerHeight - 40));
  return (
    <div class="menu menu-floating split-menu" role="menu" aria-label={label} ref={ref} style={{ left: `${left}px`, top: `${top}px` }}>
      {children}
    </div>
  );
}

export function MenuEntry(props: { label: string; onSelect: () => void; onClose: () => void; disabled?: boolean; danger?: boolean; note?: string }) {
  return (
    <button
      type="button"
      role="menuitem"
      class={props.danger ? "menu-danger" : ""}
      disabled={props.disabled}
      onClick={() => {
        props.onClose();
        props.onSelect();
      }}
    >
      {props.label}
      {props.note && <span class="menu-note">{props.note}</span>}
    </button>
  );
}

export const MenuSeparator = () => <div class="menu-separator" role="separator" />;
