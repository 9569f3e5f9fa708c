import { describe, expect, it } from "vitest";

import { readingOrder } from "./grid";
import { emptyState, settle, setActiveTab } from "./reducer";
import {
  applyDetachedState,
  detachMembers,
  dockTab,
  joinSplit,
  markDetached,
  removeFromSplit,
  splitTab,
  takeBack,
  type SplitContext,
} from "./split";
import type { Grid, Tab, WorkspaceState } from "../records/workspace";

const tab = (id: string, over: Partial<Tab> = {}): Tab => ({
  id,
  title: `t${id}`,
  profile: "code-assistant",
  sessionId: `term-${id}`,
  status: "running",
  openedAt: 0,
  groupId: "g1",
  ...over,
});

const row = (...tabIds: string[]): Grid => ({
  cells: tabIds.map((tabId, i) => ({ id: `c${tabId}`, tabId, col: i, row: 0, colSpan: 1, rowSpan: 1 })),
  columnCount: tabIds.length,
  columnRatios: tabIds.map(() => 1),
});

function ctx(): SplitContext {
  let n = 100;
  return { newId: () => String(++n), aspect: 16 / 9 };
}

function state(tabs: Tab[], over: Partial<WorkspaceState> = {}): WorkspaceState {
  return settle({ ...emptyState(), tabs, activeTabId: tabs[0]?.id ?? null, ...over }, null);
}

// The grid on screen as rows of tab ids.
function screen(s: WorkspaceState): string[] {
  if (!s.layout) return [];
  const rows = s.layout.cells.reduce((n, c) => Math.max(n, c.row + c.rowSpan), 0);
  const out = Array.from({ length: rows }, () => Array(s.layout!.columnCount).fill("."));
  for (const c of s.layout.cells) for (let r = c.row; r < c.row + c.rowSpan; r++) for (let x = c.col; x < c.col + c.colSpan; x++) out[r][x] = c.tabId;
  return out.map((r) => r.join(" "));
}

describe("split operations on the workspace", () => {
  it("splits the only tab into two columns, then the right one into three", () => {
    let s = state([tab("1"), tab("2"), tab("3")]);
    s = settle(splitTab(s, "1", "2", "vertical", ctx()), s);
    expect(screen(s)).toEqual(["1 2"]);
    expect(s.activeTabId).toBe("2");
    s = settle(splitTab(s, "2", "3", "vertical", ctx()), s);
    expect(screen(s)).toEqual(["1 2 3"]);
    expect(s.layout!.color).toBe("clay");
  });

  it("joins a tab to the anchor's grid in reading order, arranged auto, and makes it active", () => {
    const s = state([tab("1"), tab("2"), tab("3")], { layout: row("1", "2"), activeTabId: "1" });
    const joined = settle(joinSplit(s, "3", "1", ctx()), s);
    expect(screen(joined)).toEqual(["1 2", "1 3"]);
    expect(joined.activeTabId).toBe("3");
    expect(joinSplit(s, "1", "1", ctx())).toBe(s);
    expect(joinSplit(s, "3", "9", ctx())).toBe(s);
  });

  it("parks a grid of another group that a tab joins", () => {
    const s = state([tab("1"), tab("2", { groupId: "g2" }), tab("3", { groupId: "g2" })], {
      groups: [{ id: "g1", name: "A" }, { id: "g2", name: "B" }],
    });
    const joined = settle(joinSplit(s, "3", "2", ctx()), s);
    expect(joined.layout).toBeNull();
    expect(joined.parkedLayouts!.map((g) => readingOrder(g).map((c) => c.tabId))).toEqual([["2", "3"]]);
  });

  it.each([
    ["right: the dragged tab ends on the right", "right", ["2 1"]],
    ["left: the dragged tab stays on the left", "left", ["1 2"]],
    ["bottom: the dragged tab ends below", "bottom", ["2", "1"]],
  ])("docks a tab on its own pane without a grid, %s", (_, edge, expected) => {
    const s = state([tab("1"), tab("2")]);
    const docked = settle(dockTab(s, "1", "1", edge as "right", ctx(), "2"), s);
    expect(screen(docked)).toEqual(expected);
    expect(docked.activeTabId).toBe("1");
  });

  it("swaps panes on a centre drop and docks at an edge of another pane", () => {
    const s = state([tab("1"), tab("2"), tab("3")], { layout: row("1", "3"), activeTabId: "1" });
    expect(screen(settle(dockTab(s, "1", "3", "center", ctx()), s))).toEqual(["3 1"]);
    expect(screen(settle(dockTab(s, "2", "1", "left", ctx()), s))).toEqual(["2 1 3"]);
    expect(dockTab(s, "1", "1", "left", ctx(), "9")).toBe(s);
  });

  it("removes the active tab from the grid and activates the grid's first cell", () => {
    const s = state([tab("1"), tab("2"), tab("3")], { layout: row("1", "2", "3"), activeTabId: "1" });
    const out = settle(removeFromSplit(s, "1"), s);
    expect(screen(out)).toEqual(["2 3"]);
    expect(out.activeTabId).toBe("2");
  });

  it("parks the grid when a tab outside it becomes active and shows it again for a member", () => {
    const s = state([tab("1"), tab("2"), tab("3")], { layout: row("1", "2"), activeTabId: "1" });
    const alone = settle(setActiveTab(s, "3"), s);
    expect(alone.layout).toBeNull();
    expect(alone.parkedLayouts).toHaveLength(1);
    const back = settle(setActiveTab(alone, "2"), alone);
    expect(screen(back)).toEqual(["1 2"]);
    expect(back.parkedLayouts).toEqual([]);
  });
});

