import { describe, expect, it } from "vitest";

import {
  emptyState,
  largestId,
  openTab,
  removeTab,
  restartTab,
  sameJson,
  settle,
  switchGroup,
  syncGroups,
  type OpenContext,
} from "./reducer";
import { parseSavedForm, restoredState, savedFormText, toSavedForm } from "./savedForm";
import type { Grid, Tab, WorkspaceState } from "../records/workspace";
import { diskPath } from "../files/reuse";

let counter = 0;
const ctx = (over: Partial<OpenContext> = {}): OpenContext => ({
  id: String(++counter),
  uuid: () => `u${counter}`,
  now: 1000,
  defaultShell: { path: "/bin/bash", args: ["-l"] },
  ...over,
});

const grid = (...tabIds: string[]): Grid => ({
  cells: tabIds.map((tabId, i) => ({ id: `c${i}`, tabId, col: i, row: 0, colSpan: 1, rowSpan: 1 })),
  columnCount: tabIds.length,
  columnRatios: tabIds.map(() => 1),
});

const tab = (id: string, over: Partial<Tab> = {}): Tab => ({
  id,
  title: `t${id}`,
  profile: "code-assistant",
  sessionId: `term-${id}`,
  status: "running",
  openedAt: 0,
  ...over,
});

const projects = [
  { id: "p1", name: "Home", rootPath: "/home/u" },
  { id: "p2", name: "Work", rootPath: "/work" },
];

describe("opening tabs", () => {
  it("titles two default-shell terminals of one project bash and bash 2 in the project's folder", () => {
    let s = syncGroups(emptyState(), projects, "p1");
    s = openTab(s, {}, ctx());
    s = openTab(s, {}, ctx());
    expect(s.tabs.map((t) => [t.title, t.cwd, t.shellPath, t.groupId])).toEqual([
      ["bash", "/home/u", "/bin/bash", "p1"],
      ["bash 2", "/home/u", "/bin/bash", "p1"],
    ]);
    expect(s.activeTabId).toBe(s.tabs[1].id);
    expect(s.tabs[0].sessionId).toMatch(/^term-u/);
  });

  it("lets the caller's variables override the default shell's and names an agent tab by its profile", () => {
    let s = openTab(emptyState(), { shellEnv: { A: "caller" } }, ctx({ defaultShell: { path: "C:\\x\\pwsh.exe", args: [], env: { A: "d", B: "d" } } }));
    expect(s.tabs[0]).toMatchObject({ title: "pwsh", shellEnv: { A: "caller", B: "d" } });
    s = openTab(s, { isAgent: true, profile: "data-analyst" }, ctx());
    expect(s.tabs[1]).toMatchObject({ title: "Data", isAgent: true });
    expect(s.tabs[1].shellPath).toBeUndefined();
  });
});

describe("closing and restarting", () => {
  it("removes the tab with its tests and plugin panes (not its application panes) and activates the grid's first cell", () => {
    const s: WorkspaceState = {
      ...emptyState(),
      tabs: [
        tab("1"),
        tab("2"),
        tab("3"),
        tab("4", { kind: "tests", testSourceTabId: "1" }),
        tab("5", { kind: "plugin", pluginSourceTabId: "1" }),
        tab("6", { kind: "app", appSourceTabId: "1" }),
      ],
      layout: grid("1", "2", "3"),
      activeTabId: "1",
    };
    const next = settle(removeTab(s, "1"), s);
    expect(next.tabs.map((t) => t.id)).toEqual(["2", "3", "6"]);
    expect(next.layout!.cells.map((c) => [c.tabId, c.col])).toEqual([
      ["2", 0],
      ["3", 1],
    ]);
    expect(next.activeTabId).toBe("2");
    expect(settle(removeTab(next, "2"), next).layout).toBeNull();
  });

  it("gives a restarted agent tab the new id after --session-id", () => {
    const s = { ...emptyState(), tabs: [tab("1", { isAgent: true, shellArgs: ["--session-id", "old", "--x"], status: "error" as const })] };
    expect(restartTab(s, "1", "term-new").tabs[0]).toMatchObject({
      sessionId: "term-new",
      status: "running",
      shellArgs: ["--session-id", "term-new", "--x"],
    });
  });
});

