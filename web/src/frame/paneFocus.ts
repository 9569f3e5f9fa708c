// After a move of panes the first key lands in the pane shown focused: its terminal, or its
// document's frame. A tab button keeps no claim on the keys then (it took them when pressed for a
// drag, and would hold them against the terminal).

import { isDocumentTab } from "../documents/DocumentTab";
import { focusDocumentPane } from "../documents/paneFocus";
import { focusTerminal } from "../terminal/live";
import type { WorkspaceStore } from "../workspace/store";
import { isTerminal } from "../records/workspace";

export function focusPane(store: WorkspaceStore, tabId: string | null): void {
  const tab = store.current.tabs.find((t) => t.id === tabId);
  if (!tab || tab.detached || tab.hidden) return;
  const held = document.activeElement;
  if (held instanceof HTMLElement && held.getAttribute("role") === "tab") held.blur();
  if (isTerminal(tab)) focusTerminal(tab.sessionId);
  else if (tab.kind === "file" && isDocumentTab(tab)) focusDocumentPane(tab.id);
}
