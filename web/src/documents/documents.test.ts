import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { chooseProvider, rememberedChoices, samePath } from "./choice";
import { HostSession, LOAD_TIMEOUT_TEXT, type DocumentMetadata, type IncomingMessage } from "./hostSession";
import { BUILTIN_PROVIDERS, type Provider } from "./providers";
import { extensionRows, formatSize, opensText } from "./settingsRules";

const installed = (id: string, name: string, extensions: string[], more: Partial<Provider> = {}): Provider => ({
  id,
  name,
  version: "1.0.0",
  description: "",
  fileTypes: [{ label: "T", extensions, mimeTypes: [] }],
  capabilities: ["view", "edit"],
  operations: [],
  maxBytes: 1024,
  source: "installed",
  ...more,
});

describe("choosing a provider", () => {
  const sheet = installed("app.quillmark.spreadsheet", "Spreadsheet editor", ["xlsx"]);
  const other = installed("com.example.grid", "Grid", ["xlsx", "ods"]);
  const third = installed("com.example.aaa", "Grid", ["ods"]);
  const all = [...BUILTIN_PROVIDERS, other, sheet, third];
  const id = (c: ReturnType<typeof chooseProvider>) => (c.kind === "use" ? c.provider.id : c.kind === "choose" ? c.candidates.map((p) => p.id) : c.kind);
  const cases: [string, string, string | undefined, Record<string, string>, unknown][] = [
    ["no candidates", "zip", undefined, {}, "none"],
    ["no extension", "", undefined, {}, "none"],
    ["the only candidate", "pdf", undefined, {}, "quillmark.pdf-viewer"],
    ["the only included one among several", "xlsx", undefined, {}, "app.quillmark.spreadsheet"],
    ["the tab's pick wins", "xlsx", "com.example.grid", { xlsx: "quillmark.spreadsheet-preview" }, "com.example.grid"],
    ["then the remembered choice", "XLSX", undefined, { xlsx: "quillmark.spreadsheet-preview" }, "quillmark.spreadsheet-preview"],
    ["a remembered choice no longer installed is ignored", "ods", undefined, { ods: "gone" }, ["com.example.aaa", "com.example.grid"]],
    ["two installed, none included: ask, sorted by name then id", ".ods", undefined, {}, ["com.example.aaa", "com.example.grid"]],
  ];
  it.each(cases)("%s", (_n, ext, pick, remembered, expected) => expect(id(chooseProvider(all, ext, pick, remembered))).toEqual(expected));

  it("remembers only text values under extension keys", () => {
    expect(rememberedChoices({ documents: { openWith: { " .XLSX ": "a", pdf: 3, "": "b" } } })).toEqual({ xlsx: "a" });
    expect(rememberedChoices({ documents: [] })).toEqual({});
  });

  it.each([
    ["/a/b.docx", "/a/b.docx/", true],
    ["/a/B.docx", "/a/b.docx", false],
    ["C:\\Docs\\A.xlsx", "c:/docs/a.xlsx", true],
    ["//server/X", "//SERVER/x", true],
  ])("%s and %s are the same: %s", (a, b, same) => expect(samePath(a, b)).toBe(same));
});

// The pane's frame, faked: it records what the host posts to it.
function setup(canEdit = true) {
  const frame = { posted: [] as any[], postMessage(m: unknown, origin: string) { this.posted.push({ m, origin }); } };
  const origin = "http://v-abc.localhost:4000";
  let receive: (m: IncomingMessage) => void = () => {};
  let version = "v1";
  const metadata = (): DocumentMetadata => ({ name: "a.xlsx", extension: "xlsx", mimeType: "x", size: 3, version });
  const events: string[] = [];
  const session = new HostSession({
    frame: () => frame,
    origin,
    canEdit,
    document: () => ({ metadata: metadata(), bytes: Uint8Array.from([1, 2, 3]) }),
    context: () => ({ theme: "dark" }),
    listen: (r) => ((receive = r), () => events.push("unlisten")),
    onReady: () => events.push("ready"),
    onError: (m) => events.push(`error:${m}`),
    onDirty: (d) => events.push(`dirty:${d}`),
    onSaveRequest: () => events.push("save-request"),
    onLoadTimeout: () => events.push("timeout"),
  });
  const send = (data: unknown, from: unknown = frame, at = origin) => receive({ source: from, origin: at, data });
  const last = () => frame.posted.at(-1)?.m;
  return { frame, session, send, last, events, setVersion: (v: string) => (version = v) };
}

