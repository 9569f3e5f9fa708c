// File and document tabs with edits not yet written to their files, and what a close that would
// drop them says.

import { toSavedForm } from "./savedForm";
import type { Tab, WorkspaceState } from "../records/workspace";

export const isUnsaved = (tab: Tab) => tab.kind === "file" && !!tab.isDirty;

// The unsaved tabs whose edits a restart would not bring back: documents keep theirs in their
// panes or windows, and a text counts only as far as the saved workspace carries it (`leftOut`:
// the tabs whose text is too large to keep there and could not be kept in a file of its own; a
// text still being read back from its file is kept).
export function editsLostOnClose(state: WorkspaceState, leftOut: ReadonlySet<string>): Tab[] {
  const saved = new Map(toSavedForm(state).state.tabs.map((t) => [t.id, t]));
  return state.tabs.filter(
    (t) =>
      isUnsaved(t) &&
      (!!t.document ||
        !!t.detached ||
        leftOut.has(t.id) ||
        (t.content === undefined ? !t.keptText : saved.get(t.id)?.content !== t.content)),
  );
}

// "Unsaved changes to a.md, b.md and c.md will be lost." (three names at most, then a count).
export function unsavedText(titles: string[]): string {
  const shown = titles.slice(0, 3);
  const more = titles.length - shown.length;
  const list = more
    ? `${shown.join(", ")} and ${more} more`
    : shown.length > 1
      ? `${shown.slice(0, -1).join(", ")} and ${shown[shown.length - 1]}`
      : shown[0];
  return `Unsaved changes to ${list} will be lost.`;
}

const fileList = (files: string[]) => (files.length > 1 ? `${files.slice(0, -1).join(", ")} and ${files[files.length - 1]}` : files[0]);

// "Unsaved changes to /w/a.txt could not be kept when Quillmark last closed and are lost; …"
export function lostEditsText(files: string[]): string {
  return `Unsaved changes to ${fileList(files)} could not be kept when Quillmark last closed and are lost; ${files.length > 1 ? "these files show" : "the file shows"} what is on disk.`;
}

// "The last unsaved changes to /w/a.txt could not be kept when Quillmark last closed; …"
export function olderEditsText(files: string[]): string {
  return `The last unsaved changes to ${fileList(files)} could not be kept when Quillmark last closed; ${files.length > 1 ? "their tabs show" : "its tab shows"} the unsaved text kept before them.`;
}
