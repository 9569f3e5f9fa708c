// The workspace records: tabs in groups (one group per project), the split grid on screen, and
// the grids kept for other groups, parked or detached windows.

export type TabStatus = "running" | "reconnecting" | "error" | "idle";
export type PaneKind = "file" | "tests" | "plugin" | "app";

export interface GridCell {
  id: string;
  tabId: string;
  col: number;
  row: number;
  colSpan: number;
  rowSpan: number;
}

export interface Grid {
  cells: GridCell[];
  columnCount: number;
  columnRatios: number[];
  rowRatios?: number[];
  color?: string;
}

export interface Tab {
  id: string;
  title: string;
  profile: string;
  kind?: PaneKind;
  sessionId: string;
  shellPath?: string;
  shellArgs?: string[];
  shellEnv?: Record<string, string>;
  cwd?: string;
  isAgent?: boolean;
  status: TabStatus;
  openedAt: number;
  detached?: boolean;
  detachedWindowLabel?: string;
  groupId?: string;
  hidden?: boolean;
  testSourceTabId?: string;
  // a tests tab: the terminal session whose tests it shows
  testSessionId?: string;
  // a plugin tab: the plugin and the view-backed call it shows, beside its terminal's tab
  pluginId?: string;
  pluginCallId?: string;
  pluginSourceTabId?: string;
  // an application tab: the docked window (its handle as text, empty until known)
  appId?: string;
  appName?: string;
  appHwnd?: string;
  appSourceTabId?: string;
  // file tabs (the editor and documents areas)
  path?: string;
  fullPath?: string;
  content?: string;
  extension?: string;
  isDirty?: boolean;
  isImage?: boolean;
  imageSrc?: string;
  binarySrc?: string;
  document?: { providerId?: string };
  documentTicket?: string;
  highlightLine?: number;
  highlightText?: string;
  highlightKey?: number;
  // the text stands in for the file (binary or unreadable): read-only, never saved over it
  placeholder?: boolean;
  // a text file's own line ending, written back by a save (absent: "\n")
  lineEnding?: "\r\n" | "\r";
  // the version of the file the text was last read or written as; a save checks it
  diskVersion?: string;
  // the unsaved text is kept in a file of its own, too large for the stored workspace
  keptText?: boolean;
  // which text of the tab that file should hold (absent in workspaces stored before generations)
  keptGeneration?: number;
  // the version of the text the tab's last save was writing, or that it took back from a save that
  // was stopped: kept with the tab's unsaved text, it says that text is at least as new
  savingVersion?: string;
}

export interface Group {
  id: string;
  name: string;
  color?: string;
  cwd?: string;
}

export interface DetachedLayout {
  groupId: string;
  layout: Grid | null;
  activeTabId: string | null;
}

export interface WorkspaceState {
  tabs: Tab[];
  layout: Grid | null;
  activeTabId: string | null;
  groups: Group[];
  activeGroupId: string;
  savedLayouts: Record<string, Grid | null>;
  parkedLayouts?: Grid[];
  detachedLayouts: Record<string, DetachedLayout>;
}

export const DEFAULT_GROUP: Group = { id: "g1", name: "Group 1" };

export const LAYOUT_COLORS = [
  { id: "clay", label: "Clay", color: "#cf8a6d" },
  { id: "rose", label: "Rose", color: "#d4879a" },
  { id: "plum", label: "Plum", color: "#b78ad2" },
  { id: "iris", label: "Iris", color: "#8f95dd" },
  { id: "sky", label: "Sky", color: "#6fa6d8" },
  { id: "teal", label: "Teal", color: "#5badb6" },
  { id: "stone", label: "Stone", color: "#a8a29e" },
  { id: "orchid", label: "Orchid", color: "#c886bf" },
  { id: "sand", label: "Sand", color: "#c4ab8c" },
  { id: "slate", label: "Slate", color: "#8796ad" },
  { id: "brick", label: "Brick", color: "#d27a74" },
  { id: "cobalt", label: "Cobalt", color: "#7b9be0" },
] as const;

export const PROFILE_LABELS: Record<string, string> = {
  "code-assistant": "Code",
  "infra-engineer": "Infra",
  "data-analyst": "Data",
  "security-auditor": "Sec",
  "product-strategist": "PM",
};

export const profileLabel = (profile: string | undefined) => (profile && PROFILE_LABELS[profile]) || "Terminal";

export const isTerminal = (tab: Tab) => tab.kind === undefined;
export const groupOf = (tab: Tab) => tab.groupId ?? DEFAULT_GROUP.id;

// A request for a terminal tab: the shell chosen and what the tab starts with.
export interface ShellChoice {
  path: string;
  args: string[];
  env?: Record<string, string>;
}

export interface OpenTabInput {
  title?: string;
  shellPath?: string;
  shellArgs?: string[];
  shellEnv?: Record<string, string>;
  cwd?: string;
  isAgent?: boolean;
  profile?: string;
  sessionId?: string;
}
