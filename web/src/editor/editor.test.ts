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
import { CHANGED_CHOICES, CHANGED_ON_DISK, GONE_FROM_DISK, queueWrite, saveFileTab, saveVerdict, pendingWrites, saveError, STOPPED_SAVE_NOTE, stoppedSaveQuestion } from "./save";
import { stripText } from "./FilePane";
import { refreshStoppedSaves, stoppedSaveOf } from "../files/stoppedSaves";
import { detectLineEnding, toDiskText, toEditorText } from "../files/lineEndings";
import { diskText, fileVersion } from "../files/textFile";
import { onConfirmRequest } from "../shared/confirm";
import { refreshFromDisk } from "../workspace/diskSync";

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

// What a save sent: the raw body and its headers.
const version = (text: string) => fileVersion(new TextEncoder().encode(text));
const bytesOf = (text: string) => new TextEncoder().encode(text).buffer;

// Records every question asked and answers it with the button last chosen (none: Cancel).
function answerQuestions() {
  const asked: [string, string, string[]][] = [];
  let pick: string | null = null;
  const stop = onConfirmRequest((r) => {
    if (!r) return;
    asked.push([r.title, r.text, r.buttons]);
    r.resolve(pick);
  });
  return { asked, answer: (button: string) => void (pick = button), stop };
}

function sent(args: unknown, options?: { headers?: Record<string, string> }) {
  const headers = options?.headers ?? {};
  return { path: decodeURIComponent(headers["x-file-path"]), version: headers["x-file-version"] ?? null, content: new TextDecoder().decode(args as Uint8Array) };
}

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
      fs_write_file: (args, options) => {
        const w = { ...sent(args, options), done: deferred() };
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
      fs_write_file: (args, options) => {
        if (fail) throw "Permission denied";
        written.push(sent(args, options).content);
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

  it("writes the file's own line ending and names the version it last read, then the one it wrote", async () => {
    const writes: ReturnType<typeof sent>[] = [];
    fake = installFake({ fs_write_file: (args, options) => void writes.push(sent(args, options)) });
    const store = makeStore();
    store.openFileTab({ title: "a.txt", path: "a.txt", fullPath: "/p/my a.txt", extension: "txt", ...(await diskText(bytesOf("one\r\ntwo\r\n"))) });
    const id = store.current.activeTabId!;
    expect(store.current.tabs[0]).toMatchObject({ content: "one\ntwo\n", lineEnding: "\r\n" });
    store.setFileContent(id, "one\nTWO\nthree\n");
    const first = saveFileTab(store, id);
    store.setFileContent(id, "one\n");
    const second = saveFileTab(store, id);
    await Promise.all([first, second]);
    expect(writes).toEqual([
      { path: "/p/my a.txt", version: await version("one\r\ntwo\r\n"), content: "one\r\nTWO\r\nthree\r\n" },
      { path: "/p/my a.txt", version: await version("one\r\nTWO\r\nthree\r\n"), content: "one\r\n" },
    ]);
    expect(store.current.tabs[0]).toMatchObject({ isDirty: false, diskVersion: await version("one\r\n") });
  });

  it("asks when the file changed or went away: Cancel keeps the edit, Overwrite and Save Anyway write without the check, Reload takes the file", async () => {
    const writes: ReturnType<typeof sent>[] = [];
    let refusal = CHANGED_ON_DISK;
    fake = installFake({
      fs_write_file: (args, options) => {
        const w = sent(args, options);
        writes.push(w);
        if (w.version) throw refusal;
        return null;
      },
      fs_read_text: () => bytesOf("disk\r\ntext\r\n"),
    });
    const { asked, answer, stop } = answerQuestions();
    try {
      const store = makeStore();
      store.openFileTab({ title: "a.txt", path: "a.txt", fullPath: "/p/a.txt", extension: "txt", ...(await diskText(bytesOf("old"))) });
      const id = store.current.activeTabId!;
      const tab = () => store.current.tabs[0];
      store.setFileContent(id, "mine");
      await saveFileTab(store, id);
      expect(asked).toEqual([["a.txt", `${CHANGED_ON_DISK} ${CHANGED_CHOICES}`, ["Overwrite", "Reload"]]]);
      expect(tab()).toMatchObject({ content: "mine", isDirty: true, diskVersion: await version("old") });

      answer("Overwrite");
      await saveFileTab(store, id);
      expect(tab()).toMatchObject({ content: "mine", isDirty: false, diskVersion: await version("mine") });

      answer("Reload");
      store.setFileContent(id, "mine again");
      await saveFileTab(store, id);
      expect(tab()).toMatchObject({ content: "disk\ntext\n", lineEnding: "\r\n", isDirty: false, diskVersion: await version("disk\r\ntext\r\n") });

      refusal = GONE_FROM_DISK;
      answer("Save Anyway");
      store.setFileContent(id, "kept\n");
      await saveFileTab(store, id);
      expect(asked.at(-1)).toEqual(["a.txt", `${GONE_FROM_DISK} Saving writes it again at /p/a.txt.`, ["Save Anyway"]]);
      expect(writes.map((w) => [w.version, w.content])).toEqual([
        [await version("old"), "mine"],
        [await version("old"), "mine"],
        [null, "mine"],
        [await version("mine"), "mine again"],
        [await version("disk\r\ntext\r\n"), "kept\r\n"],
        [null, "kept\r\n"],
      ]);
      expect(tab()).toMatchObject({ isDirty: false, diskVersion: await version("kept\r\n") });
    } finally {
      stop();
    }
  });

  it("over a stopped save says so, asks before the earlier version goes, then writes whatever is on disk", async () => {
    const writes: ReturnType<typeof sent>[] = [];
    let pending = [{ id: "0123456789abcdef", path: "/p/a.txt", startedAt: 1, state: "torn", changedAt: null, movedTo: null, hasText: true }];
    fake = installFake({ fs_write_file: (args, options) => void writes.push(sent(args, options)), fs_unfinished_saves: () => pending });
    await refreshStoppedSaves();
    const { asked, answer, stop } = answerQuestions();
    try {
      const store = makeStore();
      store.openFileTab({ title: "a.txt", path: "a.txt", fullPath: "/p/a.txt", extension: "txt", content: "torn", diskVersion: "v-torn" });
      const id = store.current.activeTabId!;
      const tab = () => store.current.tabs[0];
      expect([stripText(tab(), false, true), stripText(tab(), false, false)]).toEqual([STOPPED_SAVE_NOTE, "Saved"]);
      store.setFileContent(id, "mine");
      expect(stripText(tab(), false, true)).toBe(`Unsaved changes. ${STOPPED_SAVE_NOTE}`);
      await saveFileTab(store, id);
      expect(asked).toEqual([["a.txt", stoppedSaveQuestion("/p/a.txt"), ["Save"]]]);
      expect(writes).toEqual([]);

      pending = [];  // the finished save lets it go
      answer("Save");
      await saveFileTab(store, id);
      expect(writes).toEqual([{ path: "/p/a.txt", version: null, content: "mine" }]);
      expect(tab()).toMatchObject({ isDirty: false, diskVersion: await version("mine") });
      expect(tab().savingVersion).toBeUndefined();
      await settle(() => !stoppedSaveOf("/p/a.txt"));
      expect(stoppedSaveOf("/p/a.txt")).toBeUndefined();
    } finally {
      stop();
    }
  });
});

