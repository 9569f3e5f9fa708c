// The workspace tabs the git views open. The records are file tabs whose pseudo-extension picks
// the view; the content carries what the view needs to load itself after a restart.

import { announceOpen } from "../files/opening";
import { lastName } from "../files/rules";
import type { DiffKind } from "./gitRules";
import type { GitFileInfo } from "./gitStore";
import { diffHeader } from "./historyRow";

export interface GraphTabContent {
  root: string;
}

export interface CommitTabContent {
  root: string;
  hash: string;
  file?: string;
}

const diffTabPath = (root: string, file: string) => ["diff", root, file].join("/");

// The kind each diff tab was last opened with, by its path: a file can have a staged and an
// unstaged row, and its open tab keeps showing the side that was clicked.
const openedKinds = new Map<string, DiffKind>();

export const openedDiffKind = (tabPath: string): DiffKind | undefined => openedKinds.get(tabPath);

// One diff tab per repository and file: the same path in another repository is another diff.
export function openDiffTab(root: string, file: string, text: string, kind: DiffKind): void {
  const path = diffTabPath(root, file);
  openedKinds.set(path, kind);
  announceOpen({ title: "Δ " + lastName(file), path, extension: "diff", content: diffTabContent(text) });
}

export const diffTabContent = (text: string) => text || "(no diff)";

// The file a diff tab shows, relative to the repository `root`; null for another repository's tab.
export function diffTabFile(tabPath: string, root: string): string | null {
  const prefix = diffTabPath(root, "");
  return root && tabPath.startsWith(prefix) && tabPath.length > prefix.length ? tabPath.slice(prefix.length) : null;
}

// A working-tree diff as its tab shows it: headed by the file's last commit when it is known.
export const diffWithHeader = (text: string, info: GitFileInfo | undefined, now: number) => (info ? diffHeader(info, now) + text : text);

export function openGitGraphTab(root: string): void {
  const content: GraphTabContent = { root };
  announceOpen({ title: "Git Graph", path: ["git-graph", root].join("/"), extension: "git-graph", content: JSON.stringify(content) });
}

export function openCommitTab(root: string, hash: string, subject: string, file?: string): void {
  const content: CommitTabContent = file ? { root, hash, file } : { root, hash };
  const path = ["git", root, hash, ...(file ? [file] : [])].join("/");
  announceOpen({ title: `${hash.slice(0, 7)} — ${subject}`, path, extension: "git-commit", content: JSON.stringify(content) });
}

const parse = (text: string | undefined): Record<string, unknown> | null => {
  try {
    const value = JSON.parse(text ?? "");
    return value && typeof value === "object" ? value : null;
  } catch {
    return null;
  }
};

const filled = (value: unknown): value is string => typeof value === "string" && value.length > 0;

// A tab's content as the view needs it, or null when it names no repository (and commit).
export function graphTabContent(text: string | undefined): GraphTabContent | null {
  const c = parse(text);
  return c && filled(c.root) ? { root: c.root } : null;
}

export function commitTabContent(text: string | undefined): CommitTabContent | null {
  const c = parse(text);
  if (!c || !filled(c.root) || !filled(c.hash) || !/^[0-9a-f]{4,64}$/i.test(c.hash)) return null;
  return filled(c.file) ? { root: c.root, hash: c.hash, file: c.file } : { root: c.root, hash: c.hash };
}
