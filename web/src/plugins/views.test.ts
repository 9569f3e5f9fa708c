import { describe, expect, it, vi } from "vitest";

import { emptyState, settle } from "../workspace/reducer";
import type { Grid, Tab, WorkspaceState } from "../records/workspace";
import { isVisible, shouldSend } from "./appDock";
import { CallRegistry, KEEP_FINISHED, parseCall, referenceChanges, type PluginCall } from "./calls";
import { launchTerminal, openAppTab, openPluginTab, referencedCalls, setAppWindow } from "./pluginTabs";
import { ViewSession, type SessionDeps } from "./viewSession";

const call = (id: string, over: Partial<PluginCall> = {}): PluginCall => ({
  id,
  plugin: "tldraw",
  pluginName: "tldraw",
  pluginLogo: "/plugins/tldraw.svg",
  terminal: "term-1",
  agent: { id: "claude", name: "Claude Code" },
  tool: { name: "draw", title: "Draw" },
  arguments: { canvasId: "c1" },
  viewUrl: "http://p-0123456789abcdef0123456789abcdef.localhost:4567/view/" + id,
  view: { permissions: {}, csp: {} },
  ...over,
});

describe("call registry", () => {
  it("reads plugin-call payloads and refuses what is not one", () => {
    expect(parseCall({ id: "a", plugin: "p", viewUrl: "http://x", agent: { id: "claude", name: null }, tool: { name: "t", _meta: {} }, terminal: null })).toMatchObject({
      id: "a",
      pluginName: "p",
      agent: { id: "claude", name: null },
      tool: { name: "t" },
      terminal: null,
      view: null,
    });
    for (const bad of [null, "x", { id: 1, plugin: "p", viewUrl: "u" }, { id: "a", plugin: "p" }]) expect(parseCall(bad)).toBeNull();
  });

  it.each([
    [{ id: "a", result: { content: [] } }, "done"],
    [{ id: "a", result: { isError: true } }, "failed"],
    [{ id: "a", result: { isError: "yes" } }, "done"],
    [{ id: "a", error: "The plugin server answered 500" }, "failed"],
  ])("a result %j makes the call %s", (payload, status) => {
    const registry = new CallRegistry();
    registry.start(call("a"), 1);
    expect(registry.finish(payload, 2)?.status).toBe(status);
    expect(registry.finish({ id: "other" }, 2)).toBeNull();
  });

  it("keeps running and referenced calls, and the 64 newest others", () => {
    const registry = new CallRegistry();
    registry.start(call("running"), 0);
    registry.start(call("kept"), 0);
    registry.finish({ id: "kept", result: {} }, 0);
    for (let i = 1; i <= KEEP_FINISHED + 1; i++) {
      registry.start(call(`c${i}`), i);
      registry.finish({ id: `c${i}`, result: {} }, i);
    }
    registry.trim(new Set(["kept"]));
    expect(registry.entries.has("running")).toBe(true);
    expect(registry.entries.has("kept")).toBe(true);
    expect(registry.entries.has("c1")).toBe(false);
    expect(registry.entries.has("c2")).toBe(true);
    expect(registry.entries.size).toBe(KEEP_FINISHED + 2);
  });

  it("names the references that came and went", () => {
    expect(referenceChanges(new Set(["a", "b"]), new Set(["b", "c"]))).toEqual({ retained: ["c"], released: ["a"] });
  });
});

const grid = (...tabIds: string[]): Grid => ({
  cells: tabIds.map((tabId, i) => ({ id: `c${i}`, tabId, col: i, row: 0, colSpan: 1, rowSpan: 1 })),
  columnCount: tabIds.length,
  columnRatios: tabIds.map(() => 1),
});
const tab = (id: string, over: Partial<Tab> = {}): Tab => ({ id, title: `t${id}`, profile: "code-assistant", sessionId: `term-${id}`, status: "running", openedAt: 0, groupId: "g1", ...over });
const state = (over: Partial<WorkspaceState>): WorkspaceState => ({ ...emptyState(), groups: [{ id: "g1", name: "One" }, { id: "g2", name: "Two" }], ...over });
let next = 100;
const ctx = () => ({ id: String(++next), now: 7, newId: () => `n${++next}`, aspect: 1.6 });

