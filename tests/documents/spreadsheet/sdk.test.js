import { describe, expect, it } from "vitest";

import { createDocumentClient } from "../../../src/documents/frame/document-sdk.js";

// A host window that answers the provider's requests with `answer`, from `origin`.
function fakeHost(origin, answer) {
  const events = new EventTarget();
  const sent = [];
  const host = {
    postMessage(message, target) {
      sent.push({ message, target });
      const reply = answer(message);
      if (reply) deliver(reply);
    },
  };
  function deliver(data, from = origin, source = host) {
    const event = new Event("message");
    Object.assign(event, { data, origin: from, source });
    queueMicrotask(() => events.dispatchEvent(event));
  }
  return { host, events, sent, deliver };
}

const initialize = (version = "1") => (message) =>
  message.method === "document/initialize"
    ? {
        jsonrpc: "2.0",
        id: message.id,
        result: { protocolVersion: version, document: { name: "a.xlsx" }, capabilities: { view: true, edit: true }, session: { id: "s" } },
      }
    : message.method === "document/read"
      ? { jsonrpc: "2.0", id: message.id, result: { version: "v1", bytes: new Uint8Array([1, 2]).buffer } }
      : null;

describe("document-sdk", () => {
  it("connects, pins the host origin and reads", async () => {
    const fake = fakeHost("http://d-key.localhost:1", initialize());
    const client = createDocumentClient({ host: fake.host, events: fake.events, timeoutMs: 1000 });
    await client.connect();
    expect(fake.sent[0]).toMatchObject({ message: { id: "provider-1", method: "document/initialize" }, target: "*" });
    expect(client.capabilities.edit).toBe(true);
    expect(Array.from(await client.read())).toEqual([1, 2]);
    expect(fake.sent[1].target).toBe("http://d-key.localhost:1");
    expect(client.document.version).toBe("v1");
  });

  it("refuses a host of another protocol version", async () => {
    const fake = fakeHost("http://d-key.localhost:1", initialize("2"));
    const client = createDocumentClient({ host: fake.host, events: fake.events, timeoutMs: 1000 });
    await expect(client.connect()).rejects.toThrow("Quillmark speaks document protocol 2, not 1.");
    await expect(client.read()).rejects.toThrow("The document session has ended.");
  });

  it("answers saves and operations and ignores other origins", async () => {
    const fake = fakeHost("http://d-key.localhost:1", initialize());
    const client = createDocumentClient({ host: fake.host, events: fake.events, timeoutMs: 1000 });
    await client.connect();
    const purposes = [];
    client.onSave((request) => {
      purposes.push(request.purpose);
      return "text";
    });
    client.onOperation("list", () => ({ keep: 1, drop: () => 0 }));
    fake.deliver({ jsonrpc: "2.0", id: "host-save-1", method: "document/save", params: {} });
    fake.deliver({ jsonrpc: "2.0", id: "host-save-4", method: "document/save", params: { purpose: "keep" } });
    fake.deliver({ jsonrpc: "2.0", id: "host-operation-2", method: "document/operation", params: { name: "list" } });
    fake.deliver({ jsonrpc: "2.0", id: "x", method: "document/operation", params: { name: "list" } }, "http://evil");
    fake.deliver({ jsonrpc: "2.0", id: "host-operation-3", method: "document/operation", params: { name: "nope" } });
    await new Promise((resolve) => setTimeout(resolve, 20));
    const answers = Object.fromEntries(fake.sent.slice(1).map((s) => [s.message.id, s.message]));
    expect(new TextDecoder().decode(answers["host-save-1"].result.bytes)).toBe("text");
    expect(answers["host-operation-2"].result).toEqual({ value: { keep: 1 } });
    expect(answers["host-operation-3"].error).toEqual({ code: -32000, message: "Operation nope is not available." });
    expect(new TextDecoder().decode(answers["host-save-4"].result.bytes)).toBe("text");
    expect(purposes).toEqual(["save", "keep"]);
    expect(Object.keys(answers)).toHaveLength(4);
  });

  it("passes Ctrl+S on to the host as a save request and keeps every other key", async () => {
    const fake = fakeHost("http://d-key.localhost:1", initialize());
    const client = createDocumentClient({ host: fake.host, events: fake.events, timeoutMs: 1000 });
    const press = (key, mods = "", repeat = false) => {
      const event = new Event("keydown", { cancelable: true });
      Object.assign(event, { key, repeat, ctrlKey: mods.includes("c"), metaKey: mods.includes("m"), altKey: mods.includes("a"), shiftKey: mods.includes("s") });
      const before = fake.sent.length;
      fake.events.dispatchEvent(event);
      return { prevented: event.defaultPrevented, sent: fake.sent.slice(before).map((s) => s.message.method) };
    };
    expect(press("s", "c")).toEqual({ prevented: false, sent: [] }); // no host yet
    await client.connect();
    const cases = [
      ["s", "c", false, { prevented: true, sent: ["document/save-request"] }],
      ["S", "c", false, { prevented: true, sent: ["document/save-request"] }],
      ["s", "m", false, { prevented: true, sent: ["document/save-request"] }],
      ["s", "c", true, { prevented: true, sent: [] }],
      ["S", "cs", false, { prevented: false, sent: [] }],
      ["s", "ca", false, { prevented: false, sent: [] }],
      ["s", "", false, { prevented: false, sent: [] }],
      ["a", "c", false, { prevented: false, sent: [] }],
    ];
    for (const [key, mods, repeat, expected] of cases) expect(press(key, mods, repeat), `${mods}+${key}`).toEqual(expected);
    // The host hands the keys over; a request from another origin is not the host's.
    let asked = 0;
    const stop = client.onFocusRequest(() => asked++);
    fake.deliver({ jsonrpc: "2.0", method: "host/focus", params: {} });
    fake.deliver({ jsonrpc: "2.0", method: "host/focus", params: {} }, "http://evil");
    await new Promise((resolve) => setTimeout(resolve, 0));
    stop();
    fake.deliver({ jsonrpc: "2.0", method: "host/focus", params: {} });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(asked).toBe(1);
    expect(fake.sent.at(-1).target).toBe("http://d-key.localhost:1");
    client.close();
    expect(press("s", "c")).toEqual({ prevented: false, sent: [] });
  });
});
