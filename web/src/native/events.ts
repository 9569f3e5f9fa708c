// Native events. The shell delivers batches into the page's main frame by calling
// window.__QM_EVENTS__([[name, payload], ...]) and only for events this window listens to, so the
// first handler of a name registers it natively and the last one to go unregisters it.

import { invoke } from "./ipc";

export interface NativeEvent<T> {
  event: string;
  payload: T;
}
export type EventHandler<T> = (event: NativeEvent<T>) => void;
export type UnlistenFn = () => void;

const handlers = new Map<string, Set<EventHandler<unknown>>>();

export function deliver(batch: ReadonlyArray<readonly [string, unknown]>): void {
  for (const [event, payload] of batch) {
    const set = handlers.get(event);
    if (!set) continue;
    for (const handler of [...set]) {
      try {
        handler({ event, payload });
      } catch (error) {
        // One failing handler must not starve the others; the crash capture sees it.
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  }
}

declare global {
  interface Window {
    __QM_EVENTS__?: typeof deliver;
  }
}
if (typeof window !== "undefined") window.__QM_EVENTS__ = deliver;

export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let set = handlers.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler as EventHandler<unknown>);
  if (first) {
    try {
      await invoke("plugin:event|listen", { event });
    } catch (error) {
      set.delete(handler as EventHandler<unknown>);
      if (set.size === 0) handlers.delete(event);
      throw error;
    }
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    const current = handlers.get(event);
    if (!current) return;
    current.delete(handler as EventHandler<unknown>);
    if (current.size === 0) {
      handlers.delete(event);
      void invoke("plugin:event|unlisten", { event }).catch(() => undefined);
    }
  };
}

export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const stop = await listen<T>(event, (e) => {
    stop();
    handler(e);
  });
  return stop;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