describe("plugin tabs", () => {
  it("opens one tab per terminal and plugin beside the terminal, and reuses it", () => {
    const s0 = state({ tabs: [tab("1"), tab("2")], layout: grid("1", "2"), activeTabId: "1", activeGroupId: "g1" });
    const s1 = settle(openPluginTab(s0, { id: "callA", plugin: "tldraw", pluginName: "tldraw", terminal: "term-1" }, ctx()), s0);
    const plugin = s1.tabs.find((t) => t.kind === "plugin")!;
    expect(plugin).toMatchObject({ title: "tldraw · t1", profile: "plugin", pluginId: "tldraw", pluginCallId: "callA", pluginSourceTabId: "1", status: "idle", groupId: "g1" });
    expect(plugin.sessionId).toBe(`plugin-${plugin.id}`);
    expect(s1.activeTabId).toBe(plugin.id);
    expect(s1.layout?.cells.map((c) => c.tabId)).toContain(plugin.id);

    const s2 = settle(openPluginTab(s1, { id: "callB", plugin: "tldraw", pluginName: "tldraw", terminal: "term-1" }, ctx()), s1);
    expect(s2.tabs.filter((t) => t.kind === "plugin")).toEqual([{ ...plugin, pluginCallId: "callB", hidden: false }]);
    expect(referencedCalls(s2)).toEqual(new Set(["callB"]));
    expect(openPluginTab(s2, { id: "x", plugin: "tldraw", pluginName: "tldraw", terminal: "nobody" }, ctx())).toBe(s2);
  });

  it("does not take the focus from another project", () => {
    const s0 = state({ tabs: [tab("1", { groupId: "g2" }), tab("2")], activeTabId: "2", activeGroupId: "g1" });
    const s1 = openPluginTab(s0, { id: "c", plugin: "p", pluginName: "P", terminal: "term-1" }, ctx());
    expect(s1.activeTabId).toBe("2");
    expect(s1.tabs.find((t) => t.kind === "plugin")?.groupId).toBe("g2");
  });

  it("finds the launch terminal behind plugin, test and application tabs", () => {
    const tabs = [tab("1"), tab("2"), tab("p", { kind: "plugin", pluginSourceTabId: "2" }), tab("o", { groupId: "g2" })];
    expect(launchTerminal(state({ tabs, activeTabId: "p", activeGroupId: "g1" }))?.id).toBe("2");
    expect(launchTerminal(state({ tabs, activeTabId: null, activeGroupId: "g1" }))?.id).toBe("1");
    expect(launchTerminal(state({ tabs: [tab("o", { groupId: "g2" })], activeTabId: null, activeGroupId: "g1" }))).toBeNull();
  });

  it("keeps one application window in one pane", () => {
    const s0 = state({ tabs: [tab("1"), tab("2")], activeTabId: "1", activeGroupId: "g1" });
    const s1 = openAppTab(s0, "1", { appId: "gimp", appName: "GIMP", hwnd: "42" }, ctx());
    const app = s1.tabs.find((t) => t.kind === "app")!;
    expect(app).toMatchObject({ title: "GIMP", profile: "app", appHwnd: "42", appSourceTabId: "1" });
    const s2 = openAppTab({ ...s1, activeTabId: "2" }, "2", { appId: "gimp", appName: "GIMP", hwnd: "42" }, ctx());
    expect(s2.activeTabId).toBe(app.id);
    expect(s2.tabs.filter((t) => t.kind === "app")).toHaveLength(1);
    const s3 = openAppTab(s1, "1", { appId: "gimp", appName: "GIMP", title: "Untitled" }, ctx());
    expect(s3.tabs.filter((t) => t.kind === "app")).toEqual([{ ...app, title: "Untitled", hidden: false }]);
    const s4 = openAppTab(s3, "2", { appId: "gimp", appName: "GIMP" }, ctx());
    const second = s4.tabs.filter((t) => t.kind === "app")[1];
    expect(setAppWindow(s4, second.id, "42")).toBe("This application window is already shown in another pane.");
  });
});

