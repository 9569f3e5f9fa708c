// The sidebar's Git module: header, banners, the commit box and the Changes and History tabs.

import { useEffect, useRef, useState } from "preact/hooks";

import { confirmDialog } from "../shared/confirm";
import { errorText } from "../native";
import { useBusy } from "../files/search/useBusy";
import { readItem, writeItem } from "../records/storage";
import { ContextMenu, type MenuItem } from "../shared/ContextMenu";
import { CommitBox } from "./CommitBox";
import { gitStore, useGitState } from "./git";
import { Changes } from "./GitChanges";
import { GitHeader } from "./GitHeader";
import { History } from "./GitHistory";
import type { SyncEntry } from "./gitRules";
import type { GitCommit } from "./gitStore";
import { useSyncState } from "./gitSync";
import { GitBanner, grouped, operationEntries, type HistoryAction, type Panel, type ViewPrefs } from "./panelParts";

function readPrefs(): ViewPrefs {
  const group = readItem("git-changes-group");
  return {
    tree: readItem("git-changes-view") === "tree",
    byName: readItem("git-changes-sort") === "name",
    group: group === "tracking" || group === "none" ? group : "staging",
  };
}

function writePrefs(p: ViewPrefs): void {
  writeItem("git-changes-view", p.tree ? "tree" : "list");
  writeItem("git-changes-sort", p.byName ? "name" : "path");
  writeItem("git-changes-group", p.group);
}

const CONFIRMS: Partial<Record<SyncEntry["action"], [string, string, string]>> = {
  "pull-rebase": [
    "Pull with rebase?",
    "Rebase local commits onto the current upstream? Commit or stash changes yourself first. No automatic stash or reset is performed; conflicts require manual resolution.",
    "Pull Rebase",
  ],
  "force-push": [
    "Force push with lease?",
    "Rewrite the current upstream branch with your local HEAD? This can replace published commits. The push is rejected if the remote moved since your last fetch. No plain force push is used.",
    "Force push with lease",
  ],
};

function historyConfirmText(action: HistoryAction, commit?: GitCommit): [string, string] {
  if (commit) {
    const name = action === "cherry-pick" ? "Cherry-pick" : "Revert";
    return [
      `${name} ${commit.hash}: ${commit.subject}? This creates a commit on the current branch. A clean working tree is required; conflicts may need manual resolution.`,
      name,
    ];
  }
  const [, op, step] = /^(.*)-(continue|abort)$/.exec(action)!;
  return [`${step === "continue" ? "Continue" : "Abort"} ${op}? Continue requires resolved, staged conflicts. Abort discards the in-progress operation.`, "Confirm"];
}

type Tab = "changes" | "history";
const TABS: Tab[] = ["changes", "history"];

export function GitPanel() {
  const state = useGitState();
  useEffect(() => gitStore.mount(), []);
  const [actionError, setActionError] = useState<string | null>(null);
  const [diffError, setDiffError] = useState<string | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const [historyBusy, setHistoryBusy] = useState(false);
  const [prefs, setPrefsState] = useState(readPrefs);
  const [tab, setTab] = useState<Tab>("changes");
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const sync = useSyncState(state, setActionError, errorText);
  useEffect(() => setActionError(null), [state.root]);

  // The first load of a folder: nothing is known about it yet.
  const loadedRoot = useRef<string | null>(null);
  if (!state.loading) loadedRoot.current = state.root;
  const firstLoad = state.loading && loadedRoot.current !== state.root;
  const loader = useBusy(firstLoad);

  const panel: Panel = {
    state,
    sync,
    prefs,
    setPrefs: (p) => {
      writePrefs(p);
      setPrefsState(p);
    },
    fail: setActionError,
    running,
    runSync: async (entry) => {
      if (running !== null || gitStore.current.loading) return;
      const ask = CONFIRMS[entry.action];
      if (ask && !(await confirmDialog(...ask))) return;
      setRunning(entry.action);
      setActionError(null);
      const failure = await gitStore.act("git_sync", { action: entry.action, ...(entry.remote ? { remote: entry.remote } : {}) });
      setRunning(null);
      setActionError(failure);
    },
    historyBusy,
    historyAction: async (action, commit) => {
      if (historyBusy) return;
      const [text, button] = historyConfirmText(action, commit);
      if (!(await confirmDialog("Git history action", text, button))) return;
      setHistoryBusy(true);
      const failure = await gitStore.act("git_commit_action", { action, ...(commit ? { hash: commit.hash } : {}) });
      setHistoryBusy(false);
      setActionError(failure);
    },
  };

  if (loader) return <p class="git-empty">Loading git status…</p>;
  if (firstLoad) return null;
  if (state.error === "no-repo") return <p class="git-empty">Open a folder that is a git repository to see changes here.</p>;
  if (state.error === "no-folder") return <p class="git-empty">No folder open — use the folder button above.</p>;

  const areaMenu = (): MenuItem[] =>
    grouped([
      [
        { label: "Stage All", run: () => void gitStore.stage([]) },
        { label: "Unstage All", run: () => void gitStore.unstage([]) },
      ],
      [...operationEntries(panel, "cherry-pick"), ...operationEntries(panel, "revert")],
    ]);
  const tabKeys = (ev: KeyboardEvent) => {
    const at = TABS.indexOf(tab);
    const next = { ArrowLeft: at - 1, ArrowRight: at + 1, ArrowUp: at - 1, ArrowDown: at + 1, Home: 0, End: TABS.length - 1 }[ev.key];
    if (next === undefined) return;
    ev.preventDefault();
    const chosen = TABS[(next + TABS.length) % TABS.length];
    setTab(chosen);
    (ev.currentTarget as HTMLElement).querySelector<HTMLElement>(`[data-tab="${chosen}"]`)?.focus();
  };

  return (
    <div class="git-panel">
      <GitHeader panel={panel} />
      <GitBanner text={state.error} />
      <GitBanner text={actionError} onDismiss={() => setActionError(null)} />
      <GitBanner text={diffError} onDismiss={() => setDiffError(null)} />
      <CommitBox panel={panel} />
      <div class="git-tabs" role="tablist" aria-label="Git views" onKeyDown={tabKeys}>
        {TABS.map((t) => (
          <button type="button" role="tab" data-tab={t} aria-selected={tab === t} tabIndex={tab === t ? 0 : -1} onClick={() => setTab(t)}>
            {t === "changes" ? (state.statusFailed ? "Changes" : `Changes (${state.files.length})`) : "History"}
          </button>
        ))}
      </div>
      <div
        class="git-body"
        role="tabpanel"
        onContextMenu={(ev) => {
          ev.preventDefault();
          setMenu({ x: ev.clientX, y: ev.clientY });
        }}
      >
        {tab === "changes" ? <Changes panel={panel} onDiffError={setDiffError} /> : <History panel={panel} />}
      </div>
      {menu && <ContextMenu at={menu} items={areaMenu()} label="Git" onClose={() => setMenu(null)} />}
    </div>
  );
}
