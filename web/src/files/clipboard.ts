// The tree's clipboard (one page-wide slot) and pasting into a folder.

import { freeCopyName, joinPath, lastName, parentPath } from "./rules";

export interface TreeClipboard {
  paths: string[];
  cut: boolean;
}

let slot: TreeClipboard | null = null;

export const clipboard = () => slot;
export function setClipboard(next: TreeClipboard | null): void {
  slot = next;
}

export interface PasteOps {
  exists(path: string): Promise<boolean>;
  rename(from: string, to: string): Promise<void>;
  copy(from: string, to: string): Promise<void>;
}

// Pastes the clipboard into `target`; answers the folders things were moved out of. After Cut an
// entry already in the target folder is skipped (the parent is compared exactly, so a folder that
// differs only in case still gets the move); after Copy a taken name gets a free copy name.
export async function pasteInto(target: string, clip: TreeClipboard, ops: PasteOps): Promise<string[]> {
  const leftFolders: string[] = [];
  for (const path of clip.paths) {
    const name = lastName(path);
    if (clip.cut) {
      if (parentPath(path) === target) continue;
      await ops.rename(path, joinPath(target, name));
      leftFolders.push(parentPath(path));
    } else {
      const taken = await ops.exists(joinPath(target, name));
      await ops.copy(path, joinPath(target, taken ? await freeCopyName(target, name, ops.exists) : name));
    }
  }
  return leftFolders;
}
