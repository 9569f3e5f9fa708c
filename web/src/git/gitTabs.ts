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

export function openDiffTab(file: string, text: string): void {
  announceOpen({ title: "Δ " + lastName(file), path: file, extension: "diff", content: text || "(no diff)" });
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
