// The actions a shortcut can run, in table order (a later action loses a conflict).

export type KeyContext = "global" | "app" | "navigation" | "workspace" | "detached";

export interface KeyAction {
  id: string;
  label: string;
  group: string;
  context: KeyContext;
  default: string;
}

const row = (id: string, label: string, group: string, context: KeyContext, shortcut: string): KeyAction => ({
  id,
  label,
  group,
  context,
  default: shortcut,
});

export const ACTIONS: readonly KeyAction[] = [
  row("settings", "Open settings", "Navigation", "global", "Ctrl+,"),
  row("toggleFiles", "Show / hide files", "Navigation", "app", "Ctrl+B"),
  row("openGit", "Show Git", "Navigation", "app", "Ctrl+Shift+G"),
  row("workspace", "Show workspace", "Navigation", "app", "Ctrl+Alt+1"),
  row("calendar", "Show calendar", "Navigation", "app", "Ctrl+Alt+2"),
  row("back", "Go back", "Navigation", "navigation", "Alt+ArrowLeft"),
  row("forward", "Go forward", "Navigation", "navigation", "Alt+ArrowRight"),
  row("newFile", "New file", "Files", "app", "Ctrl+Alt+N"),
  row("openFile", "Open file", "Files", "app", "Ctrl+O"),
  row("openFolder", "Open folder", "Files", "app", "Ctrl+Shift+O"),
  row("saveFile", "Save file", "Files", "app", "Ctrl+S"),
  row("closeTab", "Close tab", "Workspace", "app", "Ctrl+W"),
  row("newTerminal", "New terminal", "Workspace", "app", "Ctrl+N"),
  row("newTerminalInPane", "New terminal from a pane", "Workspace", "workspace", "Ctrl+Shift+T"),
  row("newAgent", "New Quillmark agent", "Workspace", "workspace", "Ctrl+Shift+N"),
  row("nextTab", "Next tab / pane", "Workspace", "workspace", "Ctrl+Tab"),
  row("previousTab", "Previous tab / pane", "Workspace", "workspace", "Ctrl+Shift+Tab"),
  row("nextProject", "Next project", "Workspace", "workspace", "Ctrl+Alt+PageDown"),
  row("previousProject", "Previous project", "Workspace", "workspace", "Ctrl+Alt+PageUp"),
  row("toggleSplit", "Split / unsplit vertically", "Panels", "app", "Ctrl+\\"),
  row("splitHorizontal", "Split horizontally", "Panels", "workspace", "Ctrl+Shift+\\"),
  row("closePane", "Close active pane", "Panels", "workspace", "Ctrl+Shift+W"),
  row("zoomPane", "Zoom / restore active pane", "Panels", "workspace", "Ctrl+Shift+Enter"),
  row("fontIncrease", "Increase terminal & chat font", "Panels", "global", "Ctrl+="),
  row("fontDecrease", "Decrease terminal & chat font", "Panels", "global", "Ctrl+-"),
  row("fontReset", "Reset terminal & chat font", "Panels", "global", "Ctrl+0"),
  row("reattach", "Reattach to main window", "Windows", "detached", "Ctrl+Shift+A"),
];

export const CONTEXT_TEXT: Record<KeyContext, string> = {
  global: "Anywhere outside dialogs and menus",
  app: "Outside terminal input",
  navigation: "Outside terminal and text input",
  workspace: "Workspace visible, including terminal input",
  detached: "Detached window, including terminal input",
};

export const actionById = (id: string) => ACTIONS.find((a) => a.id === id);
