// The panel's view of the remote side: how the branch stands against its upstream, the remotes,
// and an operation git is in the middle of. Loaded whenever the state settles on a repository.

import { useEffect, useState } from "preact/hooks";

import { gitStore } from "./git";
import type { RemoteStatus } from "./gitRules";
import type { GitState } from "./gitStore";

export type PendingOperation = "cherry-pick" | "revert";

export interface SyncState {
  root: string | null;
  branch: string | null;
  status: RemoteStatus | null;
  remotes: string[];
  pending: PendingOperation | null;
}

export function useSyncState(state: GitState, fail: (text: string) => void, describe: (error: unknown) => string): SyncState | null {
  const [sync, setSync] = useState<SyncState | null>(null);
  useEffect(() => {
    if (!state.repo || state.error || state.loading) return;
    let live = true;
    const { root, branch } = state;
    const shown = (error: unknown) => {
      if (live) fail(describe(error));
      return null;
    };
    void Promise.all([
      gitStore.call<RemoteStatus>("git_remote_status").catch(shown),
      gitStore.call<string[]>("git_remotes").catch(shown),
      gitStore.call<PendingOperation | null>("git_pending_operation").catch(() => null),
    ]).then(([status, remotes, pending]) => {
      if (live) setSync({ root, branch, status, remotes: remotes ?? [], pending });
    });
    return () => {
      live = false;
    };
  }, [state.root, state.branch, state.loading, state.log, state.repo, state.error]);
  // An answer for another folder or branch, or one a refresh under way may overturn, is not shown.
  return sync && sync.root === state.root && sync.branch === state.branch && !state.loading ? sync : null;
}

// The branch names for the branch menu, null until they are known.
export function useBranches(state: GitState, fail: (text: string) => void, describe: (error: unknown) => string): string[] | null {
  const [branches, setBranches] = useState<string[] | null>(null);
  useEffect(() => {
    if (!state.repo || state.loading) return;
    let live = true;
    // While git refuses the repository its banner already says why; the same refusal once more
    // from the branch list would only repeat it.
    const refused = state.statusFailed;
    setBranches(null);
    gitStore.call<string[]>("git_branches").then(
      (list) => live && setBranches(list),
      (error: unknown) => {
        if (!live) return;
        setBranches([]);
        if (!refused) fail(describe(error));
      },
    );
    return () => {
      live = false;
    };
  }, [state.root, state.branch, state.loading, state.repo, state.statusFailed]);
  return branches;
}
