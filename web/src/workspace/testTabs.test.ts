import { describe, expect, it } from "vitest";

import { gridHas } from "./grid";
import { emptyState, removeTab, settle } from "./reducer";
import { toSavedForm } from "./savedForm";
import { hideTestTabs, openTestTab, showTestTabs } from "./testTabs";
import type { Grid, Tab, WorkspaceState } from "../records/workspace";

const grid = (...tabIds: string[]): Grid => ({
  cells: tabIds.map((tabId, i) => ({ id: `c${i}`, tabId, col: i, row: 0, colSpan: 1, rowSpan: 1 })),
  columnCount: tabIds.length,
  columnRatios: tabIds.map(() => 1),
});

const tab = (id: string, over: Partial<Tab> = {}): Tab => ({ id, title: `t${id}`, profile: "code-assistant", sessionId: `term-${id}`, status: "running", openedAt: 0, groupId: "g1", ...over });

const state = (over: Partial<WorkspaceState>): WorkspaceState => ({
  ...emptyState(),
  groups: [
    { id: "g1", name: "One" },
    { id: "g2", name: "Two" },
  ],
  ...over,
});

let next = 100;
const open = (s: WorkspaceState, sessionId: string) => settle(openTestTab(s, sessionId, { id: String(++next), now: 7, newId: () => `n${++next}`, aspect: 1.6 }), s);
const testTab = (s: WorkspaceState) => s.tabs.find((t) => t.kind === "tests")!;

describe("test tabs", () => {
  it("open beside the terminal with the fields of a test view and become active", () => {
    const s = open(state({ tabs: [tab("1"), tab("2")], activeTabId: "2" }), "term-1");
    const t = testTab(s);
    expect(t).toMatchObject({ title: "Tests · t1", profile: "tests", kind: "tests", sessionId: `tests-${t.id}`, testSessionId: "term-1", testSourceTabId: "1", status: "idle", detached: false, groupId: "g1", hidden: false });
    expect(s.activeTabId).toBe(t.id);
    expect(s.layout).toBeNull();
    expect(open(state({ tabs: [tab("1")] }), "term-9")).toEqual(state({ tabs: [tab("1")] }));
  });

  it.each([
    ["on screen", { layout: grid("1", "2"), activeTabId: "1" }, (s: WorkspaceState, id: string) => gridHas(s.layout, id)],
    ["parked", { layout: grid("3"), parkedLayouts: [grid("1", "2")], activeTabId: "3" }, (s: WorkspaceState, id: string) => gridHas(s.layout, id)],
    ["saved, in another group", { activeGroupId: "g2", savedLayouts: { g1: grid("1", "2") }, activeTabId: "4" }, (s: WorkspaceState, id: string) => gridHas(s.savedLayouts.g1, id)],
  ] as Array<[string, Partial<WorkspaceState>, (s: WorkspaceState, id: string) => boolean]>)("join the terminal's grid %s", (_, over, holds) => {
    const tabs = [tab("1"), tab("2"), tab("3"), tab("4", { groupId: "g2" })];
    const s = open(state({ tabs, ...over }), "term-1");
    const t = testTab(s);
    expect(holds(s, t.id)).toBe(true);
    expect(s.activeTabId === t.id).toBe(over.activeGroupId !== "g2");
  });

  it("show a hidden view again, hide all views and go with their terminal", () => {
    let s = open(state({ tabs: [tab("1"), tab("2")], activeTabId: "1" }), "term-1");
    const id = testTab(s).id;
    s = settle(hideTestTabs(s), s);
    expect(testTab(s).hidden).toBe(true);
    expect(s.activeTabId).toBe("1");
    s = open(s, "term-1");
    expect(s.tabs.filter((t) => t.kind === "tests")).toHaveLength(1);
    expect(testTab(s)).toMatchObject({ id, hidden: false });
    s = settle(showTestTabs(settle(hideTestTabs(s), s)), s);
    expect(testTab(s).hidden).toBe(false);
    expect(toSavedForm(s).state.tabs.some((t) => t.kind === "tests")).toBe(false);
    expect(removeTab(s, "1").tabs.map((t) => t.id)).toEqual(["2"]);
  });
});
