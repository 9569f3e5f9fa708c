// The workspace tabs the git views open. The records are file tabs whose pseudo-extension picks
// the view; the content carries what the view needs to load itself after a restart.

import { announceOpen } from "../files/opening";
import { lastName } from "../files/rules";

export interface GraphTabContent {
  root: string;
}

export interface CommitTabContent {
  root: string;
  hash: string;
  file?: string;
}

// One diff tab per repository and file: the same path in another repository is another diff.
export function openDiffTab(root: string, file: string, text: string): void {
  announceOpen({ title: "Δ " + lastName(file), path: ["diff", root, file].join("/"), extension: "diff", content: text || "(no diff)" });
}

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
