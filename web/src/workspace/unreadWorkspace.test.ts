import { describe, expect, it } from "vitest";

import type { Group, Tab } from "../records/workspace";
import { parseSavedForm } from "./savedForm";
import { joinUnreadWorkspace } from "./unreadWorkspace";

const tab = (id: string, sessionId: string, groupId: string, more: Partial<Tab> = {}): Tab => ({
  id,
  title: `t${id}`,
  profile: "default",
  sessionId,
  groupId,
  status: "running",
  openedAt: 1,
  ...more,
});

const form = (tabs: Tab[], groups: Group[]) =>
  JSON.stringify({
    version: 1,
    state: { tabs, layout: null, activeTabId: tabs[0]?.id ?? null, groups, activeGroupId: groups[0].id, savedLayouts: {}, detachedLayouts: {} },
  });

// The stored workspace: a terminal and an unsaved file in "work".
const work: Group = { id: "p-work", name: "work", cwd: "/w" };
const stored = form([tab("1", "a", "p-work"), tab("2", "b", "p-work", { kind: "file", path: "n.txt", isDirty: true, content: "typed" })], [work]);
// The locked session's own default project of the same folder, and one of a folder the stored workspace lacks.
const lockedWork: Group = { id: "p-new", name: "work", cwd: "/w" };
const other: Group = { id: "p-other", name: "other", cwd: "/o" };

describe("joining a workspace kept while the database could not be read", () => {
  it.each([
    [
      "a terminal opened then joins with a free id and the stored project of its folder",
      form([tab("1", "c", "p-new", { detached: true, detachedWindowLabel: "detached-1" })], [lockedWork]),
      [["1", "a", "p-work"], ["2", "b", "p-work"], ["3", "c", "p-work"]],
      true,
    ],
    [
      "a tab of a project the stored workspace lacks keeps its project; a tab both hold stays as stored",
      form([tab("2", "b", "p-work", { kind: "file", path: "n.txt", isDirty: true, content: "typed" }), tab("7", "d", "p-other")], [work, other]),
      [["1", "a", "p-work"], ["2", "b", "p-work"], ["7", "d", "p-other"]],
      true,
    ],
    [
      "an edit of a tab both hold is not joined and not whole",
      form([tab("2", "b", "p-work", { kind: "file", path: "n.txt", isDirty: true, content: "typed then" })], [work]),
      [["1", "a", "p-work"], ["2", "b", "p-work"]],
      false,
    ],
    [
      "a text kept apart under an id the stored workspace uses is not joined and not whole",
      form([tab("1", "e", "p-work", { kind: "file", path: "big.txt", isDirty: true, keptText: true })], [work]),
      [["1", "a", "p-work"], ["2", "b", "p-work"]],
      false,
    ],
  ])("%s", (_name, copy, tabs, whole) => {
    const joined = joinUnreadWorkspace(stored, copy)!;
    const state = parseSavedForm(joined.value)!;
    expect(state.tabs.map((t) => [t.id, t.sessionId, t.groupId])).toEqual(tabs);
    expect(state.tabs.find((t) => t.id === "2")?.content).toBe("typed");
    expect(state.tabs.some((t) => t.detached || t.detachedWindowLabel)).toBe(false);
    expect(joined.whole).toBe(whole);
  });

  it("answers the stored text itself when the copy adds nothing, and null when either cannot be read", () => {
    expect(joinUnreadWorkspace(stored, form([], [lockedWork]))).toEqual({ value: stored, whole: true });
    expect(joinUnreadWorkspace(stored, "{")).toBeNull();
    expect(joinUnreadWorkspace('{"version":1}', stored)).toBeNull();
  });
});