describe("detached windows", () => {
  it("takes the whole grid on screen only when every member is a terminal", () => {
    const terminals = state([tab("1"), tab("2"), tab("3")], { layout: row("1", "2"), activeTabId: "1" });
    expect(detachMembers(terminals, "2")!.tabs.map((t) => t.id)).toEqual(["1", "2"]);
    expect(detachMembers(terminals, "3")).toEqual({ tabs: [terminals.tabs[2]], layout: null });
    const withFile = state([tab("1"), tab("2", { kind: "file", profile: "file" })], { layout: row("1", "2"), activeTabId: "1" });
    expect(detachMembers(withFile, "1")).toBeNull();
  });

  it("marks members detached, remembers the window's former place, and takes them back", () => {
    const s = state([tab("1"), tab("2"), tab("3")], { layout: row("1", "2"), activeTabId: "1" });
    const out = settle(markDetached(s, ["1", "2"], "detached-1"), s);
    expect(out.tabs.filter((t) => t.detached).map((t) => [t.id, t.detachedWindowLabel])).toEqual([["1", "detached-1"], ["2", "detached-1"]]);
    expect(out.layout).toBeNull();
    expect(out.activeTabId).toBe("3");
    expect(out.detachedLayouts["detached-1"]).toEqual({ groupId: "g1", layout: s.layout, activeTabId: "1" });

    const members = [{ id: "1", sessionId: "term-1", title: "t1" }, { id: "2", sessionId: "term-2", title: "renamed" }];
    const back = settle(takeBack(out, members, row("1", "2"), "detached-1", 5), out);
    expect(back.tabs.map((t) => [t.id, t.title, !!t.detached])).toEqual([["1", "t1", false], ["2", "renamed", false], ["3", "t3", false]]);
    expect(screen(back)).toEqual(["1 2"]);
    expect(back.activeTabId).toBe("1");
    expect(back.detachedLayouts).toEqual({});
  });

  it("follows a detached window's report and ignores a label no tab carries", () => {
    const s = state([tab("1", { detached: true, detachedWindowLabel: "detached-1", cwd: "/w" }), tab("3")], { activeTabId: "3" });
    const report = {
      windowLabel: "detached-1",
      members: [{ id: "1", sessionId: "term-1", title: "t1" }, { id: "1000007", sessionId: "term-x", title: "new", shellEnv: { A: "1" } }],
      layout: row("1", "1000007"),
      activeTabId: "1000007",
    };
    const out = applyDetachedState(s, report, 5);
    expect(out.tabs.map((t) => [t.id, t.cwd, t.detachedWindowLabel, t.groupId, t.shellEnv])).toEqual([
      ["1", "/w", "detached-1", "g1", undefined],
      ["1000007", undefined, "detached-1", "g1", undefined],
      ["3", undefined, undefined, "g1", undefined],
    ]);
    expect(out.detachedLayouts["detached-1"]).toEqual({ groupId: "g1", layout: report.layout, activeTabId: "1000007" });
    expect(applyDetachedState(s, { ...report, windowLabel: "detached-9" }, 5)).toBe(s);
    const closed = applyDetachedState(out, { windowLabel: "detached-1", members: [], layout: null, activeTabId: null }, 5);
    expect(closed.tabs.map((t) => t.id)).toEqual(["3"]);
    expect(closed.detachedLayouts).toEqual({});
  });
});
