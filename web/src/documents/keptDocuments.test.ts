import { describe, expect, it } from "vitest";

import { KeptDocuments, packKept, unpackKept, type KeptDocumentFiles } from "./keptDocuments";

const V1 = "a".repeat(64);
const V2 = "b".repeat(64);

// Files in memory with the native store's order of keeps (a keep older than its tab's last keep or
// discard is refused); `failWrites` makes writes of the given keys fail as a full disk would.
function memoryFiles(failWrites = new Set<string>()) {
  const files = new Map<string, Uint8Array>();
  const floors = new Map<string, number>();
  const log: string[] = [];
  let issued = 0;
  const tabOf = (key: string) => key.replace(/^lost-/, "");
  const api: KeptDocumentFiles = {
    generation: async () => {
      log.push("generation");
      return ++issued;
    },
    write: async (key, generation, bytes) => {
      log.push(`write ${key}`);
      if (failWrites.has(key)) throw new Error("No space left on device");
      if (generation < (floors.get(tabOf(key)) ?? 0)) return false;
      floors.set(tabOf(key), generation);
      files.set(key, bytes);
      return true;
    },
    read: async (key) => {
      const bytes = files.get(key);
      if (!bytes) throw new Error("gone");
      return bytes;
    },
    remove: async (key) => {
      log.push(`remove ${key}`);
      files.delete(key);
    },
    discard: async (tabId, close) => {
      log.push(`discard ${tabId}${close ? " closed" : ""}`);
      floors.set(tabId, close ? Infinity : issued + 1);
      files.delete(tabId);
      files.delete(`lost-${tabId}`);
    },
    prune: async (keep) => {
      for (const key of [...files.keys()]) if (!keep.includes(key)) files.delete(key);
      return [...files.keys()].sort();
    },
  };
  return { files, log, api };
}

const bytes = (n: number) => new Uint8Array([n]);

describe("kept document files", () => {
  it("pack the version before the bytes and refuse anything else", () => {
    const bytes = new Uint8Array([0x50, 0x4b, 3, 4, 0xff]);
    expect(unpackKept(packKept({ version: V1, bytes }))).toEqual({ version: V1, bytes });
    for (const blob of [new Uint8Array(), new TextEncoder().encode("G".repeat(64) + "x"), new Uint8Array(10)]) expect(unpackKept(blob)).toBeNull();
  });

  it("carry out only the latest wish of a tab: a keep then a drop in one turn writes nothing", async () => {
    const { files, log, api } = memoryFiles();
    const kept = new KeptDocuments(api);
    void kept.keep("7", { version: V1, bytes: bytes(1) }, await kept.generation("7"));
    await kept.drop("7");
    expect(log).toEqual(["generation", "discard 7"]);
    await kept.keep("7", { version: V2, bytes: bytes(2) }, await kept.generation("7"));
    expect(await kept.read("7")).toEqual({ version: V2, bytes: bytes(2) });
    expect(files.size).toBe(1);
  });

  it("never skip a discard: a keep asked for in the same turn runs after it, refused when taken before it", async () => {
    const { log, api } = memoryFiles();
    const kept = new KeptDocuments(api);
    await kept.keep("7", { version: V1, bytes: bytes(1) }, await kept.generation("7"));
    const before = await kept.generation("7");
    void kept.drop("7");
    await kept.keep("7", { version: V1, bytes: bytes(2) }, before);
    expect(log).toEqual(["generation", "write 7", "generation", "discard 7", "write 7"]);
    expect(await kept.read("7")).toBeNull();
    // A generation asked for while a discard is on its way is issued after it.
    void kept.drop("7");
    const after = await kept.generation("7");
    expect(log.slice(-2)).toEqual(["discard 7", "generation"]);
    await kept.keep("7", { version: V1, bytes: bytes(3) }, after);
    expect(await kept.read("7")).toEqual({ version: V1, bytes: bytes(3) });
  });

  it("mark a tab whose edits could not be kept, and name it at the next start", async () => {
    const disk = memoryFiles(new Set(["7"]));
    const first = new KeptDocuments(disk.api);
    await first.keep("9", { version: V1, bytes: bytes(9) }, await first.generation("9"));
    await first.keep("7", { version: V1, bytes: bytes(7) }, await first.generation("7"));
    await first.keep("5", { version: V1, bytes: bytes(5) }, await first.generation("5"));
    await first.lost("5", await first.generation("5"));
    expect([...disk.files.keys()].sort()).toEqual(["9", "lost-5", "lost-7"]);

    // The next start: tab 9 was closed before the end.
    const next = new KeptDocuments(disk.api);
    expect(await next.prune(["7", "5"])).toEqual({ kept: [], lost: ["5", "7"] });
    expect([...disk.files.keys()].sort()).toEqual(["lost-5", "lost-7"]);
    await next.keep("5", { version: V2, bytes: bytes(6) }, await next.generation("5"));
    expect([...disk.files.keys()].sort()).toEqual(["5", "lost-7"]);
    await next.dropAll(["5", "7"]);
    expect(disk.files.size).toBe(0);
  });

  it("leave the newer copy alone when a keep or lost mark is refused as older", async () => {
    const { files, log, api } = memoryFiles();
    const kept = new KeptDocuments(api);
    const older = await kept.generation("7");
    await kept.keep("7", { version: V1, bytes: bytes(2) }, await kept.generation("7"));
    await kept.lost("7", older);
    expect([...files.keys()]).toEqual(["7"]);
    expect(log.filter((l) => l.startsWith("remove"))).toEqual([]);
  });

  it("after a close that discards everything, a keep from a window still open lands nowhere", async () => {
    const { files, api } = memoryFiles();
    const main = new KeptDocuments(api);
    const window = new KeptDocuments(api);
    const taken = await window.generation("4");
    await main.dropAll(["4"]);
    await window.keep("4", { version: V1, bytes: bytes(4) }, taken);
    await window.keep("4", { version: V1, bytes: bytes(5) }, await window.generation("4"));
    expect(files.size).toBe(0);
  });
});
