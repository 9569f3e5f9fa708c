// When an application pane sends its box to the native side again: every change at once, an
// unchanged box (left, top, width, height and visibility) at most once a second.

export const DOCK_INTERVAL_MS = 250;
export const UNCHANGED_RESEND_MS = 1000;
export const MIN_VISIBLE = 8;

export interface DockBox {
  x: number;
  y: number;
  width: number;
  height: number;
  visible: boolean;
}

export interface Sent {
  box: DockBox;
  at: number;
}

const same = (a: DockBox, b: DockBox) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.visible === b.visible;

export function shouldSend(last: Sent | null, box: DockBox, now: number): boolean {
  return !last || !same(last.box, box) || now - last.at >= UNCHANGED_RESEND_MS;
}

// Visible: laid out, larger than 8 × 8, the document shown, and no dialog, menu or list box open.
export function isVisible(rect: { width: number; height: number }, laidOut: boolean, documentVisible: boolean, overlayOpen: boolean): boolean {
  return laidOut && rect.width > MIN_VISIBLE && rect.height > MIN_VISIBLE && documentVisible && !overlayOpen;
}
