import { afterEach, describe, expect, it } from "vitest";

import { installFake } from "../native/fake";
import { Scrollback } from "../records/scrollback";
import { StateStore } from "../records/stateStore";
import { memoryStorage } from "../records/storage";
import { manualTimers, recordingSql } from "../records/testing";
import { parseMembers, parseReport } from "../workspace/detachedRelay";
import { DetachedWindow } from "./detachedWindow";

function make(members = [{ id: "1", sessionId: "term-a", title: "bash" }, { id: "2", sessionId: "term-b", title: "bash 2" }]) {
  const storage = memoryStorage({});
  const timers = manualTimers();
  const stateStore = new StateStore({ db: recordingSql(() => { throw new Error("no database"); }), storage, now: () => 1, setTimer: timers.setTimer });
  const signals: string[] = [];
  const panes: string[] = [];
  const win = new DetachedWindow({
    label: "detached-1",
    members,
    layout: {
      cells: [
        { id: "c1", tabId: "1", col: 0, row: 0, colSpan: 1, rowSpan: 1 },
        { id: "c2", tabId: "2", col: 1, row: 0, colSpan: 1, rowSpan: 1 },
      ],
      columnCount: 2,
      columnRatios: [1, 1],
    },
    stateStore,
    scrollback: new Scrollback(stateStore, storage, () => 1),
    confirm: async () => true,
    home: async () => "/home/u",
    defaultShell: () => ({ path: "/bin/bash", args: ["-l"] }),
    signal: (name) => signals.push(name),
    onPanes: (mode) => panes.push(mode),
  });
  return { win, signals, panes };
}

type Relay = { event: string; payload: Record<string, unknown>; target: unknown };

describe("the detached window", () => {
  let fake: ReturnType<typeof installFake> | null = null;
  afterEach(() => fake?.restore());
  const relays = () => fake!.calls.filter((c) => c.cmd === "emit_terminal_event").map((c) => c.args as unknown as Relay);

  it("adopts its members as a grid and reports its state to the main window without environments", () => {
    fake = installFake({ emit_terminal_event: () => null, "plugin:event|listen": () => null });
    const { win } = make();
    win.start();
    expect(win.store.current.tabs.map((t) => [t.id, t.groupId])).toEqual([["1", "g1"], ["2", "g1"]]);
    expect(win.store.current.layout!.cells).toHaveLength(2);
    expect(win.store.current.activeTabId).toBe("1");
    const report = relays().at(-1)!;
    expect(report).toMatchObject({ event: "terminal-detached-state", target: "main", payload: { windowLabel: "detached-1", activeTabId: "1" } });
    expect(win.store.openTab()).toMatch(/^10\d{5}$/);
  });

  it("reattaches in order (save, flush, drop listeners, then relay) once within 500 ms, and never ends its sessions after", async () => {
    fake = installFake({ emit_terminal_event: () => null, "plugin:event|listen": () => null, pty_kill: () => null });
    const { win, signals } = make();
    win.start();
    expect(await win.reattach(10_000)).toBe(true);
    expect(await win.reattach(10_100)).toBe(false);
    expect(signals).toEqual(["terminal-save-scrollback", "terminal-detach-pty"]);
    const back = relays().at(-1)!;
    expect(back.event).toBe("terminal-reattach");
    expect((back.payload.members as Array<{ id: string }>).map((m) => m.id)).toEqual(["1", "2"]);
    await win.cleanup();
    expect(fake.calls.some((c) => c.cmd === "pty_kill")).toBe(false);
  });

  it("stays as it was when the reattach relay fails", async () => {
    fake = installFake({ emit_terminal_event: (args) => ((args as { event: string }).event === "terminal-reattach" ? Promise.reject("main window is closed") : null), "plugin:event|listen": () => null });
    const { win, panes } = make();
    win.start();
    expect(await win.reattach(10_000)).toBe(false);
    expect(panes).toEqual(["remount"]);
    expect(win.store.current.tabs).toHaveLength(2);
  });

  it("ends every session on close (the initial members while still restoring) and reports an empty window", async () => {
    fake = installFake({ emit_terminal_event: () => null, "plugin:event|listen": () => null, pty_kill: () => null });
    const { win } = make();
    await win.cleanup();
    expect(fake.calls.filter((c) => c.cmd === "pty_kill").map((c) => c.args)).toEqual([{ sessionId: "term-a" }, { sessionId: "term-b" }]);
    expect(relays().at(-1)).toEqual({ event: "terminal-detached-state", target: "main", payload: { windowLabel: "detached-1", members: [], layout: null, activeTabId: null } });
  });

  it("leaves its sessions and their histories to the program's end and tells the main window nothing", async () => {
    fake = installFake({ emit_terminal_event: () => null, "plugin:event|listen": () => null, pty_kill: () => null });
    const { win } = make();
    win.start();
    const before = relays().length;
    win.leaveSessions();
    win.store.renameTab(win.store.current.tabs[0].id, "renamed");
    await win.cleanup();
    expect(fake.calls.some((c) => c.cmd === "pty_kill")).toBe(false);
    expect(relays()).toHaveLength(before);
  });

  it("blocks the close when ending a session fails", async () => {
    fake = installFake({ emit_terminal_event: () => null, "plugin:event|listen": () => null, pty_kill: () => Promise.reject("no") });
    const { win, panes } = make();
    win.start();
    await expect(win.cleanup()).rejects.toBe("no");
    expect(panes).toEqual(["remove", "remount"]);
  });
});

describe("relay payloads", () => {
  it("keeps only members with an id, a session id and a title, and only known fields", () => {
    expect(
      parseMembers([
        { id: "1", sessionId: "s", title: "t", shellArgs: ["-l"], shellEnv: { A: "1" }, isAgent: true, extra: 1 },
        { id: "", sessionId: "s", title: "t" },
        { id: "2", title: "t" },
        { id: "3", sessionId: "s3", title: "t", shellArgs: [1], shellEnv: { A: 2 } },
        null,
      ]),
    ).toEqual([
      { id: "1", sessionId: "s", title: "t", shellArgs: ["-l"], shellEnv: { A: "1" }, isAgent: true },
      { id: "3", sessionId: "s3", title: "t" },
    ]);
    expect(parseMembers("x")).toEqual([]);
  });

  it.each([
    ["a report of a detached window", { windowLabel: "detached-4", members: [], layout: { bad: true }, activeTabId: 3 }, { windowLabel: "detached-4", members: [], layout: null, activeTabId: null }],
    ["another window's label", { windowLabel: "main", members: [] }, null],
    ["no object", "terminal", null],
  ])("%s", (_, payload, expected) => expect(parseReport(payload)).toEqual(expected));
});