describe("host session", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("initializes, reads and refuses the ninth read of one version", () => {
    const { session, send, last, events, setVersion } = setup();
    send({ jsonrpc: "2.0", id: 1, method: "document/read" });
    expect(last()).toEqual({ jsonrpc: "2.0", id: 1, error: { code: -32002, message: "Initialize the session before reading the document." } });
    send({ jsonrpc: "2.0", id: "a", method: "document/initialize", params: { protocolVersion: "2" } });
    expect(last().error).toEqual({ code: -32602, message: "Unsupported document protocol. Quillmark speaks version 1." });
    send({ jsonrpc: "2.0", id: "a", method: "document/initialize", params: { protocolVersion: "1" } });
    expect(last().result).toMatchObject({ protocolVersion: "1", host: { name: "Quillmark" }, session: { id: session.id }, capabilities: { view: true, edit: true }, context: { theme: "dark" } });
    for (let i = 0; i < 8; i++) {
      send({ jsonrpc: "2.0", id: 10 + i, method: "document/read" });
      expect(last().result.version).toBe("v1");
    }
    expect(last().result.bytes).toBeInstanceOf(ArrayBuffer);
    send({ jsonrpc: "2.0", id: 99, method: "document/read" });
    expect(last().error.code).toBe(-32003);
    setVersion("v2");
    session.documentChanged();
    expect(last()).toMatchObject({ method: "document/changed", params: { document: { version: "v2" } } });
    send({ jsonrpc: "2.0", id: 100, method: "document/read" });
    expect(last().result.version).toBe("v2");
    expect(events).toEqual(["dirty:false"]);
  });

  it("ignores other windows, other origins, bad ids and notifications before initialize", () => {
    const { frame, send, events } = setup();
    send({ jsonrpc: "2.0", id: 1, method: "document/initialize", params: { protocolVersion: "1" } }, {});
    send({ jsonrpc: "2.0", id: 1, method: "document/initialize", params: { protocolVersion: "1" } }, frame, "http://evil.localhost:4000");
    send({ jsonrpc: "2.0", id: "x".repeat(65), method: "document/initialize", params: { protocolVersion: "1" } });
    send({ jsonrpc: "2.0", id: 2 ** 53, method: "document/initialize", params: { protocolVersion: "1" } });
    send({ jsonrpc: "2.0", method: "document/ready" });
    send({ jsonrpc: "1.0", id: 1, method: "document/initialize" });
    expect(frame.posted).toEqual([]);
    expect(events).toEqual([]);
    send({ jsonrpc: "2.0", id: 3, method: "other/thing" });
    expect(frame.posted[0].m.error).toEqual({ code: -32601, message: "Method not supported by Quillmark." });
  });

  it("reports ready, errors and dirtiness; times out a silent provider", () => {
    const a = setup(false);
    a.send({ jsonrpc: "2.0", id: 1, method: "document/initialize", params: { protocolVersion: "1" } });
    a.send({ jsonrpc: "2.0", method: "document/dirty", params: { dirty: true } });
    a.send({ jsonrpc: "2.0", method: "document/error", params: { message: "  " + "x".repeat(600) } });
    a.send({ jsonrpc: "2.0", method: "document/error", params: { message: 5 } });
    a.send({ jsonrpc: "2.0", method: "document/ready" });
    a.send({ jsonrpc: "2.0", method: "document/ready" });
    vi.advanceTimersByTime(20_000);
    expect(a.events).toEqual(["dirty:false", `error:${"x".repeat(500)}`, "error:The provider could not display this document.", "ready"]);

    const b = setup();
    b.send({ jsonrpc: "2.0", id: 1, method: "document/initialize", params: { protocolVersion: "1" } });
    vi.advanceTimersByTime(14_999);
    expect(b.events).toEqual(["dirty:false"]);
    vi.advanceTimersByTime(1);
    expect(b.events).toEqual(["dirty:false", "timeout"]);
    expect(LOAD_TIMEOUT_TEXT).toContain("did not finish loading");
  });

  it("saves on the frame's Ctrl+S only once ready and only where the pane can save", () => {
    const saveKey = { jsonrpc: "2.0", method: "document/save-request", params: {} };
    const a = setup();
    a.send(saveKey);
    a.send({ jsonrpc: "2.0", id: 1, method: "document/initialize", params: { protocolVersion: "1" } });
    a.send(saveKey);
    a.send({ jsonrpc: "2.0", method: "document/ready" });
    a.send(saveKey);
    a.send(saveKey, {});
    expect(a.events).toEqual(["dirty:false", "ready", "save-request"]);
    const b = setup(false);
    b.send({ jsonrpc: "2.0", id: 1, method: "document/initialize", params: { protocolVersion: "1" } });
    b.send({ jsonrpc: "2.0", method: "document/ready" });
    b.send(saveKey);
    expect(b.events).toEqual(["dirty:false", "ready"]);
  });

  it("saves, runs operations, times out and tears down once", async () => {
    const { session, send, last, frame, events } = setup();
    await expect(session.save()).rejects.toThrow("This document cannot be saved right now.");
    await expect(session.operation("x", {})).rejects.toThrow("The document view is not ready.");
    send({ jsonrpc: "2.0", id: 1, method: "document/initialize", params: { protocolVersion: "1" } });
    // The keys go to a view that is ready for them, never to one still loading.
    const before = frame.posted.length;
    session.focus();
    expect(frame.posted.length).toBe(before);
    send({ jsonrpc: "2.0", method: "document/ready" });
    session.focus();
    expect(last()).toEqual({ jsonrpc: "2.0", method: "host/focus", params: {} });

    const saving = session.save();
    expect(last()).toEqual({ jsonrpc: "2.0", id: "host-save-1", method: "document/save", params: {} });
    send({ jsonrpc: "2.0", id: "host-save-1", result: { bytes: new Uint8Array([7]).buffer } });
    expect(Array.from(await saving)).toEqual([7]);

    const noBytes = session.save();
    send({ jsonrpc: "2.0", id: "host-save-2", result: { bytes: "abc" } });
    await expect(noBytes).rejects.toThrow("The provider returned no document to save.");

    // Bytes asked for keeping say so, and come back as a save's do.
    const keeping = session.keep();
    expect(last()).toEqual({ jsonrpc: "2.0", id: "host-save-3", method: "document/save", params: { purpose: "keep" } });
    send({ jsonrpc: "2.0", id: "host-save-3", result: { bytes: new Uint8Array([8]).buffer } });
    expect(Array.from(await keeping)).toEqual([8]);

    const op = session.operation("setCell", { cell: "A1" });
    expect(last()).toMatchObject({ id: "host-operation-4", method: "document/operation", params: { name: "setCell", arguments: { cell: "A1" } } });
    send({ jsonrpc: "2.0", id: "host-operation-4", result: { value: { ok: 1 } } });
    expect(await op).toEqual({ ok: 1 });

    const failing = session.operation("x", {});
    send({ jsonrpc: "2.0", id: "host-operation-5", error: { code: -32000 } });
    await expect(failing).rejects.toThrow("Request failed");

    const silent = session.operation("x", {});
    vi.advanceTimersByTime(30_000);
    await expect(silent).rejects.toThrow("The provider did not answer in time.");

    session.resized(300, 200);
    session.resized(400, 200);
    vi.advanceTimersByTime(150);
    expect(last()).toEqual({ jsonrpc: "2.0", method: "host/context-changed", params: { containerDimensions: { width: 400, height: 200 } } });

    const open = session.save();
    session.dispose();
    session.dispose();
    await expect(open).rejects.toThrow("The document view was closed.");
    const teardowns = frame.posted.filter((p) => p.m.method === "document/teardown");
    expect(teardowns).toEqual([{ m: { jsonrpc: "2.0", id: `host-teardown-${session.id}`, method: "document/teardown", params: { reason: "closed" } }, origin: "http://v-abc.localhost:4000" }]);
    expect(events.filter((e) => e === "unlisten")).toHaveLength(1);
  });
});

