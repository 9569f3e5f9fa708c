import { languages } from "@codemirror/language-data";
import { afterEach, describe, expect, it } from "vitest";

import { installFake } from "../native/fake";
import { Scrollback } from "../records/scrollback";
import { StateStore } from "../records/stateStore";
import { memoryStorage } from "../records/storage";
import { manualTimers, recordingSql } from "../records/testing";
import { WorkspaceStore } from "../workspace/store";
import type { Tab } from "../records/workspace";
import { flushHandoff, handoffDelay, replacementFor, setPendingHandoff } from "./handoff";
import { chooseLanguage } from "./language";
import { queueWrite, saveFileTab, saveVerdict, pendingWrites, saveError } from "./save";

describe("language choice", () => {
  it.each([
    ["CMakeLists.txt", "txt", "CMake"],
    ["PKGBUILD", "", "Shell"],
    [".env", "env", "Shell"],
    [".ENV.local", "local", "Shell"],
    [".env.production", "production", "Shell"],
    [".bashrc", "bashrc", "Shell"],
    ["Containerfile", "", "Dockerfile"],
    ["settings.jsonc", "jsonc", "JSON"],
    ["app.csproj", "csproj", "XML"],
    ["main.rs", "rs", "Rust"],
    ["App.TSX", "tsx", "TSX"],
    ["lib.ecmascript", "ecmascript", "JavaScript"],
    ["notes.unknownext", "unknownext", null],
    ["LICENSE", "", null],
  ])("%s is %s", (name, ext, expected) => {
    expect(chooseLanguage(languages, name, ext)?.name ?? null).toBe(expected);
  });
});

describe("hand-off", () => {
  it.each([
    [10, 0],
    [50_000, 0],
    [50_001, 200],
    [200_000, 200],
    [200_001, 400],
  ])("waits for a document of %i characters %i ms", (length, delay) => expect(handoffDelay(length)).toBe(delay));

  const apply = (text: string, r: ReturnType<typeof replacementFor>) => text.slice(0, r.from) + r.insert + text.slice(r.to);

  it("replaces small texts whole and only the changed middle of large ones", () => {
    expect(replacementFor("abc", "abd")).toEqual({ from: 0, to: 3, insert: "abd" });
    const big = "x".repeat(60_000) + "MIDDLE" + "y".repeat(60_000);
    const next = big.replace("MIDDLE", "middle part");
    const r = replacementFor(big, next);
    expect(r).toEqual({ from: 60_000, to: 60_006, insert: "middle part" });
    expect(apply(big, r)).toBe(next);
    // repeated characters at the seam: prefix and suffix must not overlap
    const a = "a".repeat(100_001);
    const b = "a".repeat(100_003);
    expect(apply(a, replacementFor(a, b))).toBe(b);
    expect(apply(b, replacementFor(b, a))).toBe(a);
  });
});

function makeStore() {
  const storage = memoryStorage();
  const stateStore = new StateStore({ db: recordingSql(() => { throw new Error("no database"); }), storage, now: () => 1, setTimer: manualTimers().setTimer });
  return new WorkspaceStore({
    isMain: false,
    stateStore,
    scrollback: new Scrollback(stateStore, storage, () => 0),
    confirm: async () => true,
    defaultShell: () => null,
    home: async () => "/home/u",
    now: () => 0,
    uuid: () => "u",
  });
}

const deferred = () => {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
};

const settle = async (done: () => boolean) => {
  for (let i = 0; i < 100 && !done(); i++) await Promise.resolve();
};

describe("opening file tabs", () => {
  it("reuses the tab of the same file with a fresh highlight, and opens in a split beside the active tab", () => {
    const store = makeStore();
    store.openFileTab({ title: "a.ts", path: "src/a.ts", fullPath: "/p/src/a.ts", content: "x" });
    const first = store.current.activeTabId!;
    store.openFileTab({ title: "a.ts", path: "src/a.ts", fullPath: "/p/src/a.ts/", content: "x", line: 3, highlightText: "foo" });
    const again = store.current.tabs[0];
    store.openFileTab({ title: "a.ts", path: "src/a.ts", fullPath: "/p/src/a.ts", content: "x", line: 3, highlightText: "foo" });
    expect(store.current.tabs).toHaveLength(1);
    expect(again).toMatchObject({ highlightLine: 3, highlightText: "foo" });
    expect(store.current.tabs[0].highlightKey).toBeGreaterThan(again.highlightKey!);
    store.openFileTab({ title: "b.ts", path: "src/b.ts", fullPath: "/p/src/b.ts", content: "y", openInSplit: true });
    const second = store.current.activeTabId!;
    expect(second).not.toBe(first);
    expect(store.current.layout?.cells.map((c) => c.tabId).sort()).toEqual([first, second].sort());
    expect(store.current.tabs[1]).not.toHaveProperty("openInSplit");
    store.openFileTab({ title: "c.ts", path: "src/c.ts", fullPath: "/p/src/c.ts", content: "z" });
    expect(store.current.layout?.cells).toHaveLength(3);
  });
});

