// What a Git Graph row shows of its refs, and which rows a search matches.

import type { GitCommit } from "../gitStore";

export interface RefChip {
  text: string;
  // tags and remote names stay neutral; branches and HEAD take the row's lane colour
  neutral: boolean;
}

export const shownRefs = (refs: readonly string[]) => refs.filter((r) => r !== "grafted");

export function refChip(ref: string): RefChip {
  if (ref.startsWith("tag: ")) return { text: ref.slice(5), neutral: true };
  return { text: ref, neutral: ref.includes("/") && !ref.startsWith("HEAD") };
}

export const isHead = (refs: readonly string[]) => refs.some((r) => r.startsWith("HEAD"));

export function matchesQuery(commit: GitCommit, query: string): boolean {
  const q = query.toLowerCase();
  const has = (text: string) => text.toLowerCase().includes(q);
  return has(commit.subject) || has(commit.author) || has(commit.hash) || commit.refs.some(has);
}

// The match to select after `selected`, going forward or back and wrapping; -1 without matches.
export function stepMatch(matches: readonly number[], selected: number, back: boolean): number {
  if (matches.length === 0) return -1;
  if (back) {
    for (let i = matches.length - 1; i >= 0; i--) if (matches[i] < selected) return matches[i];
    return matches[matches.length - 1];
  }
  for (const m of matches) if (m > selected) return m;
  return matches[0];
}
