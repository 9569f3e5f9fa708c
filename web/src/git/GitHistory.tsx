// The History tab: the recent commits; a click opens the commit, the menu cherry-picks or reverts.

import { useState } from "preact/hooks";

import { ContextMenu, type MenuItem } from "../shared/ContextMenu";
import { refsText } from "./gitRules";
import type { GitCommit } from "./gitStore";
import { openCommitTab } from "./gitTabs";
import { clickKeys } from "./GitChanges";
import { Avatar } from "./history/Avatar";
import { commitAge } from "./historyRow";
import { copyText, grouped, type Panel } from "./panelParts";

export function History({ panel }: { panel: Panel }) {
  const { state } = panel;
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; commit: GitCommit } | null>(null);
  if (state.log.length === 0) return <p class="git-empty">No commits yet</p>;
  const now = Date.now() / 1000;
  const repo = state.repoRoot ?? state.root!;
  const items = (c: GitCommit): MenuItem[] =>
    grouped([
      [
        { label: "Cherry-pick…", disabled: panel.historyBusy, run: () => panel.historyAction("cherry-pick", c) },
        { label: "Revert…", disabled: panel.historyBusy, run: () => panel.historyAction("revert", c) },
      ],
      [
        { label: "Copy Hash", run: () => copyText(c.hash) },
        { label: "Copy Subject", run: () => copyText(c.subject) },
      ],
    ]);
  return (
    <ul class="git-history">
      {state.log.map((c) => {
        const open = () => openCommitTab(repo, c.hash, c.subject);
        return (
          <li
            class="git-history-row"
            key={c.hash}
            data-hash={c.hash}
            tabIndex={0}
            title={c.refs.length ? `${c.subject}\n${refsText(c.refs)}` : c.subject}
            onClick={open}
            onKeyDown={(ev) => clickKeys(ev, open)}
            onContextMenu={(ev) => {
              ev.preventDefault();
              ev.stopPropagation();
              setMenu({ at: { x: ev.clientX, y: ev.clientY }, commit: c });
            }}
          >
            <Avatar email={c.email} author={c.author} />
            <span class="git-history-text">
              <span class="git-history-subject">{c.subject}</span>
              <span class="git-history-meta">
                {c.author} · <code>{c.hash.slice(0, 7)}</code>
              </span>
            </span>
            <span class="git-history-age">{commitAge(c, now)}</span>
          </li>
        );
      })}
      {menu && <ContextMenu at={menu.at} items={items(menu.commit)} label="Commit actions" onClose={() => setMenu(null)} />}
    </ul>
  );
}