describe("groups", () => {
  it("moves tabs of the default group into the active project and keeps each group's grid", () => {
    let s: WorkspaceState = { ...emptyState(), tabs: [tab("1"), tab("2")], activeTabId: "2" };
    s = settle(syncGroups(s, projects, "p2"), s);
    expect(s.activeGroupId).toBe("p2");
    expect(s.tabs.every((t) => t.groupId === "p2")).toBe(true);
    expect(s.activeTabId).toBe("2");
    s = settle({ ...s, layout: grid("1", "2") }, s);
    s = settle(switchGroup(s, "p1"), s);
    expect(s.layout).toBeNull();
    expect(s.activeTabId).toBeNull();
    s = settle(switchGroup(s, "p2"), s);
    expect(s.layout!.cells.map((c) => c.tabId)).toEqual(["1", "2"]);
    expect(s.activeTabId).toBe("1");
  });

  it("colours a new grid with the colour its tabs had, else the first free one", () => {
    const base = { ...emptyState(), tabs: [tab("1"), tab("2"), tab("3"), tab("4")] };
    const first = settle({ ...base, layout: grid("1", "2") }, null);
    expect(first.layout!.color).toBe("clay");
    const again = settle({ ...first, layout: grid("1", "2", "3") }, first);
    expect(again.layout!.color).toBe("clay");
    const two = settle({ ...again, parkedLayouts: [grid("4", "3")] }, again);
    expect(two.parkedLayouts).toEqual([]); // 3 already sits in the grid on screen
  });
});

describe("saved form", () => {
  it("drops panes, foreign variables, tickets and the text of clean files with a path", () => {
    const s: WorkspaceState = {
      ...emptyState(),
      tabs: [
        tab("1", { shellEnv: { TERM: "x", SECRET: "y" } }),
        tab("2", { isAgent: true, shellEnv: { HOME: "/h" } }),
        tab("3", { kind: "file", path: "/a.txt", content: "big", isDirty: false, documentTicket: "t" }),
        tab("4", { kind: "file", path: "/b.txt", content: "edited", isDirty: true }),
        tab("5", { kind: "tests", testSourceTabId: "1" }),
      ],
      activeTabId: "5",
    };
    const saved = toSavedForm(s).state;
    expect(saved.activeTabId).toBe("1");
    expect(saved.tabs.map((t) => t.id)).toEqual(["1", "2", "3", "4"]);
    expect(saved.tabs[0].shellEnv).toEqual({ TERM: "x" });
    expect(saved.tabs[1].shellEnv).toBeUndefined();
    expect(saved.tabs[2].content).toBeUndefined();
    expect(saved.tabs[2].documentTicket).toBeUndefined();
    expect(saved.tabs[3].content).toBe("edited");
  });

  it("keeps a document's unsaved mark, so that a start can name edits nothing kept", () => {
    const doc = tab("3", { kind: "file", path: "/b.xlsx", fullPath: "/b.xlsx", content: "", document: {}, isDirty: true });
    const text = tab("4", { kind: "file", path: "/b.txt", fullPath: "/b.txt", content: "edited", isDirty: true });
    const clean = tab("5", { kind: "file", path: "/c.xlsx", fullPath: "/c.xlsx", content: "", document: {}, isDirty: false });
    const s: WorkspaceState = { ...emptyState(), tabs: [tab("1"), doc, text, clean] };
    const saved = toSavedForm(s).state;
    expect(saved.tabs.map((t) => !!t.isDirty)).toEqual([false, true, true, false]);
    expect(restoredState(saved, 5).tabs.map((t) => !!t.isDirty)).toEqual([false, true, true, false]);
    // The unsaved document keeps its empty text, so the start does not read its file as text over the mark.
    expect(saved.tabs.map((t) => t.content)).toEqual([undefined, "", "edited", undefined]);
  });

  const form = (state: Partial<WorkspaceState>) => JSON.stringify({ version: 1, state: { ...emptyState(), ...state } });
  it.each([
    ["valid", form({ tabs: [tab("1"), tab("2")] }), true],
    ["shared session id", form({ tabs: [tab("1"), tab("2", { sessionId: "term-1" })] }), false],
    ["duplicate tab id", form({ tabs: [tab("1"), tab("1", { sessionId: "x" })] }), false],
    ["unknown active group", form({ activeGroupId: "nope" }), false],
    ["bad grid", form({ layout: { ...grid("1", "2"), columnRatios: [1] } }), false],
    ["version 2", JSON.stringify({ version: 2, state: emptyState() }), false],
    ["not JSON", "{", false],
  ])("%s", (_name, text, ok) => {
    expect(parseSavedForm(text) !== null).toBe(ok);
  });

  it("restores three tabs detached into one window as a parked grid and continues the id counter", () => {
    const saved = parseSavedForm(
      form({
        tabs: [tab("1"), ...["7", "8", "9"].map((id) => tab(id, { detached: true, detachedWindowLabel: "detached-7" }))],
        activeTabId: null,
        detachedLayouts: { "detached-7": { groupId: "g1", layout: grid("7", "8", "9"), activeTabId: "8" } },
      }),
    )!;
    const s = restoredState(saved, 5);
    expect(s.tabs.every((t) => !t.detached && t.status === "running" && t.detachedWindowLabel === undefined)).toBe(true);
    expect(s.activeTabId).toBe("8");
    // the active tab's parked grid comes on screen
    expect(s.layout!.cells.map((c) => c.tabId)).toEqual(["7", "8", "9"]);
    expect(largestId(s)).toBe(9);
  });
});

