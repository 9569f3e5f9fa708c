// An open diff tab follows its file: whenever the git state is refreshed (the panel's poll, a
// focus of the window, a git action such as Discard) and when the tab comes on screen, the diff is
// asked again, so the tab never shows a hunk that is no longer true.

import { useEffect, useRef, useState } from "preact/hooks";

import { gitStore } from "../git";
import { currentDiffKind } from "../gitRules";
import type { GitState } from "../gitStore";
import { diffTabContent, diffTabFile, diffWithHeader, openedDiffKind } from "../gitTabs";

const nowSeconds = () => Date.now() / 1000;

// The text the tab shows: its stored content until a newer diff of its file has been read.
export function useCurrentDiff(tabPath: string | undefined, content: string | undefined): string | undefined {
  const [fresh, setFresh] = useState<string | null>(null);
  const asked = useRef(0);

  // A new content (the file clicked again) is the newest; a read still under way is dropped.
  useEffect(() => {
    asked.current++;
    setFresh(null);
  }, [content]);

  useEffect(() => {
    if (!tabPath) return;
    let seen: GitState | null = null;
    const follow = (state: GitState) => {
      if (state.loading || !state.repo || state.statusFailed) return;
      if (seen && seen.files === state.files && seen.details === state.details && seen.root === state.root) return;
      seen = state;
      const root = state.repoRoot ?? state.root ?? "";
      const file = diffTabFile(tabPath, root);
      if (!file) return;
      const ticket = ++asked.current;
      const kind = currentDiffKind(state.files, file, openedDiffKind(tabPath));
      const read = kind ? gitStore.call<string>("git_diff", { path: file, kind }) : Promise.resolve("");
      read.then(
        (text) => ticket === asked.current && setFresh(diffTabContent(diffWithHeader(text, state.details[file], nowSeconds()))),
        (error: unknown) => console.warn("[git] diff refresh failed", error),
      );
    };
    const stop = gitStore.subscribe(follow);
    const unmount = gitStore.mount();
    follow(gitStore.current);
    return () => {
      stop();
      unmount();
    };
  }, [tabPath]);

  return fresh ?? content;
}
