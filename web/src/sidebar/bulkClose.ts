// "Close other terminals…" and "Close all terminals…": the active project's terminal tabs, after
// one confirmation, each closed without further questions.

import { confirmDialog } from "../app/confirm";
import type { WorkspaceStore } from "../workspace/store";
import { groupOf, isTerminal } from "../workspace/types";

export function bulkCloseText(count: number, projectName: string | null, others: boolean) {
  const noun = count === 1 ? "terminal" : "terminals";
  return {
    title: others ? "Close other terminals?" : "Close all terminals?",
    text: `Close ${count} ${noun} in ${projectName || "this project"}? Running processes and agents will be stopped, including detached terminals. Open files will stay open.`,
    button: `Close ${count} ${noun}`,
  };
}

export async function closeTerminals(store: WorkspaceStore, projectName: string | null, keepTabId: string | null): Promise<void> {
  const s = store.current;
  const tabs = s.tabs.filter((t) => isTerminal(t) && groupOf(t) === s.activeGroupId && t.id !== keepTabId);
  if (!tabs.length) return;
  const { title, text, button } = bulkCloseText(tabs.length, projectName, keepTabId !== null);
  if (!(await confirmDialog(title, text, button))) return;
  for (const tab of tabs) await store.closeTab(tab.id, true);
}
