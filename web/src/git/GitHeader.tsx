// The panel's header: the branch menu (switch, filter, create), Pull with the commits behind, and
// the "Git actions" menu (an operation in progress, sync, view choices, the graph, refresh).

import { useState } from "preact/hooks";

import { errorText } from "../native";
import { chooseDialog } from "../shared/confirm";
import { NameDialog } from "../shared/NameDialog";
import { ContextMenu, type MenuItem } from "../shared/ContextMenu";
import { FloatingMenu, MenuEntry, MenuSeparator, type MenuAt } from "../shared/Menu";
import { gitStore } from "./git";
import { DETACHED, leavingQuestion, matchingBranches, pullTooltip, syncEntries, type DetachedCommits, type Grouping } from "./gitRules";
import { openGitGraphTab } from "./gitTabs";
import { useBranches } from "./gitSync";
import { below, checked, grouped, heading, operationEntries, operationName, type Panel } from "./panelParts";

const GROUPINGS: [Grouping, string][] = [
  ["staging", "Group: staged & unstaged"],
  ["tracking", "Group: tracked & untracked"],
  ["none", "No grouping"],
];

export function GitHeader({ panel }: { panel: Panel }) {
  const { state, sync } = panel;
  const [branchMenu, setBranchMenu] = useState<MenuAt | null>(null);
  const [actionsMenu, setActionsMenu] = useState<MenuAt | null>(null);
  const [creating, setCreating] = useState(false);
  // The branch a switch from a detached HEAD goes on to once its commits have a branch of their own.
  const [keepingFor, setKeepingFor] = useState<string | null>(null);
  const branches = useBranches(state, panel.fail, errorText);
  const status = sync?.status ?? null;
  const behind = status?.upstream ? status.behind : 0;
  const detached = state.branch === DETACHED;

  const switchTo = async (branch: string, create: boolean) => {
    if (!create && branch === state.branch) return;
    // Git refuses any switch while an operation is open ("cannot switch branch while rebasing"):
    // its refusal is the answer, with no question before it.
    if (!create && detached && !state.operation) {
      const choice = await leaveDetached(branch);
      if (choice === "keep") setKeepingFor(branch);
      if (choice !== "switch") return;
    }
    panel.fail(await gitStore.act("git_switch", { branch, create }));
  };

  // A switch away from a detached HEAD leaves the commits no branch holds to the reflog alone (git
  // only warns afterwards): ask first, naming them.
  const leaveDetached = async (branch: string): Promise<"switch" | "keep" | null> => {
    let commits: DetachedCommits;
    try {
      commits = await gitStore.call<DetachedCommits>("git_detached_commits");
    } catch (error) {
      panel.fail(errorText(error));
      return null;
    }
    if (commits.total === 0) return "switch";
    const [title, text] = leavingQuestion(commits, branch);
    const choice = await chooseDialog(title, text, ["Create branch…", "Switch anyway"]);
    return choice === "Switch anyway" ? "switch" : choice === null ? null : "keep";
  };

  const keepThenSwitch = async (name: string, branch: string) => {
    const failure = await gitStore.act("git_switch", { branch: name, create: true });
    panel.fail(failure ?? (await gitStore.act("git_switch", { branch, create: false })));
  };

  const actions = (): MenuItem[] => {
    const { prefs, setPrefs } = panel;
    const op = sync?.pending;
    const syncing = syncEntries(status, sync?.remotes ?? [], detached, state.statusFailed);
    return grouped([
      op ? [heading(`${operationName(op)} in progress`), ...operationEntries(panel, op)] : [],
      syncing.length
        ? [
            heading("Sync"),
            ...syncing.map((e): MenuItem =>
              e ? { label: e.label, disabled: e.disabled, run: () => panel.runSync(e) } : { custom: <div class="menu-muted">No configured remotes</div> },
            ),
          ]
        : [],
      [
        heading("View"),
        { label: "Show as tree", note: checked(prefs.tree), run: () => setPrefs({ ...prefs, tree: !prefs.tree }) },
        { label: "Sort by file name", note: checked(prefs.byName), run: () => setPrefs({ ...prefs, byName: !prefs.byName }) },
        ...GROUPINGS.map(([group, label]) => ({ label, note: checked(prefs.group === group), run: () => setPrefs({ ...prefs, group }) })),
      ],
      [
        { label: "Open Git Graph", run: () => openGitGraphTab(state.repoRoot ?? state.root!) },
        { label: "Refresh", run: () => void gitStore.refresh(true) },
      ],
    ]);
  };

  return (
    <header class="git-header">
      {/* A branch git would not name (it refused the repository) is not shown as one. */}
      {state.branch !== null && (
        <button type="button" class="git-branch" title="Switch branch" aria-haspopup="menu" onClick={(ev) => setBranchMenu(below(ev.currentTarget))}>
          <span>{state.branch}</span> <span aria-hidden="true">▾</span>
        </button>
      )}
      <span class="git-header-tools">
        {!state.statusFailed && (
          <button
            type="button"
            class="git-pull"
            title={pullTooltip(status)}
            disabled={!status?.upstream || panel.running !== null}
            onClick={() => panel.runSync({ label: "Pull", action: "pull" })}
          >
            Pull
            {behind > 0 && <span class="git-badge">{behind}</span>}
          </button>
        )}
        <button type="button" class="git-actions" title="Git actions" aria-label="Git actions" aria-haspopup="menu" onClick={(ev) => setActionsMenu(below(ev.currentTarget))}>
          ⋯
        </button>
      </span>
      {branchMenu && (
        <BranchMenu
          at={branchMenu}
          branches={branches}
          current={state.branch}
          onPick={(b) => void switchTo(b, false)}
          onCreate={() => setCreating(true)}
          onClose={() => setBranchMenu(null)}
        />
      )}
      {actionsMenu && <ContextMenu at={actionsMenu} items={actions()} label="Git actions" onClose={() => setActionsMenu(null)} />}
      {creating && (
        <NameDialog title="Create branch" label="Branch name" button="Create" onSubmit={(name) => void switchTo(name, true)} onClose={() => setCreating(false)} />
      )}
      {keepingFor !== null && (
        <NameDialog
          title="Keep the commits on a branch"
          label="Branch name"
          button={`Create and switch to ${keepingFor}`}
          onSubmit={(name) => void keepThenSwitch(name, keepingFor)}
          onClose={() => setKeepingFor(null)}
        />
      )}
    </header>
  );
}

interface BranchMenuProps {
  at: MenuAt;
  branches: string[] | null;
  current: string | null;
  onPick(branch: string): void;
  onCreate(): void;
  onClose(): void;
}

function BranchMenu({ at, branches, current, onPick, onCreate, onClose }: BranchMenuProps) {
  const [filter, setFilter] = useState("");
  const shown = branches && matchingBranches(branches, filter);
  return (
    <FloatingMenu at={at} onClose={onClose} label="Branches">
      <input class="git-branch-filter" placeholder="Find a branch…" aria-label="Find a branch" autoFocus value={filter} onInput={(ev) => setFilter(ev.currentTarget.value)} />
      <div class="git-branch-list">
        {!shown ? (
          <div class="menu-muted">Loading branches…</div>
        ) : shown.length === 0 ? (
          <div class="menu-muted">No matching branches.</div>
        ) : (
          shown.map((b) => <MenuEntry key={b} label={b} note={b === current ? "✓" : undefined} onSelect={() => onPick(b)} onClose={onClose} />)
        )}
      </div>
      <MenuSeparator />
      <MenuEntry label="Create branch…" onSelect={onCreate} onClose={onClose} />
    </FloatingMenu>
  );
}
