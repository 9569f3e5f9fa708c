// The page's git state, wired to the native commands, the search root and the window's focus.

import { useEffect, useState } from "preact/hooks";

import { recordError } from "../shared/crash";
import { browserTimers, searchStore } from "../files/search/search";
import { errorText, invoke } from "../native";
import { GitStore, type GitState } from "./gitStore";
import "./git.css";

// Sent after a git action that may have changed files; its detail is the repository's top folder.
export const GIT_FILES_CHANGED = "git-files-changed";

export const gitStore = new GitStore({
  ...browserTimers,
  invoke: (cmd, args) => invoke(cmd, args),
  currentRoot: () => searchStore.searchRoot,
  onFocus: (run) => {
    window.addEventListener("focus", run);
    return () => window.removeEventListener("focus", run);
  },
  logError: (error) => recordError("git", error),
  describe: errorText,
  filesChanged: (folder) => window.dispatchEvent(new CustomEvent(GIT_FILES_CHANGED, { detail: folder })),
});

export function useGitState(): GitState {
  const [state, setState] = useState(gitStore.current);
  useEffect(() => gitStore.subscribe(setState), []);
  return state;
}
