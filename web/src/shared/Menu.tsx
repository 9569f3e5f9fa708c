// A floating menu at a point: it closes on a click outside it or on Escape, and an entry closes it
// before it acts.

import type { ComponentChildren, RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";

import { placeMenu, type MenuPoint } from "./menuPlacement";

export type MenuAt = MenuPoint;

// Escape closes an open menu and goes nowhere else: cancelled, a terminal's emulator does not send
// it to the program by its key press, and no window-wide handler (the dock's) acts on it as well.
export function escapeCloses(close: () => void): (ev: KeyboardEvent) => void {
  return (ev) => {
    if (ev.key !== "Escape") return;
    ev.preventDefault();
    ev.stopPropagation();
    close();
  };
}

// The element last pressed: a menu's opener, whose tooltip must not cover the menu.
let pressed: { target: Element; at: number } | null = null;
const OPENER_PRESS_MS = 1000;
if (typeof window !== "undefined") {
  window.addEventListener("pointerdown", (ev) => ev.target instanceof Element && (pressed = { target: ev.target, at: Date.now() }), true);
}

// While a menu is open the tooltip of what opened it (a pressed element, else the focused one) is
// taken away, and given back when the menu closes. It goes in the menu's own render, before the
// menu is painted: a later effect on a busy machine would find the press too old and show both.
export function useOpenerTooltipHidden(): void {
  useLayoutEffect(() => {
    const opener = pressed && Date.now() - pressed.at < OPENER_PRESS_MS ? pressed.target : document.activeElement;
    const titled = opener?.closest("[title]");
    const title = titled?.getAttribute("title");
    if (!titled || title === null || title === undefined) return;
    titled.removeAttribute("title");
    return () => {
      if (!titled.hasAttribute("title")) titled.setAttribute("title", title);
    };
  }, []);
}

// A menu hung under a button: below it, or above it when the window has no room below.
export function menuBelow(el: Element): MenuAt {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.bottom + 2, above: r.top - 2 };
}

// A menu of its own class at a point, kept inside the window.
export function PlacedMenu({ at, class: extra, children }: { at: MenuAt; class: string; children: ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  useInsideWindow(ref, at);
  return (
    <div class={`menu ${extra}`} role="menu" ref={ref} style={{ left: `${at.x}px`, top: `${at.y}px` }}>
      {children}
    </div>
  );
}

// A floating menu is moved inside the window once its size is known, before it is painted.
export function useInsideWindow(ref: RefObject<HTMLElement>, at: MenuAt): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { left, top } = placeMenu(at, { width: el.offsetWidth, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
  });
  useOpenerTooltipHidden();
}

export function FloatingMenu({ at, onClose, label, children }: { at: MenuAt; onClose: () => void; label: string; children: ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (ev: PointerEvent) => {
      if (ref.current && !ref.current.contains(ev.target as Node)) onClose();
    };
    const escape = escapeCloses(onClose);
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", escape, true);
    return () => {
      window.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", escape, true);
    };
  }, [onClose]);
  useInsideWindow(ref, at);
  return (
    <div class="menu menu-floating split-menu" role="menu" aria-label={label} ref={ref} style={{ left: `${at.x}px`, top: `${at.y}px` }}>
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
