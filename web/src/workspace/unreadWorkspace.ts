// A workspace kept while the database could not be read (a file another program held at the
// start) began without the stored one, so it never replaces it. At the next usable start the stored
// workspace stays as it was and the tabs that session opened join it: each keeps its session id (its
// terminal history, kept the same way, comes back with it), takes a new id where the stored
// workspace uses its id, and goes to the stored project of the same folder; a project the stored
// workspace does not know is settled when the project list loads. Edits that session made to tabs
// both hold are not joined, and are told as not kept.

import { groupOf, type Tab } from "../records/workspace";
import type { Joined } from "../records/stateStore";
import { largestId } from "./reducer";
import { parseSavedForm } from "./savedForm";

export function joinUnreadWorkspace(storedText: string, copyText: string): Joined {
  const stored = parseSavedForm(storedText);
  const copy = parseSavedForm(copyText);
  if (!stored || !copy) return null;
  const bySession = new Map(stored.tabs.map((t) => [t.sessionId, t]));
  const taken = new Set(stored.tabs.map((t) => t.id));
  const storedGroups = new Set(stored.groups.map((g) => g.id));
  const groupOfFolder = new Map(stored.groups.filter((g) => g.cwd).map((g) => [g.cwd!, g.id]));
  const copyFolders = new Map(copy.groups.map((g) => [g.id, g.cwd]));
  let next = Math.max(largestId(stored), largestId(copy));
  let whole = true;
  const added: Tab[] = [];
  for (const tab of copy.tabs) {
    const same = bySession.get(tab.sessionId);
    if (same) {
      if (tab.isDirty && (tab.keptText || !same.isDirty || same.content !== tab.content)) whole = false;
      continue;
    }
    const joined: Tab = { ...tab };
    if (taken.has(joined.id)) {
      // a text kept in a file of its own is found by the tab's id, which the stored tab holds
      if (joined.keptText) {
        whole = false;
        continue;
      }
      joined.id = String(++next);
    }
    taken.add(joined.id);
    delete joined.detached;
    delete joined.detachedWindowLabel;
    const group = groupOf(tab);
    const folder = copyFolders.get(group);
    if (!storedGroups.has(group) && folder && groupOfFolder.has(folder)) joined.groupId = groupOfFolder.get(folder);
    added.push(joined);
  }
  if (!added.length) return { value: storedText, whole };
  const saved = JSON.parse(storedText) as { state: { tabs: Tab[] } };
  saved.state.tabs = [...saved.state.tabs, ...added];
  return { value: JSON.stringify(saved), whole };
}
