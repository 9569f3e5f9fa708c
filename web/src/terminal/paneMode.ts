// Which view an own-agent tab shows: the terminal ("tui", the default) or the chat. Kept in
// memory only, per tab, for every pane and menu of this window.

import { useEffect, useState } from "preact/hooks";

export type PaneMode = "tui" | "chat";

const modes = new Map<string, PaneMode>();
const listeners = new Set<() => void>();

export const paneMode = (tabId: string): PaneMode => modes.get(tabId) ?? "tui";

export function setPaneMode(tabId: string, mode: PaneMode): void {
  if (paneMode(tabId) === mode) return;
  if (mode === "tui") modes.delete(tabId);
  else modes.set(tabId, mode);
  for (const listener of [...listeners]) listener();
}

export function usePaneMode(tabId: string): PaneMode {
  const [mode, setMode] = useState(() => paneMode(tabId));
  useEffect(() => {
    const update = () => setMode(paneMode(tabId));
    listeners.add(update);
    update();
    return () => void listeners.delete(update);
  }, [tabId]);
  return mode;
}
