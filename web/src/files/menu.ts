// The tree's context menu: which items a row (or the empty area, the root) gets, in groups. An
// item whose condition fails is left out and an empty group disappears.

export type MenuTarget = "root" | "folder" | "file";

export type MenuAction =
  | "open"
  | "openInSplit"
  | "newFile"
  | "newFolder"
  | "reveal"
  | "openDefault"
  | "openTerminal"
  | "findInFolder"
  | "cut"
  | "copy"
  | "duplicate"
  | "paste"
  | "copyPath"
  | "copyRelativePath"
  | "gitIgnore"
  | "gitExclude"
  | "rename"
  | "delete"
  | "expandAll"
  | "collapseAll";

export interface MenuChoice {
  action: MenuAction;
  label: string;
  disabled?: boolean;
  danger?: boolean;
}

export interface MenuContext {
  scratch: boolean;
  clipboardEmpty: boolean;
  // the tree's folder lies in the git state's repository
  inRepo: boolean;
}

export function menuGroups(target: MenuTarget, ctx: MenuContext): MenuChoice[][] {
  const file = target === "file";
  const entry = target !== "root";
  const folderish = target !== "file";
  const item = (action: MenuAction, label: string, when: boolean, extra: Partial<MenuChoice> = {}) => (when ? [{ action, label, ...extra }] : []);
  if (ctx.scratch) return [item("open", "Open", file), item("copyPath", "Copy Path", entry)].filter((g) => g.length);
  const groups: MenuChoice[][] = [
    [...item("open", "Open", file), ...item("openInSplit", "Open in Split", file)],
    [...item("newFile", "New File", true), ...item("newFolder", "New Folder", true)],
    [...item("reveal", "Reveal in File Explorer", true), ...item("openDefault", "Open in Default App", entry), ...item("openTerminal", "Open in Terminal", true)],
    item("findInFolder", "Find in Folder…", folderish),
    [
      ...item("cut", "Cut", entry),
      ...item("copy", "Copy", entry),
      ...item("duplicate", "Duplicate", entry),
      ...item("paste", "Paste", true, { disabled: ctx.clipboardEmpty }),
    ],
    [...item("copyPath", "Copy Path", entry), ...item("copyRelativePath", "Copy Relative Path", entry)],
    [...item("gitIgnore", "Add to .gitignore", entry && ctx.inRepo), ...item("gitExclude", "Add to .git/info/exclude", entry && ctx.inRepo)],
    [...item("rename", "Rename…", entry), ...item("delete", "Delete", entry, { danger: true })],
    [...item("expandAll", "Expand All", folderish), ...item("collapseAll", "Collapse All", true)],
  ];
  return groups.filter((g) => g.length);
}
