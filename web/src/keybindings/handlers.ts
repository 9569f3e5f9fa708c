// Keyboard handlers of a window: each registers action ids with functions and an enabled test.
// One listener in the capture and one in the bubble phase ask the matcher; a match prevents the
// default and stops other handlers. The menus use `runAction` and `hasEnabledHandler`.

import { ACTIONS, actionById } from "./actions";
import { matches, type KeyScene } from "./matcher";
import type { Keybindings } from "./registry";

export interface ActionHandler {
  run(): void;
  enabled?(): boolean;
}

const handlerSets = new Set<Record<string, ActionHandler>>();
const enabledListeners = new Set<() => void>();

export function registerHandlers(handlers: Record<string, ActionHandler>): () => void {
  handlerSets.add(handlers);
  tellEnabled();
  return () => {
    handlerSets.delete(handlers);
    tellEnabled();
  };
}

// Menus follow which actions can run.
export function onHandlersChanged(listener: () => void): () => void {
  enabledListeners.add(listener);
  return () => enabledListeners.delete(listener);
}
const tellEnabled = () => {
  for (const l of [...enabledListeners]) l();
};

function enabledHandler(id: string): ActionHandler | null {
  for (const set of [...handlerSets].reverse()) {
    const h = set[id];
    if (h && (h.enabled?.() ?? true)) return h;
  }
  return null;
}

export const hasEnabledHandler = (id: string) => enabledHandler(id) !== null;

export function runAction(id: string): boolean {
  const handler = enabledHandler(id);
  handler?.run();
  return !!handler;
}

// While set, no action matches (a modal dialog, a menu or the recording field is open).
let blockers = 0;
export function blockKeybindings(): () => void {
  blockers++;
  let done = false;
  return () => {
    if (!done) blockers--;
    done = true;
  };
}

function sceneOf(e: KeyboardEvent, capture: boolean): KeyScene {
  const target = e.target instanceof Element ? e.target : null;
  const inTerminal = !!target?.closest(".xterm");
  const inEditor = !!target?.closest(".cm-editor");
  const inTextField =
    !inTerminal &&
    (target instanceof HTMLInputElement ||
      target instanceof HTMLTextAreaElement ||
      target instanceof HTMLSelectElement ||
      (target instanceof HTMLElement && target.isContentEditable));
  const modal = !!document.querySelector("[aria-modal=true], [role=menu]");
  return { handled: e.defaultPrevented, repeat: e.repeat, blocked: blockers > 0 || modal, capture, inTerminal, inEditor, inTextField };
}

export function installKeybindings(registry: Keybindings): void {
  const listen = (capture: boolean) => (e: KeyboardEvent) => {
    const scene = sceneOf(e, capture);
    for (const action of ACTIONS) {
      if (!matches(action, registry.shortcut(action.id), e, scene)) continue;
      const handler = enabledHandler(action.id);
      if (!handler) continue;
      e.preventDefault();
      e.stopImmediatePropagation();
      handler.run();
      return;
    }
  };
  window.addEventListener("keydown", listen(true), true);
  window.addEventListener("keydown", listen(false), false);
  window.addEventListener("storage", (e) => {
    if (e.key === null || e.key === "app-keybindings") registry.reload();
  });
}

export const actionLabel = (id: string) => actionById(id)?.label ?? id;
