// The application menu: sub-menus open on click, Enter, Space or ArrowRight and on hover after
// 180 ms; ArrowUp, ArrowDown, Home and End move, ArrowLeft or Escape go back, Tab closes; focus
// returns to the menu button.

import { useEffect, useRef, useState } from "preact/hooks";

import { keybindings } from "../keybindings/current";
import { hasEnabledHandler, onHandlersChanged, runAction } from "../keybindings/handlers";
import { displayShortcut } from "../keybindings/shortcut";
import { APP_MENU, type MenuEntry } from "./menuModel";

const HOVER_OPEN_MS = 180;

function focusItem(container: HTMLElement | null, pick: (items: HTMLElement[], at: number) => number): void {
  if (!container) return;
  const items = [...container.querySelectorAll<HTMLElement>(":scope > [role=menuitem]:not([disabled])")];
  if (!items.length) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  items[Math.max(0, Math.min(items.length - 1, pick(items, at)))]?.focus();
}

function moveKeys(ev: KeyboardEvent, container: HTMLElement | null): boolean {
  const moves: Record<string, (items: HTMLElement[], at: number) => number> = {
    ArrowDown: (items, at) => (at + 1) % items.length,
    ArrowUp: (items, at) => (at <= 0 ? items.length - 1 : at - 1),
    Home: () => 0,
    End: (items) => items.length - 1,
  };
  const move = moves[ev.key];
  if (!move) return false;
  ev.preventDefault();
  focusItem(container, move);
  return true;
}

export function AppMenu() {
  const [open, setOpen] = useState(false);
  const [sub, setSub] = useState<number | null>(null);
  const [, setTick] = useState(0);
  const button = useRef<HTMLButtonElement>(null);
  const top = useRef<HTMLDivElement>(null);
  const subRef = useRef<HTMLDivElement>(null);
  const hover = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Opened with the mouse: what had the keyboard then gets it back when the menu closes.
  const before = useRef<Element | null>(null);

  useEffect(() => {
    const redraw = () => setTick((t) => t + 1);
    const stops = [onHandlersChanged(redraw), keybindings.subscribe(redraw)];
    return () => stops.forEach((s) => s());
  }, []);

  const close = (refocus = true) => {
    setOpen(false);
    setSub(null);
    const back = before.current;
    before.current = null;
    if (!refocus) return;
    if (!back) button.current?.focus();
    else if (back instanceof HTMLElement && back.isConnected) back.focus();
    else (document.activeElement as HTMLElement | null)?.blur();
  };

  useEffect(() => {
    if (!open) return;
    const away = (ev: PointerEvent) => {
      const t = ev.target as Node;
      if (!top.current?.contains(t) && !button.current?.contains(t)) close(false);
    };
    window.addEventListener("pointerdown", away, true);
    requestAnimationFrame(() => focusItem(top.current, () => 0));
    return () => window.removeEventListener("pointerdown", away, true);
  }, [open]);

  useEffect(() => {
    if (sub !== null) requestAnimationFrame(() => focusItem(subRef.current, () => 0));
  }, [sub]);

  const run = (entry: MenuEntry) => {
    close();
    if ("action" in entry) runAction(entry.action);
    else if ("signal" in entry) window.dispatchEvent(new CustomEvent(entry.signal, { detail: entry.detail }));
  };

  const onTopKey = (ev: KeyboardEvent, index: number) => {
    if (ev.key === "Enter" || ev.key === " " || ev.key === "ArrowRight") {
      ev.preventDefault();
      setSub(index);
    } else if (ev.key === "Escape" || ev.key === "ArrowLeft") {
      ev.preventDefault();
      close();
    } else if (ev.key === "Tab") close();
    else moveKeys(ev, top.current);
  };

  const onSubKey = (ev: KeyboardEvent) => {
    if (ev.key === "Escape" || ev.key === "ArrowLeft") {
      ev.preventDefault();
      ev.stopPropagation();
      const back = sub;
      setSub(null);
      requestAnimationFrame(() => focusItem(top.current, () => back ?? 0));
    } else if (ev.key === "Tab") close();
    else moveKeys(ev, subRef.current);
  };

  return (
    <div class="app-menu">
      <button
        ref={button}
        type="button"
        class="title-button"
        title="Menu"
        aria-label="Menu"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={(ev) => {
          if (open) return close();
          // A click (not Enter or Space) opened it; the title bar kept the focus where it was.
          before.current = ev.detail > 0 ? document.activeElement : null;
          setOpen(true);
        }}
      >
        ☰
      </button>
      {open && (
        <div class="menu app-menu-list" role="menu" aria-label="Application menu" ref={top}>
          {APP_MENU.map((menu, index) => (
            <button
              type="button"
              role="menuitem"
              aria-haspopup="menu"
              aria-expanded={sub === index}
              class={sub === index ? "menu-open" : ""}
              onClick={() => setSub(index)}
              onKeyDown={(ev) => onTopKey(ev, index)}
              onPointerEnter={() => {
                if (hover.current) clearTimeout(hover.current);
                hover.current = setTimeout(() => setSub(index), HOVER_OPEN_MS);
              }}
              onPointerLeave={() => hover.current && clearTimeout(hover.current)}
            >
              {menu.label}
              <span class="menu-note">›</span>
            </button>
          ))}
          {sub !== null && (
            <div class="menu app-submenu" role="menu" aria-label={APP_MENU[sub].label} ref={subRef} onKeyDown={onSubKey} style={{ top: `${sub * 30}px` }}>
              {APP_MENU[sub].entries.map((entry) =>
                "separator" in entry ? (
                  <div class="menu-separator" role="separator" />
                ) : (
                  <button
                    type="button"
                    role="menuitem"
                    disabled={"action" in entry && !hasEnabledHandler(entry.action)}
                    onClick={() => run(entry)}
                  >
                    {entry.label}
                    {"action" in entry && <span class="menu-note">{displayShortcut(keybindings.shortcut(entry.action))}</span>}
                  </button>
                ),
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
