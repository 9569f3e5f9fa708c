import { describe, expect, it } from "vitest";

import { AS_IS, KeptTexts, type KeptTextFiles } from "./keptTexts";

describe("kept texts", () => {
  it("writes one tab's texts one at a time, only the latest of those that came meanwhile, and removes a file no tab needs", async () => {
    const done: string[] = [];
    let release = () => {};
    const files: KeptTextFiles = {
      write: async (key, text) => {
        if (text === "first") await new Promise<void>((r) => (release = r));
        done.push(`write ${key} ${text}`);
      },
      read: async () => "",
      remove: async (key) => void done.push(`remove ${key}`),
      prune: async () => {},
    };
    const texts = new KeptTexts(files);
    texts.sync(new Map([["1", "first"]]));
    texts.sync(new Map([["1", "second"]]));
    texts.sync(new Map([["1", "third"]]));
    texts.sync(new Map([["1", AS_IS]]));
    release();
    await texts.settled();
    texts.sync(new Map([["1", "third"]]));
    texts.sync(new Map());
    await texts.settled();
    expect(done).toEqual(["write 1 first", "write 1 third", "remove 1"]);
  });
});
