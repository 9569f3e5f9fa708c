import { describe, expect, it } from "vitest";

import { KeptDocuments, packKept, unpackKept, type KeptDocumentFiles } from "./keptDocuments";

const V1 = "a".repeat(64);
const V2 = "b".repeat(64);

// Files in memory; `failWrites` makes writes of the given keys fail as a full disk would.
function memoryFiles(failWrites = new Set<string>()) {
  const files = new Map<string, Uint8Array>();
  const log: string[] = [];
  const api: KeptDocumentFiles = {
    write: async (key, bytes) => {
      log.push(`write ${key}`);
      if (failWrites.has(key)) throw new Error("No space left on device");
      files.set(key, bytes);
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
    prune: async (keep) => {
      for (const key of [...files.keys()]) if (!keep.includes(key)) files.delete(key);
      return [...files.keys()].sort();
    },
  };
  return { files, log, api };
}

describe("kept document files", () => {
  it("pack the version before the bytes and refuse anything else", () => {
    const bytes = new Uint8Array([0x50, 0x4b, 3, 4, 0xff]);
    expect(unpackKept(packKept({ version: V1, bytes }))).toEqual({ version: V1, bytes });
    for (const blob of [new Uint8Array(), new TextEncoder().encode("G".repeat(64) + "x"), new Uint8Array(10)]) expect(unpackKept(blob)).toBeNull();
  });

  it("carry out only the latest wish of a tab: a keep then a drop in one turn writes nothing", async () => {
    const { files, log, api } = memoryFiles();
    const kept = new KeptDocuments(api);
    void kept.keep("7", { version: V1, bytes: new Uint8Array([1]) });
    await kept.drop("7");
    expect(log).toEqual(["remove 7"]);
    await kept.keep("7", { version: V2, bytes: new Uint8Array([2]) });
    expect(await kept.read("7")).toEqual({ version: V2, bytes: new Uint8Array([2]) });
    expect(files.size).toBe(1);
  });

  it("mark a tab whose edits could not be kept, and name it at the next start", async () => {
    const disk = memoryFiles(new Set(["7"]));
    const first = new KeptDocuments(disk.api);
    await first.keep("9", { version: V1, bytes: new Uint8Array([9]) });
    await first.keep("7", { version: V1, bytes: new Uint8Array([7]) });
    await first.keep("5", { version: V1, bytes: new Uint8Array([5]) });
    await first.lost("5");
    expect([...disk.files.keys()].sort()).toEqual(["9", "lost-5", "lost-7"]);

    // The next start: tab 9 was closed before the end.
    const next = new KeptDocuments(disk.api);
    expect(await next.prune(["7", "5"])).toEqual({ kept: [], lost: ["5", "7"] });
    expect([...disk.files.keys()].sort()).toEqual(["lost-5", "lost-7"]);
    await next.keep("5", { version: V2, bytes: new Uint8Array([6]) });
    expect([...disk.files.keys()].sort()).toEqual(["5", "lost-7"]);
    await next.dropAll();
    expect(disk.files.size).toBe(0);
  });
});