describe("the saved form of file tabs", () => {
  it("keeps the text of scratch, untitled and placeholder tabs, and drops it for clean files on disk", () => {
    const tab = (id: string, extra: Partial<Tab>): Tab => ({ id, title: id, profile: "file", kind: "file", sessionId: `file-${id}`, status: "idle", openedAt: 0, content: "text", ...extra });
    const tabs = [
      tab("disk", { path: "src/a.ts", fullPath: "/p/src/a.ts" }),
      tab("old", { path: "/p/b.ts" }),
      tab("scratch", { path: "notes/a.md" }),
      tab("untitled", { path: "Untitled" }),
      tab("binary", { path: "b.zip", fullPath: "/p/b.zip", placeholder: true }),
      tab("edited", { path: "c.ts", fullPath: "/p/c.ts", isDirty: true }),
    ];
    expect(tabs.map((t) => diskPath(t) ?? null)).toEqual(["/p/src/a.ts", "/p/b.ts", null, null, "/p/b.zip", "/p/c.ts"]);
    const saved = toSavedForm({ ...emptyState(), tabs }).state.tabs;
    expect(saved.map((t) => t.content ?? null)).toEqual([null, null, "text", "text", "text", "text"]);
  });
});

describe("a saved form within the stored value's limit", () => {
  const tab = (id: string, content: string): Tab => ({ id, title: id, profile: "file", kind: "file", sessionId: `file-${id}`, status: "idle", openedAt: 0, path: `${id}.txt`, fullPath: `/p/${id}.txt`, content, isDirty: true });
  const whole = (big: string) => JSON.stringify(toSavedForm({ ...emptyState(), tabs: [tab("small", "x".repeat(50)), tab("big", big)] })).length;
  it.each([
    ["everything fits: all kept", "\n".repeat(300), whole("\n".repeat(300)), []],
    ["one text is longer than the limit by itself: it goes", "y".repeat(3000), 2000, ["big"]],
    ["its line ends' escapes push the form over: the largest goes", "\n".repeat(300), whole("\n".repeat(300)) - 1, ["big"]],
    ["nothing fits: every text goes, largest first", "y".repeat(3000), 10, ["big", "small"]],
  ])("%s", (_name, big, limit, apart) => {
    const out = savedFormText({ ...emptyState(), tabs: [tab("small", "x".repeat(50)), tab("big", big)] }, limit);
    // unsaved texts left out are kept in files of their own: marked, still unsaved
    expect(out.apart).toEqual(apart);
    expect(out.leftOut).toEqual([]);
    if (apart.length < 2) expect(out.text.length).toBeLessThanOrEqual(limit);
    const saved = JSON.parse(out.text).state.tabs as Tab[];
    expect(saved.filter((t) => t.content === undefined && t.keptText && t.isDirty).map((t) => t.id)).toEqual([...apart].reverse());
  });

  it("leaves out a clean text without a file as it is, with no mark", () => {
    const out = savedFormText({ ...emptyState(), tabs: [{ ...tab("scratch", "y".repeat(3000)), isDirty: false, path: "Untitled", fullPath: undefined }] }, 2000);
    expect([out.leftOut, out.apart]).toEqual([["scratch"], []]);
    expect(JSON.parse(out.text).state.tabs[0]).not.toHaveProperty("keptText");
  });
});

describe("telling whether a change altered anything", () => {
  const shared = { content: "x".repeat(10) };
  it.each([
    [{ a: 1, b: undefined }, { a: 1 }, true],
    [{ a: [1, { b: shared }] }, { a: [1, { b: shared }] }, true],
    [{ a: [1, 2] }, { a: [1, 2, 3] }, false],
    [{ a: { b: "x" } }, { a: { b: "y" } }, false],
    [{ a: null }, { a: {} }, false],
    [{ a: [] }, { a: {} }, false],
    [{ a: 1 }, { b: 1 }, false],
  ])("%j and %j: %s", (a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
    expect(sameJson(a, b)).toBe(JSON.stringify(a) === JSON.stringify(b));
  });
});
