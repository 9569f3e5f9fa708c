// Where the project search (an area of its own) plugs into the Files view: its panel, shown in
// search mode, the search root that follows the tree's folder, and Find in Folder…. Until it
// registers, the Files view offers no search.

import type { ComponentType } from "preact";

export interface ProjectSearchHooks {
  // shown in place of the tree while search mode is on; `onLeave` ends search mode (Escape)
  Panel: ComponentType<{ onLeave(): void }>;
  setRoot(root: string): void;
  // opens search with the include pattern set (an escaped folder path)
  findInFolder(includePattern: string): void;
}

let hooks: ProjectSearchHooks | null = null;
const listeners = new Set<() => void>();

export const projectSearch = () => hooks;

export function registerProjectSearch(next: ProjectSearchHooks): () => void {
  hooks = next;
  listeners.forEach((l) => l());
  return () => {
    if (hooks === next) hooks = null;
    listeners.forEach((l) => l());
  };
}

export function onProjectSearch(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
