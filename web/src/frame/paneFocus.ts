// After a move of panes (a reattach, a split change) the first key lands in the pane shown
// focused: a terminal, or a document's view once it is ready. A tab button keeps no claim on the
// keys then (it took them when pressed for a drag, and would hold them against the pane).

import { isDocumentTab } from "../documents/DocumentTab";
import { forgetDocumentKeys, giveDocumentKeys } from "../documents/frameKeys";
import { focusTerminal } from "../terminal/live";
import type { WorkspaceStore } from "../workspace/store";
import { isTerminal } from "../records/workspace";

export function focusPane(store: WorkspaceStore, tabId: string | null): void {
  forgetDocumentKeys();
  const tab = store.current.tabs.find((t) => t.id === tabId);
  if (!tab || tab.detached || tab.hidden) return;
  const terminal = isTerminal(tab);
  if (!terminal && !isDocumentTab(tab)) return;
  const held = document.activeElement;
  if (held instanceof HTMLElement && held.getAttribute("role") === "tab") held.blur();
  if (terminal) focusTerminal(tab.sessionId);
  else giveDocumentKeys(tab.id);
}