describe("the Documents settings page", () => {
  it.each([
    [10, "1 KB"],
    [1536, "2 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [1024 * 1024, "1.0 MB"],
    [25 * 1024 * 1024 + 300_000, "25.3 MB"],
  ])("%i bytes read %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it("lists every extension with its provider, or that it asks", () => {
    const grid = installed("com.example.grid", "Grid", ["xlsx", "ods"]);
    const cells = installed("com.example.cells", "Cells", ["ods"]);
    const rows = extensionRows([...BUILTIN_PROVIDERS, grid, cells], { xlsx: "com.example.grid" });
    const view = rows.map((r) => [r.extension, r.chosen?.name ?? "asks", r.candidates.length, r.remembered]);
    expect(view).toEqual([
      ["csv", "Spreadsheet preview", 1, false],
      ["docx", "Word document preview", 1, false],
      ["ods", "asks", 2, false],
      ["pdf", "PDF viewer", 1, false],
      ["tsv", "Spreadsheet preview", 1, false],
      ["xls", "Spreadsheet preview", 1, false],
      ["xlsx", "Grid", 2, true],
    ]);
    expect(opensText(BUILTIN_PROVIDERS[1])).toBe("Workbook (.xlsx, .xls); CSV table (.csv); TSV table (.tsv)");
  });
});
