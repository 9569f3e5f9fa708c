import { describe, expect, it } from "vitest";

import { KeptTexts, parseKeptText, patchOf, type KeptTextFiles, type Landing } from "./keptTexts";

// Files that keep every write waiting until it is let go, answering as the native side does: a
// write whose key was asked for a newer generation meanwhile lands nothing.
function slowFiles() {
  const started: string[] = [];
  const landed: string[] = [];
  const waiting: Array<() => void> = [];
  const newest = new Map<string, number>();
  const files: KeptTextFiles = {
    write: async (key, generation, text) => {
      started.push(`${key} ${text}`);
      newest.set(key, Math.max(newest.get(key) ?? 0, generation));
      await new Promise<void>((r) => waiting.push(r));
      if (newest.get(key) !== generation) return "superseded" as Landing;
      landed.push(`${key} ${text}`);
      return "written" as Landing;
    },
    patch: async () => "whole" as Landing,
    read: async () => ({ generation: 0, text: "" }),
    remove: async (key, generation) => {
      newest.set(key, Math.max(newest.get(key) ?? 0, generation));
      landed.push(`remove ${key}`);
    },
    prune: async () => {},
  };
  const letGo = async () => {
    while (waiting.length) {
      waiting.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    }
  };
  return { files, started, landed, letGo };
}

describe("kept texts", () => {
  it("starts a newer text beside a slow write, lets a text that comes while two run wait for a newer one to replace it, and removes a file no tab needs", async () => {
    let now = 100;
    const { files, started, landed, letGo } = slowFiles();
    const texts = new KeptTexts(files, () => now);
    const generations = ["first", "second", "third", "fourth"].map((text) => texts.keep("1", text));
    // the same text again is the same generation, and nothing is written for it
    expect(texts.keep("1", "fourth")).toBe(generations[3]);
    // generations grow even when the clock does not (or goes back)
    expect(generations).toEqual([100, 101, 102, 103]);
    now = 50;
    expect(texts.keep("2", "other tab")).toBe(104);
    expect(started).toEqual(["1 first", "1 second", "2 other tab"]);
    await letGo();
    await texts.settled();
    expect(started).toEqual(["1 first", "1 second", "2 other tab", "1 fourth"]);
    expect(landed).toEqual(["2 other tab", "1 fourth"]);

    texts.retain(new Set(["2"]));
    texts.retain(new Set(["2"]));
    await texts.settled();
    expect(landed).toEqual(["2 other tab", "1 fourth", "remove 1"]);
    expect(texts.failedKeys.size).toBe(0);
  });

  it("names a tab only when its newest text could not be written, and removes the older file then", async () => {
    const asked: string[] = [];
    const failing = new Set<number>();
    const land = async (_key: string, generation: number): Promise<Landing> => {
      if (failing.has(generation)) throw "No space left on device (os error 28)";
      return "written";
    };
    const files: KeptTextFiles = {
      write: land,
      patch: land,
      read: async () => ({ generation: 0, text: "" }),
      remove: async (key, generation) => void asked.push(`remove ${key} ${generation}`),
      prune: async () => {},
    };
    const texts = new KeptTexts(files, () => 7);
    failing.add(7);
    texts.keep("1", "older");
    texts.keep("1", "newer");
    await texts.settled();
    expect([[...texts.failedKeys], asked]).toEqual([[], []]);

    failing.add(9);
    texts.keep("1", "newest");
    await texts.settled();
    expect([[...texts.failedKeys], asked]).toEqual([["1"], ["remove 1 9"]]);
    // asked again after a failure, the same text is written again
    texts.keep("1", "newest");
    await texts.settled();
    expect(texts.failedKeys.size).toBe(0);
  });

  it("sends only the change from the text the file holds, and the whole text as a newer generation when the file is not that text", async () => {
    const sent: unknown[] = [];
    let fileIs = 0;
    const files: KeptTextFiles = {
      write: async (_key, generation, text) => {
        sent.push(["whole", generation, text.length]);
        fileIs = generation;
        return "written";
      },
      patch: async (_key, generation, patch) => {
        sent.push(["patch", generation, patch]);
        if (patch.base !== fileIs) return "whole";
        fileIs = generation;
        return "written";
      },
      read: async () => ({ generation: 0, text: "" }),
      remove: async () => {},
      prune: async () => {},
    };
    let now = 10;
    const texts = new KeptTexts(files, () => now++);
    const text = "line\n".repeat(1000);
    texts.keep("1", text);
    await texts.settled();
    texts.keep("1", "word " + text);
    await texts.settled();
    fileIs = 0; // the file went back (another program, a restore): the change cannot be made from it
    texts.keep("1", "word " + text + "end");
    await texts.settled();
    expect(sent).toEqual([
      ["whole", 10, 5000],
      ["patch", 11, { base: 10, from: 0, keep: 5000, insert: "word ", length: 5005 }],
      ["patch", 12, { base: 11, from: 5005, keep: 0, insert: "end", length: 5008 }],
      ["whole", 13, 5008],
    ]);
  });

  it("finds the change between two texts without cutting a pair of surrogates", () => {
    const cases: Array<[string, string, string, ReturnType<typeof patchOf>]> = [
      ["a word at the top", "body", "new body", { from: 0, keep: 4, insert: "new " }],
      ["at the end", "body", "body end", { from: 4, keep: 0, insert: " end" }],
      ["in the middle", "abcdef", "abcXYdef", { from: 3, keep: 3, insert: "XY" }],
      ["a deletion", "abcdef", "abef", { from: 2, keep: 2, insert: "" }],
      ["the same text", "same", "same", { from: 4, keep: 0, insert: "" }],
      ["a repeated letter", "aaa", "aaaa", { from: 3, keep: 0, insert: "a" }],
      // U+1F600 and U+1F601 share their high surrogate; U+1F600 and U+2F600 their low one
      ["a changed emoji at the start", "x\u{1F600}yy", "x\u{1F601}yy", { from: 1, keep: 2, insert: "\u{1F601}" }],
      ["a changed emoji at the end", "yy\u{1F600}", "yy\u{2F600}", { from: 2, keep: 0, insert: "\u{2F600}" }],
      ["most of it changed", "abcdef", "uvwxyz", null],
    ];
    for (const [name, base, text, want] of cases) {
      const got = patchOf(base, text);
      expect(got, name).toEqual(want);
      if (got) expect(base.slice(0, got.from) + got.insert + base.slice(base.length - got.keep), name).toBe(text);
    }
  });

  it("reads the native answer's generation line", () => {
    const bytes = (s: string) => new TextEncoder().encode(s);
    expect(parseKeptText(bytes("1712345678901\nline one\nline two é"))).toEqual({ generation: 1712345678901, text: "line one\nline two é" });
    expect(parseKeptText(bytes("0\n"))).toEqual({ generation: 0, text: "" });
    for (const bad of ["no line feed", "x\ntext", "\ntext", "1e400\ntext"]) expect(() => parseKeptText(bytes(bad)), bad).toThrow();
  });
});