describe("application docking", () => {
  const box = { x: 1, y: 2, width: 300, height: 200, visible: true };
  it.each([
    [null, box, 0, true],
    [{ box, at: 0 }, box, 999, false],
    [{ box, at: 0 }, box, 1000, true],
    [{ box, at: 0 }, { ...box, width: 301 }, 10, true],
    [{ box, at: 0 }, { ...box, visible: false }, 10, true],
  ])("last %j, box %j at %d: send %s", (last, now, at, expected) => expect(shouldSend(last, now, at)).toBe(expected));
  it.each([
    [{ width: 9, height: 9 }, true, true, false, true],
    [{ width: 8, height: 100 }, true, true, false, false],
    [{ width: 100, height: 100 }, false, true, false, false],
    [{ width: 100, height: 100 }, true, false, false, false],
    [{ width: 100, height: 100 }, true, true, true, false],
  ])("visibility of %j", (rect, laidOut, shown, overlay, expected) => expect(isVisible(rect, laidOut, shown, overlay)).toBe(expected));
});

interface Harness {
  session: ViewSession;
  posted: any[];
  invoked: Array<[string, Record<string, unknown>]>;
  answers: Map<string, (args: Record<string, unknown>) => unknown>;
  opened: string[];
  clock: { now: number };
  flush: () => Promise<void>;
}

function harness(over: Partial<SessionDeps> = {}, plugin = "tldraw"): Harness {
  const posted: any[] = [];
  const invoked: Array<[string, Record<string, unknown>]> = [];
  const answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  const opened: string[] = [];
  const clock = { now: 10_000 };
  const session = new ViewSession({
    call: call("call-1", { plugin, pluginName: plugin }),
    deliverInput: true,
    post: (m) => posted.push(m),
    invoke: async <T,>(command: string, args: Record<string, unknown>) => {
      invoked.push([command, args]);
      const answer = answers.get(command);
      return (answer ? await answer(args) : null) as T;
    },
    openLink: async (url) => opened.push(url),
    now: () => clock.now,
    context: () => ({ theme: "dark", containerDimensions: { width: 640, height: 480 }, locale: "en-GB", timeZone: "UTC", touch: false }),
    log: () => undefined,
    ...over,
  });
  const flush = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  return { session, posted, invoked, answers, opened, clock, flush };
}

const events = (h: Harness) => h.invoked.filter(([c]) => c === "plugin_view_event").map(([, a]) => a.event);
const answerOf = (h: Harness, id: unknown) => h.posted.find((m) => m.id === id && !m.method);

