// Page windows: "main", detached terminal windows "detached-" + id, document windows
// "detached-doc-" + id. Every operation names its window; the calling window is the default.

import { listen, type UnlistenFn } from "./events";
import { invoke } from "./ipc";

export interface WindowOptions {
  url: string; // a page address such as "index.html?detached=…"
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  decorations?: boolean;
  transparent?: boolean;
  resizable?: boolean;
  visible?: boolean;
  focus?: boolean;
  center?: boolean;
}

export interface Size {
  width: number;
  height: number;
}
export interface Position {
  x: number;
  y: number;
}
export interface Monitor {
  name: string | null;
  size: Size;
  position: Position;
  workArea: { size: Size; position: Position };
  scaleFactor: number;
}

export const CLOSE_REQUESTED = "window-close-requested";

// The label of the window this page runs in, from its address (see the window kinds).
export function labelFromQuery(search: string): string {
  const query = new URLSearchParams(search);
  const detached = query.get("detached");
  if (detached) return `detached-${detached}`;
  const documentValue = query.get("document");
  if (documentValue) {
    try {
      const parsed = JSON.parse(documentValue) as { tabId?: unknown };
      if (typeof parsed.tabId === "string" && parsed.tabId) return `detached-doc-${parsed.tabId}`;
    } catch {
      // a broken payload: the window kind decides what to show
    }
  }
  return "main";
}

export function currentLabel(): string {
  return typeof location === "undefined" ? "main" : labelFromQuery(location.search);
}

const call = <T = void>(cmd: string, label?: string, extra: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${cmd}`, label ? { label, ...extra } : extra);

export const createWindow = (label: string, options: WindowOptions) =>
  invoke<void>("plugin:window|create", { options: { label, ...options } });
export const allWindows = () => invoke<string[]>("plugin:window|get_all_windows");
export const closeWindow = (label?: string) => call("close", label);
export const destroyWindow = (label?: string) => call("destroy", label);
export const focusWindow = (label?: string) => call("set_focus", label);
export const minimizeWindow = (label?: string) => call("minimize", label);
export const toggleMaximize = (label?: string) => call("toggle_maximize", label);
export const startDragging = (label?: string) => call("start_dragging", label);
export const setTitle = (value: string, label?: string) => call("set_title", label, { value });
export const innerSize = (label?: string) => call<Size>("inner_size", label);
export const outerSize = (label?: string) => call<Size>("outer_size", label);
export const isMaximized = (label?: string) => call<boolean>("is_maximized", label);
export const isMinimized = (label?: string) => call<boolean>("is_minimized", label);
export const currentMonitor = (label?: string) => call<Monitor | null>("current_monitor", label);
// This window's own Paste into its focused element: a trusted paste event with the system
// clipboard, as a paste key gives. The page's clipboard reader sees only the page's own copies.
export const pasteInWindow = () => invoke<void>("window_paste");

// Window effects behind a translucent page (acrylic, mica and the like); null clears them.
export interface WindowEffects {
  effects: string[];
  color?: [number, number, number, number];
}
export const setEffects = (value: WindowEffects | null, label?: string) => call("set_effects", label, { value });

// The screen area free for windows on the monitor that shows this window.
export async function availableScreenSize(label?: string): Promise<Size | null> {
  const monitor = await currentMonitor(label);
  return monitor ? monitor.workArea.size : null;
}

// The close request of this window: while a handler is registered the shell leaves closing to the
// page, which finishes it with destroyWindow().
export function onCloseRequested(handler: () => void): Promise<UnlistenFn> {
  return listen(CLOSE_REQUESTED, () => handler());
}
