// The title bar's "Test views" button: it toggles auto-opening while no test view exists, and
// otherwise offers to show hidden views, hide open ones or keep them while turning auto-open off.

import { useEffect, useRef, useState } from "preact/hooks";

import type { WorkspaceStore } from "../workspace/store";
import type { WorkspaceState } from "../records/workspace";
import { autoOpen, onAutoOpen, setAutoOpen } from "./stores";

function useAutoOpen(): boolean {
  const [on, setOn] = useState(autoOpen);
  useEffect(() => onAutoOpen(() => setOn(autoOpen())), []);
  return on;
}

// The note above the two choices, both of which turn auto-opening off.
export const openNote = (open: number) => `${open === 1 ? "1 test view is open." : `${open} test views are open.`} New test runs will not open views.`;

export function TestViewsButton({ store, state }: { store: WorkspaceStore; state: WorkspaceState }) {
  const auto = useAutoOpen();
  const [menu, setMenu] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const tests = state.tabs.filter((t) => t.kind === "tests");
  const hidden = tests.filter((t) => t.hidden).length;
  const open = tests.length - hidden;
  useEffect(() => {
    if (!menu) return;
    const away = (ev: PointerEvent) => ref.current && !ref.current.contains(ev.target as Node) && setMenu(false);
    const escape = (ev: KeyboardEvent) => ev.key === "Escape" && setMenu(false);
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", escape, true);
    return () => {
      window.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", escape, true);
    };
  }, [menu]);
  const pick = (run: () => void) => () => {
    setMenu(false);
    run();
  };
  const tooltip = auto ? "Auto-open test views: on" : "Auto-open test views: off";
  return (
    <div class="title-popover-anchor" ref={ref}>
      <button
        type="button"
        class={`title-button ${auto ? "" : "title-button-off"}`}
        title={tooltip}
        aria-label="Test views"
        aria-pressed={tests.length ? undefined : auto}
        aria-expanded={tests.length ? menu : undefined}
        onClick={() => (tests.length ? setMenu(!menu) : setAutoOpen(!auto))}
      >
        ⚗
      </button>
      {menu && (
        <div class="menu test-views-menu" role="menu" aria-label="Test views">
          <div class="menu-heading">Test views</div>
          {hidden > 0 && (
            <button type="button" role="menuitem" onClick={pick(() => store.showTestTabs())}>
              Show hidden test views
            </button>
          )}
          {!auto && (
            <button type="button" role="menuitem" onClick={pick(() => setAutoOpen(true))}>
              Enable auto-opening test views
            </button>
          )}
          {open > 0 && <div class="menu-muted">{openNote(open)}</div>}
          {open > 0 && (
            <button
              type="button"
              role="menuitem"
              onClick={pick(() => {
                setAutoOpen(false);
                store.hideTestTabs();
              })}
            >
              Hide open test views
            </button>
          )}
          {open > 0 && (
            <button type="button" role="menuitem" onClick={pick(() => setAutoOpen(false))}>
              Keep showing open views
            </button>
          )}
        </div>
      )}
    </div>
  );
}
