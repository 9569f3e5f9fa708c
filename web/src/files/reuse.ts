// Which file tab an "editor-open-file" request reuses instead of opening a second one.

import type { Tab } from "../workspace/types";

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

export function reusableFileTab(tabs: Tab[], request: OpenRequest): Tab | undefined {
  const wanted = keyOf(request);
  if (!wanted) return undefined;
  return tabs.find(
    (t) => t.kind === "file" && keyOf(t) === wanted && (!request.document || !!t.document || (!t.isDirty && !t.content)),
  );
}
