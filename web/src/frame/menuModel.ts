// The application menu's entries. An entry bound to an action runs that action's handler and is
// disabled when no enabled handler exists; other entries dispatch a window signal.

export type MenuEntry =
  | { label: string; action: string }
  | { label: string; signal: string; detail?: string }
  | { separator: true };

export interface SubMenu {
  label: string;
  entries: MenuEntry[];
}

const sep: MenuEntry = { separator: true };
const a = (label: string, action: string): MenuEntry => ({ label, action });

export const APP_MENU: SubMenu[] = [
  {
    label: "File",
    entries: [
      a("New Terminal", "newTerminal"),
      a("New Quillmark Agent", "newAgent"),
      { label: "New Project…", signal: "app-new-project" },
      sep,
      a("New File", "newFile"),
      a("Open File…", "openFile"),
      a("Open Folder…", "openFolder"),
      sep,
      a("Save", "saveFile"),
      a("Close Tab", "closeTab"),
      sep,
      a("Settings…", "settings"),
    ],
  },
  {
    label: "View",
    entries: [
      a("Workspace", "workspace"),
      a("Calendar", "calendar"),
      sep,
      a("Files", "toggleFiles"),
      a("Git", "openGit"),
      sep,
      a("Split Pane", "toggleSplit"),
      a("Split Down", "splitHorizontal"),
      a("Zoom Pane", "zoomPane"),
      a("Close Pane", "closePane"),
      sep,
      a("Larger Text", "fontIncrease"),
      a("Smaller Text", "fontDecrease"),
      a("Reset Text Size", "fontReset"),
    ],
  },
  {
    label: "Go",
    entries: [
      a("Back", "back"),
      a("Forward", "forward"),
      sep,
      a("Next Tab", "nextTab"),
      a("Previous Tab", "previousTab"),
      sep,
      a("Next Project", "nextProject"),
      a("Previous Project", "previousProject"),
    ],
  },
  {
    label: "Help",
    entries: [
      { label: "Keyboard Shortcuts", signal: "app-open-settings", detail: "keybindings" },
      { label: "Check for Updates…", signal: "app-check-updates" },
      { label: "About Quillmark", signal: "app-open-settings", detail: "general" },
    ],
  },
];
