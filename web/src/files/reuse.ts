// Which file tab an "editor-open-file" request reuses instead of opening a second one.

import { groupOf, type Tab } from "../records/workspace";
import { extensionOf, lastName } from "./rules";

// "\" turned into "/", trailing "/" removed; only drive-letter and "//" paths compare without case.
export function fileKey(path: string): string {
  const slashed = path.replace(/\\/g, "/").replace(/\/+$/, "");
  return /^[a-z]:/i.test(slashed) || slashed.startsWith("//") ? slashed.toLowerCase() : slashed;
}

// The file on disk behind a tab: its full path, else a path that is absolute. Scratch and untitled
// tabs have none.
export function diskPath(tab: Pick<Tab, "path" | "fullPath">): string | undefined {
  if (tab.fullPath) return tab.fullPath;
  return tab.path && /^([a-z]:)?[\\/]/i.test(tab.path) ? tab.path : undefined;
}

export interface OpenRequest {
  path?: string;
  fullPath?: string;
  document?: unknown;
}

const keyOf = (x: OpenRequest) => (x.fullPath ? fileKey(x.fullPath) : x.path ? fileKey(x.path) : "");

// Only a tab of the project's own group is found again: another project's tab of the same path
// (a diff of its own repository, a file it shares) is not this project's to show.
export function reusableFileTab(tabs: Tab[], request: OpenRequest, groupId: string): Tab | undefined {
  const wanted = keyOf(request);
  if (!wanted) return undefined;
  return tabs.find(
    (t) =>
      t.kind === "file" && groupOf(t) === groupId && keyOf(t) === wanted && (!request.document || !!t.document || (!t.isDirty && !t.content)),
  );
}

// After a rename or move on disk (`from` → `to`, full paths): the tabs of that file, or of files
// under that folder, take the new path, and a tab named after the file takes the new name. Their
// text, saved or not, stays, so the next save writes to the new place. The same array comes back
// when no tab is affected.
export function followRename(tabs: Tab[], from: string, to: string): Tab[] {
  const old = fileKey(from);
  let changed = false;
  const next = tabs.map((t) => {
    const full = t.kind === "file" ? diskPath(t) : undefined;
    if (!full) return t;
    const key = fileKey(full);
    if (key !== old && !key.startsWith(`${old}/`)) return t;
    const moved = to.replace(/[\\/]+$/, "") + full.replace(/[\\/]+$/, "").slice(old.length);
    // A tree tab keeps its path relative to the tree's root while the file stays under it.
    const relative = t.path && t.path !== full && full.endsWith(t.path) ? full.slice(0, full.length - t.path.length) : null;
    const path = relative === null ? moved : moved.startsWith(relative) ? moved.slice(relative.length) : moved;
    const renamed = t.title === lastName(full);
    changed = true;
    return {
      ...t,
      fullPath: moved,
      path,
      ...(renamed ? { title: lastName(moved), extension: extensionOf(lastName(moved)) } : {}),
    };
  });
  return changed ? next : tabs;
}