describe("saving", () => {
  let fake: ReturnType<typeof installFake> | null = null;
  afterEach(() => fake?.restore());

  it.each<[string, Partial<Tab>, string]>([
    ["a changed text file", { fullPath: "/p/a.ts", isDirty: true }, "write"],
    ["a placeholder", { fullPath: "/p/a.zip", placeholder: true, isDirty: true }, "placeholder"],
    ["an untitled tab", { isDirty: true }, "none"],
    ["a picture", { fullPath: "/p/a.png", isImage: true, isDirty: true }, "none"],
    ["a diff", { fullPath: "/p/a", extension: "diff", isDirty: true }, "none"],
    ["a document", { fullPath: "/p/a.docx", document: {} }, "document"],
  ])("%s: %s", (_, extra, verdict) => {
    expect(saveVerdict({ id: "1", title: "a", profile: "file", kind: "file", sessionId: "file-1", status: "idle", openedAt: 0, ...extra })).toBe(verdict);
  });

  it("queues writes to one path; a failure does not stop the next, and the queue empties", async () => {
    const order: string[] = [];
    const first = deferred();
    const a = queueWrite("/p/x", async () => {
      order.push("a start");
      await first.promise;
      order.push("a end");
    });
    const b = queueWrite("/p/x", async () => void order.push("b"));
    const other = queueWrite("/p/y", async () => void order.push("y"));
    await other;
    expect(order).toEqual(["a start", "y"]);
    first.reject("disk full");
    await expect(a).rejects.toBe("disk full");
    await b;
    expect(order).toEqual(["a start", "y", "b"]);
    await Promise.resolve();
    expect(pendingWrites()).toBe(0);
  });

  it("leaves a tab edited during its write marked changed, and marks it clean after a quiet write", async () => {
    const writes: { path: string; content: string; done: ReturnType<typeof deferred> }[] = [];
    fake = installFake({
      fs_write_file: (args) => {
        const w = { ...(args as { path: string; content: string }), done: deferred() };
        writes.push(w);
        return w.done.promise.then(() => null);
      },
    });
    const store = makeStore();
    store.openFileTab({ title: "a.ts", path: "a.ts", fullPath: "/p/a.ts", content: "one", extension: "ts" });
    const id = store.current.activeTabId!;
    store.setFileContent(id, "two");
    const saving = saveFileTab(store, id);
    store.setFileContent(id, "three");
    await settle(() => writes.length === 1);
    writes[0].done.resolve();
    await saving;
    expect(writes.map((w) => w.content)).toEqual(["two"]);
    expect(store.current.tabs[0].isDirty).toBe(true);
    const again = saveFileTab(store, id);
    await settle(() => writes.length === 2);
    writes[1].done.resolve();
    await again;
    expect(store.current.tabs[0]).toMatchObject({ content: "three", isDirty: false });
  });

  it("writes the editor's pending text first, never a placeholder, and reports a failure", async () => {
    const written: string[] = [];
    let fail = false;
    fake = installFake({
      fs_write_file: (args) => {
        if (fail) throw "Permission denied";
        written.push((args as { content: string }).content);
        return null;
      },
    });
    const store = makeStore();
    store.openFileTab({ title: "a.ts", path: "a.ts", fullPath: "/p/a.ts", content: "old", extension: "ts" });
    const id = store.current.activeTabId!;
    setPendingHandoff(id, () => store.setFileContent(id, "typed just now"));
    await saveFileTab(store, id);
    expect(written).toEqual(["typed just now"]);
    flushHandoff(id);

    store.openFileTab({ title: "b.zip", path: "b.zip", fullPath: "/p/b.zip", content: "[Binary file: b.zip]", extension: "zip", placeholder: true });
    const binary = store.current.activeTabId!;
    store.setFileContent(binary, "edited");
    await saveFileTab(store, binary);
    expect(written).toEqual(["typed just now"]);

    fail = true;
    store.setFileContent(id, "more");
    await saveFileTab(store, id);
    expect(saveError(id)).toBe("Could not save file: Permission denied");
    expect(store.current.tabs.find((t) => t.id === id)?.isDirty).toBe(true);
  });
});
