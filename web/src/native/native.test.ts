import { afterEach, describe, expect, it } from "vitest";

import { deliver, listen } from "./events";
import { installFake } from "./fake";
import { commandUrl } from "./ipc";
import { isOpenableUrl } from "./opener";
import { labelFromQuery } from "./windows";

describe("commandUrl", () => {
  it("keeps the plugin separators inside one path segment", () => {
    expect(commandUrl("plugin:event|listen")).toBe("ipc://localhost/plugin%3Aevent%7Clisten");
    expect(commandUrl("a/b")).toBe("ipc://localhost/a%2Fb");
  });
});

describe("isOpenableUrl", () => {
  it.each([
    ["https://example.com/docs", true],
    ["http://127.0.0.1:8080/", true],
    ["ftp://example.com/", false],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["https://user:secret@example.com/", false],
    ["https://user@example.com/", false],
    ["not a url", false],
    ["https://example.com/" + "a".repeat(8192), false],
  ])("%s -> %s", (address, expected) => {
    expect(isOpenableUrl(address)).toBe(expected);
  });
});

describe("labelFromQuery", () => {
  it.each([
    ["", "main"],
    ["?detached=t1&data=%7B%7D", "detached-t1"],
    ["?document=" + encodeURIComponent(JSON.stringify({ tabId: "d9" })), "detached-doc-d9"],
    ["?document=not-json", "main"],
  ])("%s -> %s", (search, expected) => {
    expect(labelFromQuery(search)).toBe(expected);
  });
});

describe("events", () => {
  let fake: ReturnType<typeof installFake>;
  afterEach(() => fake.restore());

  it("registers a name natively once, delivers in order, and unregisters with the last handler", async () => {
    fake = installFake({ "plugin:event|listen": () => null, "plugin:event|unlisten": () => null });
    const seen: string[] = [];
    const stopA = await listen<number>("tick", (e) => seen.push(`a${e.payload}`));
    const stopB = await listen<number>("tick", (e) => seen.push(`b${e.payload}`));
    deliver([
      ["tick", 1],
      ["other", 0],
      ["tick", 2],
    ]);
    expect(seen).toEqual(["a1", "b1", "a2", "b2"]);
    stopA();
    stopA();
    stopB();
    deliver([["tick", 3]]);
    expect(seen).toHaveLength(4);
    expect(fake.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
  });

  it("forgets the handler when the native registration fails", async () => {
    fake = installFake({});
    await expect(listen("late", () => undefined)).rejects.toBe("Command plugin:event|listen not found");
    fake.restore();
    fake = installFake({ "plugin:event|listen": () => null });
    await listen("late", () => undefined);
    expect(fake.calls).toHaveLength(1);
  });
});