describe("the file behind a text tab", () => {
  it.each([
    ["no line break", "abc", "\n"],
    ["LF", "a\nb\n", "\n"],
    ["CRLF", "a\r\nb\r\n", "\r\n"],
    ["lone CR", "a\rb\r", "\r"],
    ["mostly CRLF", "a\r\nb\r\nc\n", "\r\n"],
    ["mostly LF", "a\nb\nc\r\n", "\n"],
    ["a tie of CRLF and LF", "a\r\nb\n", "\n"],
    ["mostly CR, one CRLF", "a\rb\rc\r\n", "\r"],
  ])("%s ends its lines with %j", (_, text, ending) => expect(detectLineEnding(text)).toBe(ending));

  it("round-trips a file in its own ending; a mixed file takes the ending most of its lines use", () => {
    for (const text of ["a\r\nb\r\n", "a\rb\r", "a\nb\n", "x", ""]) expect(toDiskText(toEditorText(text), detectLineEnding(text))).toBe(text);
    expect(toDiskText(toEditorText("a\r\nb\r\nc\n"), detectLineEnding("a\r\nb\r\nc\n"))).toBe("a\r\nb\r\nc\r\n");
  });

  it("versions a file by the SHA-256 of its UTF-8 bytes, as the native side does, and keeps its byte order mark", async () => {
    expect(await diskText(bytesOf("abc"))).toEqual({ content: "abc", diskVersion: "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" });
    expect((await diskText(bytesOf("\uFEFFa\r\n"))).content).toBe("\uFEFFa\n");
    expect(await version("é\r\n")).toBe(await fileVersion(new Uint8Array([0xc3, 0xa9, 0x0d, 0x0a])));
  });
});

describe("after git changed files", () => {
  let fake: ReturnType<typeof installFake> | null = null;
  afterEach(() => fake?.restore());

  it("shows each clean text tab under the folder as its file is now; edits, other folders and gone files stay", async () => {
    const disk: Record<string, string> = { "/r/a.txt": "new a\r\n", "/r/same.txt": "same\n", "/r/dirty.txt": "new dirty\n", "/o/o.txt": "new o\n" };
    fake = installFake({
      fs_read_text: (args) => {
        const path = (args as { path: string }).path;
        if (!(path in disk)) throw `${path}: No such file or directory (os error 2)`;
        return bytesOf(disk[path]);
      },
    });
    const store = makeStore();
    const open = async (fullPath: string, text: string) => {
      store.openFileTab({ title: fullPath.slice(3), path: fullPath, fullPath, extension: "txt", ...(await diskText(bytesOf(text))) });
      return store.current.activeTabId!;
    };
    const a = await open("/r/a.txt", "old a\n");
    const same = await open("/r/same.txt", "same\n");
    const dirty = await open("/r/dirty.txt", "old dirty\n");
    const other = await open("/o/o.txt", "old o\n");
    const gone = await open("/r/gone.txt", "gone\n");
    store.setFileContent(dirty, "typed\n");
    const kept = store.current.tabs.find((t) => t.id === same);
    await refreshFromDisk(store, "/r/");
    const tab = (id: string) => store.current.tabs.find((t) => t.id === id)!;
    expect(tab(a)).toMatchObject({ content: "new a\n", lineEnding: "\r\n", isDirty: false, diskVersion: await version("new a\r\n") });
    expect(tab(same)).toBe(kept);
    expect(tab(dirty)).toMatchObject({ content: "typed\n", isDirty: true, diskVersion: await version("old dirty\n") });
    expect(tab(other).content).toBe("old o\n");
    expect(tab(gone).content).toBe("gone\n");
    expect(fake.calls.map((c) => (c.args as { path: string }).path)).toEqual(["/r/a.txt", "/r/same.txt", "/r/gone.txt"]);
  });
});
