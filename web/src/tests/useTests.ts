// The test stores of one session, followed by a component.

import { useEffect, useState } from "preact/hooks";

import type { BrowserAction, PageStream } from "./browserEvents";
import type { TestRun } from "./runs";
import { actionStore, pageStore, runStore } from "./stores";

function useKeyed<T>(store: { get(id: string): T | undefined; subscribe(id: string, l: () => void): () => void }, sessionId: string): T | undefined {
  const [value, setValue] = useState(() => store.get(sessionId));
  useEffect(() => {
    setValue(store.get(sessionId));
    return store.subscribe(sessionId, () => setValue(store.get(sessionId)));
  }, [store, sessionId]);
  return value;
}

export const useRun = (sessionId: string): TestRun | undefined => useKeyed(runStore, sessionId);
export const usePages = (sessionId: string): PageStream[] => useKeyed(pageStore, sessionId) ?? [];
export const useActions = (sessionId: string): BrowserAction[] => useKeyed(actionStore, sessionId) ?? [];

// Re-renders every `ms` while `on`.
export function useTick(on: boolean, ms = 1000): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [on, ms]);
  return now;
}

export function useShortWindow(): boolean {
  const [short, setShort] = useState(() => typeof window !== "undefined" && window.innerHeight <= 480);
  useEffect(() => {
    const on = () => setShort(window.innerHeight <= 480);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return short;
}