describe("view session", () => {
  it("initializes, hands over the input and then the outcome, in order", async () => {
    const h = harness();
    h.session.receive({ jsonrpc: "2.0", id: 1, method: "ui/initialize", params: { protocolVersion: "2025-01-01", appCapabilities: { availableDisplayModes: ["inline"] } } });
    await h.flush();
    const init = answerOf(h, 1).result;
    expect(init.protocolVersion).toBe("2025-01-01");
    expect(init.hostInfo).toEqual({ name: "Quillmark", version: "1" });
    expect(init.hostCapabilities.sandbox).toEqual({ permissions: {}, csp: {} });
    expect(init.hostContext).toMatchObject({ displayMode: "inline", availableDisplayModes: ["inline"], userAgent: "Quillmark", platform: "desktop", toolInfo: { id: "call-1" } });
    h.session.ended({ call: call("call-1"), status: "done", startedAt: 0, result: { content: [{ type: "text", text: "drawn" }] } });
    expect(h.posted.filter((m) => m.method)).toEqual([]);
    h.session.receive({ jsonrpc: "2.0", method: "ui/notifications/initialized" });
    h.session.receive({ jsonrpc: "2.0", method: "ui/notifications/initialized" });
    await h.flush();
    expect(h.posted.filter((m) => m.method).map((m) => m.method)).toEqual(["ui/notifications/tool-input", "ui/notifications/host-context-changed", "ui/notifications/tool-result"]);
    expect(h.posted[1].params).toEqual({ arguments: { canvasId: "c1" } });
    expect(events(h)).toEqual(["opened", "input"]);
    expect(h.session.ready).toBe(true);
  });

  it.each([
    [{ protocolVersion: 5 }, "2026-01-26", "fullscreen"],
    [{ appCapabilities: { availableDisplayModes: ["inline", "fullscreen"] } }, "2026-01-26", "fullscreen"],
  ])("initialize %j", async (params, version, mode) => {
    const h = harness();
    h.session.receive({ jsonrpc: "2.0", id: "i", method: "ui/initialize", params });
    await h.flush();
    expect(answerOf(h, "i").result.protocolVersion).toBe(version);
    expect(answerOf(h, "i").result.hostContext.displayMode).toBe(mode);
  });

  it("relays requests, refuses other methods and rations links", async () => {
    const h = harness();
    h.answers.set("plugin_view_request", (a) => ({ relayed: a.method }));
    h.session.receive({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "app_only", arguments: { a: 1 } } });
    h.session.receive({ jsonrpc: "2.0", id: 2, method: "sampling/createMessage", params: {} });
    h.session.receive({ jsonrpc: "2.0", id: 3, method: "ui/open-link", params: { url: "file:///etc/passwd" } });
    h.session.receive({ jsonrpc: "2.0", id: 4, method: "ui/open-link", params: { url: "https://tldraw.dev/x" } });
    await h.flush();
    h.clock.now += 2999;
    h.session.receive({ jsonrpc: "2.0", id: 5, method: "ui/open-link", params: { url: "https://tldraw.dev/y" } });
    h.session.receive({ jsonrpc: "2.0", id: 6, method: "ui/request-display-mode", params: { mode: "inline" } });
    h.session.receive({ jsonrpc: "1.0", id: 7, method: "ping" });
    await h.flush();
    h.clock.now += 1;
    h.session.receive({ jsonrpc: "2.0", id: 8, method: "ui/open-link", params: { url: "https://tldraw.dev/z" } });
    await h.flush();
    expect(answerOf(h, 1).result).toEqual({ relayed: "tools/call" });
    expect(h.invoked.find(([c]) => c === "plugin_view_request")![1]).toEqual({ callId: "call-1", method: "tools/call", params: { name: "app_only", arguments: { a: 1 } } });
    expect(answerOf(h, 2).error).toEqual({ code: -32000, message: "sampling/createMessage is not supported by Quillmark" });
    expect(answerOf(h, 3).error.message).toBe("Only web links can be opened");
    expect(answerOf(h, 4).result).toEqual({});
    expect(answerOf(h, 5).error.message).toBe("Links are opened at most once every few seconds");
    expect(answerOf(h, 6).result).toEqual({ mode: "fullscreen" });
    expect(answerOf(h, 7)).toBeUndefined();
    expect(answerOf(h, 8).result).toEqual({});
    expect(h.opened).toEqual(["https://tldraw.dev/x", "https://tldraw.dev/z"]);
  });

  it("a tldraw view that did not get the input is not sent the outcome", async () => {
    const h = harness({ deliverInput: false });
    h.session.ended({ call: call("call-1"), status: "failed", startedAt: 0, error: "boom" });
    h.session.receive({ jsonrpc: "2.0", method: "ui/notifications/initialized" });
    await h.flush();
    expect(h.posted.map((m) => m.method)).toEqual(["ui/notifications/host-context-changed"]);
    const other = harness({ deliverInput: false }, "excalidraw");
    other.session.ended({ call: call("call-1"), status: "failed", startedAt: 0, error: "boom" });
    other.session.receive({ jsonrpc: "2.0", method: "ui/notifications/initialized" });
    expect(other.posted.at(-1)).toEqual({ jsonrpc: "2.0", method: "ui/notifications/tool-cancelled", params: { reason: "boom" } });
  });

  it("reloads a tldraw view once its canvas is saved", async () => {
    const h = harness();
    h.answers.set("plugin_view_request", () => ({ content: [] }));
    h.session.receive({ jsonrpc: "2.0", method: "ui/notifications/initialized" });
    const inert: boolean[] = [];
    const reload = h.session.prepareReload((on) => inert.push(on), true);
    await h.flush();
    expect(h.posted.at(-1)).toMatchObject({ method: "ui/notifications/host-context-changed", params: { displayMode: "inline" } });
    expect(h.invoked.some(([c]) => c === "plugin_prepare_reload")).toBe(false);
    h.session.receive({ jsonrpc: "2.0", id: 9, method: "tools/call", params: { name: "save_checkpoint", arguments: { canvasId: "c1", checkpointId: "k" } } });
    await h.flush();
    expect(h.invoked.some(([c]) => c === "plugin_prepare_reload")).toBe(true);
    const teardown = h.posted.at(-1);
    expect(teardown).toMatchObject({ method: "ui/resource-teardown", params: { reason: "reload" } });
    expect(teardown.id).toMatch(/^reload-teardown-\d+$/);
    h.session.receive({ jsonrpc: "2.0", id: teardown.id, result: {} });
    await reload;
    expect(inert).toEqual([true, false]);
    expect(h.session.tornDown).toBe(true);
    h.session.close();
    expect(h.posted.filter((m) => m.method === "ui/resource-teardown")).toHaveLength(1);
    await h.flush();
    expect(events(h)).toEqual(["opened", "input", "closed"]);
  });

  it("refuses a reload before the view is ready and gives up after five seconds", async () => {
    vi.useFakeTimers();
    try {
      const h = harness();
      await expect(h.session.prepareReload(() => undefined, true)).rejects.toThrow("The view is not ready to reload or its opening call is still working.");
      h.session.receive({ jsonrpc: "2.0", method: "ui/notifications/initialized" });
      await expect(h.session.prepareReload(() => undefined, false)).rejects.toThrow("The view is not ready to reload or its opening call is still working.");
      const waiting = h.session.prepareReload(() => undefined, true);
      const outcome = expect(waiting).rejects.toThrow("The view did not acknowledge saving or teardown within five seconds.");
      await vi.advanceTimersByTimeAsync(5000);
      await outcome;
      expect(h.invoked.some(([c]) => c === "plugin_prepare_reload")).toBe(false);
      expect(h.session.preparing).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("an empty canvas without a checkpoint may reload without saving", async () => {
    const h = harness();
    h.answers.set("plugin_view_event", (a) => (a.event === "context" ? { canvasId: null, emptyCanvasWithoutCheckpoint: true } : { canvasId: null, emptyCanvasWithoutCheckpoint: false }));
    h.session.receive({ jsonrpc: "2.0", method: "ui/notifications/initialized" });
    const reload = h.session.prepareReload(() => undefined, true);
    await h.flush();
    h.session.receive({ jsonrpc: "2.0", id: 3, method: "ui/update-model-context", params: { structuredContent: { shapes: [] } } });
    await h.flush();
    const teardown = h.posted.at(-1);
    expect(teardown.method).toBe("ui/resource-teardown");
    h.session.receive({ jsonrpc: "2.0", id: teardown.id, result: {} });
    await reload;
    expect(answerOf(h, 3).result).toEqual({});
  });

  it("closing rejects what waits and reports closed", async () => {
    const h = harness({}, "excalidraw");
    h.session.receive({ jsonrpc: "2.0", method: "ui/notifications/initialized" });
    const reload = h.session.prepareReload(() => undefined, true);
    const rejected = expect(reload).rejects.toThrow("View reload was cancelled.");
    await h.flush();
    h.session.close();
    await rejected;
    expect(h.posted.some((m) => m.method === "ui/resource-teardown" && m.params.reason === "closed" && /^teardown-\d+$/.test(m.id))).toBe(true);
  });
});
