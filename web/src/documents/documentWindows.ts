// Document windows: a file tab's document pane in a window of its own, labelled "detached-doc-" +
// the tab id (letters, digits, "_" and "-" only). The main window keeps the tab, marked detached,
// follows the window's dirty reports and takes the tab back on reattach.

import { allWindows, availableScreenSize, createWindow, focusWindow, listen, type Size } from "../native";
import type { WorkspaceStore } from "../workspace/store";
import { groupOf, type Tab } from "../records/workspace";
import { samePath } from "./choice";
import { giveDocumentKeys } from "./frameKeys";

export const documentWindowLabel = (tabId: string) => `detached-doc-${tabId.replace(/[^A-Za-z0-9_-]/g, "")}`;

export function documentWindowSize(screen: Size | null): Size {
  return {
    width: Math.min(1100, screen ? screen.width - 80 : 1100),
    height: Math.min(900, screen ? screen.height - 80 : 900),
  };
}

export interface DocumentWindowPayload {
  tabId: string;
  title: string;
  extension: string;
  path: string;
  scope: string;
  providerId?: string;
  ticket?: string;
}

// Labels of document windows that reported ready, with the tab each shows.
const readyWindows = new Map<string, string>();
export const documentWindowReady = (label: string) => readyWindows.has(label);

export async function openDocumentWindow(store: WorkspaceStore, tab: Tab): Promise<void> {
  const path = tab.fullPath;
  if (!path || tab.detached || tab.isDirty) return;
  const twice = store.current.tabs.some((t) => t.id !== tab.id && t.kind === "file" && t.groupId === tab.groupId && t.fullPath && samePath(t.fullPath, path));
  if (twice) return;
  const label = documentWindowLabel(tab.id);
  if ((await allWindows().catch(() => [] as string[])).includes(label)) {
    await focusWindow(label).catch(() => undefined);
    return;
  }
  const payload: DocumentWindowPayload = { tabId: tab.id, title: tab.title, extension: tab.extension ?? "", path, scope: tab.groupId ?? "" };
  if (tab.document?.providerId) payload.providerId = tab.document.providerId;
  if (tab.documentTicket) payload.ticket = tab.documentTicket;
  const screen = await availableScreenSize().catch(() => null);
  try {
    await createWindow(label, {
      url: `index.html?document=${encodeURIComponent(JSON.stringify(payload))}`,
      title: tab.title,
      ...documentWindowSize(screen),
      resizable: true,
    });
  } catch (error) {
    console.warn("[documents] could not open a document window", error);
    return;
  }
  store.updateDocumentTab(tab.id, { detached: true, detachedWindowLabel: label });
}

// The main window's side of the four window events.
export function followDocumentWindows(store: WorkspaceStore): void {
  void listen<{ tabId: string; label: string }>("document-window-ready", (e) => readyWindows.set(e.payload.label, e.payload.tabId));
  void listen<{ tabId: string; dirty: boolean }>("document-window-dirty", (e) => store.updateDocumentTab(e.payload.tabId, { isDirty: !!e.payload.dirty }));
  void listen<{ tabId: string; providerId?: string }>("document-window-reattach", (e) => {
    const { tabId, providerId } = e.payload;
    readyWindows.delete(documentWindowLabel(tabId));
    const tab = store.current.tabs.find((t) => t.id === tabId);
    const document = providerId ? { ...tab?.document, providerId } : tab?.document;
    store.updateDocumentTab(tabId, { detached: false, detachedWindowLabel: undefined, isDirty: false, document });
    // The document shows again here, in this window raised.
    if (!tab || groupOf(tab) !== store.current.activeGroupId) return;
    store.setActiveTab(tabId);
    giveDocumentKeys(tabId);
    void focusWindow().catch(() => undefined);
  });
}

// The document window of a project showing a path, if any.
export function documentWindowFor(store: WorkspaceStore, scope: string, path: string): string | null {
  const tab = store.current.tabs.find((t) => t.detached && t.detachedWindowLabel?.startsWith("detached-doc-") && t.groupId === scope && t.fullPath && samePath(t.fullPath, path));
  return tab?.detachedWindowLabel ?? null;
}
