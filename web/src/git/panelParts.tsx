// What the git panel's pieces share: the panel's handles, banners and menus built from groups.

import { Banner } from "../shared/Banner";
import type { MenuItem } from "../shared/ContextMenu";
import { menuBelow } from "../shared/Menu";
import type { Grouping, SyncEntry } from "./gitRules";
import type { GitCommit, GitState } from "./gitStore";
import type { PendingOperation, SyncState } from "./gitSync";

export interface ViewPrefs {
  tree: boolean;
  byName: boolean;
  group: Grouping;
}

export type HistoryAction = "cherry-pick" | "revert" | `${PendingOperation}-continue` | `${PendingOperation}-abort`;

export interface Panel {
  state: GitState;
  sync: SyncState | null;
  prefs: ViewPrefs;
  setPrefs(prefs: ViewPrefs): void;
  // The action banner; null clears it.
  fail(text: string | null): void;
  // A sync action under way, refused while another runs or the state loads.
  running: string | null;
  runSync(entry: SyncEntry): void;
  historyBusy: boolean;
  historyAction(action: HistoryAction, commit?: GitCommit): void;
}

export const GitBanner = (p: { text: string | null; onDismiss?: () => void }) => <Banner class="git-banner" {...p} />;

// Groups of entries with separators between them; empty groups disappear.
export const grouped = (groups: MenuItem[][]): MenuItem[] =>
  groups.filter((g) => g.length).flatMap((g, i) => [...(i ? [{ separator: true as const }] : []), ...g]);

export const heading = (text: string): MenuItem => ({ custom: <div class="menu-heading">{text}</div> });

export const checked = (on: boolean) => (on ? "✓" : undefined);

export const copyText = (text: string) => void navigator.clipboard?.writeText(text).catch(() => undefined);

export const operationName = (op: PendingOperation) => (op === "cherry-pick" ? "Cherry-pick" : "Revert");

// The menu entries that continue or abort an operation git is in the middle of.
export const operationEntries = (panel: Panel, op: PendingOperation): MenuItem[] => [
  { label: `Continue ${op}`, disabled: panel.historyBusy, run: () => panel.historyAction(`${op}-continue`) },
  { label: `Abort ${op}…`, disabled: panel.historyBusy, run: () => panel.historyAction(`${op}-abort`) },
];

// A menu opened under a button.
export const below = menuBelow;
