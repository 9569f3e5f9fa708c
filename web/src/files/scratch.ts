// The scratch tree shown while the active project has no folder: nodes and their texts kept in
// the page's local storage. Its files are placeholders that never write back.

import { readJson, writeItem, type BrowserStorage, browserStorage } from "../records/storage";
import { compareNodes, isWithin, nodeAt, withChildren, type TreeNode } from "./rules";

export const SCRATCH_TREE_KEY = "workspace-files";
export const SCRATCH_TEXTS_KEY = "file-contents";

export function readScratch(storage: BrowserStorage = browserStorage()): TreeNode[] {
  const value = readJson(SCRATCH_TREE_KEY, storage);
  return Array.isArray(value) ? (value as TreeNode[]) : [];
}

export function scratchTexts(storage: BrowserStorage = browserStorage()): Record<string, string> {
  const value = readJson(SCRATCH_TEXTS_KEY, storage);
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, string>) : {};
}

export function writeScratch(nodes: TreeNode[], texts?: Record<string, string>, storage: BrowserStorage = browserStorage()): void {
  writeItem(SCRATCH_TREE_KEY, JSON.stringify(nodes), storage);
  if (texts) writeItem(SCRATCH_TEXTS_KEY, JSON.stringify(texts), storage);
}

// A new scratch node in the folder at `dir` (the root for an empty path); a new file gets the
// empty text.
export function addScratchNode(nodes: TreeNode[], texts: Record<string, string>, dir: string[], name: string, type: TreeNode["type"]) {
  const node: TreeNode = { name, type, children: [], size: type === "file" ? "new" : "" };
  const next = withChildren(nodes, dir, (old) => (old.some((n) => n.name === name) ? old : [...old, node].sort(compareNodes)));
  return { nodes: next, texts: type === "file" ? { ...texts, [[...dir, name].join("/")]: "" } : texts };
}

// Moves a scratch node into a folder with its stored texts; null when the target is no folder or
// already holds that name, or the move would put a folder inside itself.
export function moveScratchNode(nodes: TreeNode[], texts: Record<string, string>, from: string[], toDir: string[]) {
  const node = nodeAt(nodes, from);
  const target = toDir.length ? nodeAt(nodes, toDir) : null;
  if (!node || (toDir.length && target?.type !== "folder")) return null;
  if (isWithin(toDir, from)) return null;
  const siblings = target ? target.children : nodes;
  if (siblings.some((n) => n.name === node.name)) return null;
  const parent = from.slice(0, -1);
  let next = withChildren(nodes, parent, (old) => old.filter((n) => n.name !== node.name));
  next = withChildren(next, toDir, (old) => [...old, node].sort(compareNodes));
  const oldPrefix = from.join("/");
  const newPrefix = [...toDir, node.name].join("/");
  const moved: Record<string, string> = {};
  for (const [key, text] of Object.entries(texts)) {
    const inside = key === oldPrefix || key.startsWith(oldPrefix + "/");
    moved[inside ? newPrefix + key.slice(oldPrefix.length) : key] = text;
  }
  return { nodes: next, texts: moved };
}
