// After a move of terminals (a reattach, a split change) the first key lands in the pane shown
// focused. A tab button keeps no claim on the keys then (it took them when pressed for a drag, and
// would hold them against the terminal).

import { focusTerminal } from "../terminal/live";
import type { WorkspaceStore } from "../workspace/store";
import { isTerminal } from "../records/workspace";

export function focusPane(store: WorkspaceStore, tabId: string | null): void {
  const tab = store.current.tabs.find((t) => t.id === tabId);
  if (!tab || tab.detached || tab.hidden || !isTerminal(tab)) return;
  const held = document.activeElement;
  if (held instanceof HTMLElement && held.getAttribute("role") === "tab") held.blur();
  focusTerminal(tab.sessionId);
}
