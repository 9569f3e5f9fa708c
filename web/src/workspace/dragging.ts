// Pointer drags of the workspace: a tab dragged from the tab bar (docking) and a pane moved by its
// grip. Both follow the pointer on the window (a release outside the window still arrives while the
// button is held) and start only past a threshold, so a plain click stays a click.

import { dropEdge, type Edge } from "./grid";

export const TAB_DRAG_THRESHOLD_PX = 20;
export const PANE_DRAG_THRESHOLD_PX = 6;

export interface TabDrag {
  tabId: string;
  title: string;
  x: number;
  y: number;
}

export const outsideWindow = (x: number, y: number) => x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight;

// The pane under a point and where on it a dragged tab would land.
export function paneUnder(x: number, y: number): { tabId: string; edge: Edge; rect: DOMRect } | null {
  const element = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-pane-tab]");
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  if (!rect.width || !rect.height) return null;
  return { tabId: element.dataset.paneTab!, edge: dropEdge((x - rect.left) / rect.width, (y - rect.top) / rect.height), rect };
}

export interface DragHandlers {
  threshold: number;
  onStart(x: number, y: number): void;
  onMove(x: number, y: number): void;
  onDrop(x: number, y: number): void;
  onCancel(): void;
}

// Follows one press; answers whether the press became a drag (to swallow the click that follows).
export function followPointer(down: PointerEvent, h: DragHandlers): { dragged: () => boolean } {
  let started = false;
  const move = (ev: PointerEvent) => {
    if (!started) {
      if (Math.hypot(ev.clientX - down.clientX, ev.clientY - down.clientY) <= h.threshold) return;
      started = true;
      h.onStart(ev.clientX, ev.clientY);
    }
    h.onMove(ev.clientX, ev.clientY);
  };
  const stop = () => {
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", up, true);
    window.removeEventListener("pointercancel", cancel, true);
    window.removeEventListener("blur", cancel);
  };
  const up = (ev: PointerEvent) => {
    stop();
    if (started) h.onDrop(ev.clientX, ev.clientY);
  };
  const cancel = () => {
    stop();
    if (started) h.onCancel();
  };
  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", up, true);
  window.addEventListener("pointercancel", cancel, true);
  window.addEventListener("blur", cancel);
  return { dragged: () => started };
}
