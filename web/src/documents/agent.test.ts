import { describe, expect, it } from "vitest";

import type { Choice } from "./choice";
import { handleOpenRequest, type Acknowledgement, type OpenedTab } from "./handover";
import type { LivePane } from "./livePanes";
import { runOperation, type OperationRequest, type Outcome } from "./operations";
import { BUILTIN_PROVIDERS, type Provider } from "./providers";

const editor: Provider = { ...BUILTIN_PROVIDERS[0], id: "app.quillmark.spreadsheet", name: "Spreadsheet editor", source: "installed", capabilities: ["view", "edit"], operations: [{ name: "setCell" }] };

function pane(over: Partial<LivePane> & { ready?: boolean; value?: unknown; confirm?: boolean; saves?: boolean } = {}): LivePane & { log: string[] } {
  const log: string[] = [];
  return {
    paneId: "p",
    scope: "proj",
    path: "/w/a.xlsx",
    title: "a.xlsx",
    provider: editor,
    view: () => ({ ready: over.ready ?? true, operation: async (name, args) => (log.push(`op ${name} ${JSON.stringify(args)}`), over.value ?? 42) }),
    dirty: () => false,
    canSave: () => true,
    save: async () => (log.push("save"), over.saves ?? true),
    confirmSave: async (op) => (log.push(`ask ${op}`), over.confirm ?? true),
    log,
    ...over,
  } as LivePane & { log: string[] };
}

async function run(request: Partial<OperationRequest>, panes: LivePane[], windows: { label?: string; ready?: boolean } = {}) {
  let clock = 1_000;
  const outcomes: Outcome[] = [];
  const forwarded: string[] = [];
  await runOperation({ id: "r1", project: "proj", path: "/w/a.xlsx", operation: "setCell", arguments: { a: 1 }, ...request }, {
    panes: () => panes,
    windowFor: () => windows.label ?? null,
    windowReady: () => !!windows.ready,
    forward: (label) => forwarded.push(label),
    complete: (_id, o) => outcomes.push(o),
    now: () => clock,
    sleep: async (ms) => void (clock += ms),
  });
  return { outcome: outcomes[0], outcomes, forwarded, clock };
}

describe("agent operations", () => {
  const cases: [string, Partial<OperationRequest>, () => LivePane[], Outcome][] = [
    ["runs without save", {}, () => [pane()], { result: { result: 42, saved: false } }],
    ["runs and saves after the user agrees", { save: true }, () => [pane()], { result: { result: 42, saved: true } }],
    ["compares paths loosely", { path: "/w/a.xlsx/" }, () => [pane()], { result: { result: 42, saved: false } }],
    ["another project's pane does not count", { project: "other" }, () => [pane()], { error: "This document is not open in the terminal's project. Open it with quillmark_open_file first." }],
    ["an operation the provider lacks", { operation: "drop" }, () => [pane()], { error: 'Spreadsheet editor does not offer the "drop" operation.' }],
    ["a save the pane cannot make", { save: true }, () => [pane({ canSave: () => false })], { error: "This document cannot be saved by Quillmark (read-only provider or no file on disk)." }],
    ["a save over unsaved changes in any pane", { save: true }, () => [pane(), pane({ dirty: () => true })], { error: "The document has unsaved changes in Quillmark; run without save or ask the user to save first." }],
    ["the user says no", { save: true }, () => [pane({ confirm: false })], { error: "The user did not approve saving; the change is shown unsaved in Quillmark." }],
    ["the save fails", { save: true }, () => [pane({ saves: false })], { error: "The operation ran, but saving failed; the change is shown unsaved in Quillmark." }],
    ["the deadline passed before saving", { save: true, deadline: 500 }, () => [pane()], { error: "The operation ran but time ran out before saving; nothing was saved." }],
  ];
  it.each(cases)("%s", async (_n, request, panes, expected) => expect((await run(request, panes())).outcome).toEqual(expected));

  it("retries a view that is not ready every 150 ms for 10 s", async () => {
    const { outcome, clock } = await run({}, [pane({ view: () => null })]);
    expect(outcome).toEqual({ error: "The document view is not ready." });
    expect(clock).toBe(1_000 + 10_050);
  });

  it("sends operations to a document window, or says it is still opening", async () => {
    expect((await run({}, [], { label: "detached-doc-1", ready: true })).forwarded).toEqual(["detached-doc-1"]);
    expect((await run({}, [], { label: "detached-doc-1" })).outcome).toEqual({ error: "The document's window is still opening. Try the operation again in a moment." });
  });
});

describe("agent hand-over", () => {
  const announce = { ticket: "t1", project: "proj", terminal: "term", path: "/w/x.NAME", name: "x.NAME", size: 3, sha256: "" };
  async function hand(name: string, bytes: number[] | null, choice: Choice = { kind: "none" }, groupExists = true) {
    const opened: OpenedTab[] = [];
    const acks: Acknowledgement[] = [];
    await handleOpenRequest({ ...announce, name, path: `/w/${name}` }, {
      groupExists: () => groupExists,
      choose: () => choice,
      readTicket: async () => {
        if (!bytes) throw new Error("gone");
        return Uint8Array.from(bytes).buffer;
      },
      open: (t) => opened.push(t),
      ack: (_t, a) => acks.push(a),
    });
    return { opened, ack: acks[0] };
  }

  it("opens a provider's document with its operations", async () => {
    const { opened, ack } = await hand("a.xlsx", null, { kind: "use", provider: editor });
    expect(ack).toEqual({ openedIn: "document", operations: [{ name: "setCell" }] });
    expect(opened[0]).toMatchObject({ title: "a.xlsx", fullPath: "/w/a.xlsx", extension: "xlsx", groupId: "proj", document: {}, documentTicket: "t1" });
    expect((await hand("a.ods", null, { kind: "choose", candidates: [] })).ack).toEqual({ openedIn: "document", operations: [] });
  });

  it.each([
    ["a picture", "p.svg", [60, 115], { openedIn: "editor" }, { isImage: true, imageSrc: "data:image/svg+xml;base64,PHM=" }],
    ["UTF-8 text", "n.txt", [104, 105], { openedIn: "editor" }, { content: "hi" }],
    ["other bytes", "b.bin", [0xff, 0xfe], { openedIn: "document", operations: [] }, { documentTicket: "t1" }],
  ])("opens %s", async (_n, name, bytes, ack, tab) => {
    const result = await hand(name, bytes);
    expect(result.ack).toEqual(ack);
    expect(result.opened[0]).toMatchObject(tab);
  });

  it("acknowledges failures", async () => {
    expect((await hand("a.txt", [1], { kind: "none" }, false)).ack).toEqual({ error: "The source terminal's project is no longer open in Quillmark." });
    expect((await hand("a.txt", null)).ack).toEqual({ error: "The authorized snapshot is no longer available." });
  });
});
