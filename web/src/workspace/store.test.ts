import { afterEach, describe, expect, it, vi } from "vitest";

import { installFake } from "../native/fake";
import { Scrollback } from "../records/scrollback";
import { STORED_VALUE_CHARS, StateStore } from "../records/stateStore";
import { memoryStorage } from "../records/storage";
import { manualTimers, recordingSql } from "../records/testing";
import { SAVED_KEY, toSavedForm } from "./savedForm";
import { WorkspaceStore, type WorkspaceDeps } from "./store";
import type { KeptText, KeptTextFiles } from "./keptTexts";
import { refreshStoppedSaves } from "../files/stoppedSaves";
import { fileVersion } from "../files/textFile";
import { unsavedText } from "./unsaved";

const MINUTE = 60_000;

// Waits for what the store does on its own (reads, writes), up to seconds on a loaded machine.
async function until(condition: () => boolean): Promise<void> {
  for (const end = Date.now() + 10_000; !condition() && Date.now() < end; ) await new Promise((r) => setTimeout(r, 1));
}

// The data folder's kept texts in memory, as the native side keeps them: a write or removal older
// than the newest asked for of its key changes nothing. `full` makes every write fail as on a full
// disk; `hold` keeps writes from landing until `land` is called.
function keptFiles() {
  const files = new Map<string, KeptText>();
  const newest = new Map<string, number>();
  const writes: string[] = [];
  let full = false;
  let held: Array<() => void> | null = null;
  const api: KeptTextFiles = {
    write: async (key, generation, text) => {
      if (full) throw "No space left on device (os error 28)";
      if (generation <= (newest.get(key) ?? 0)) return "superseded";
      newest.set(key, generation);
      if (held) await new Promise<void>((r) => held!.push(r));
      if (newest.get(key) !== generation || (files.get(key)?.generation ?? 0) >= generation) return "superseded";
      writes.push(key);
      files.set(key, { generation, text });
      return "written";
    },
    patch: async (key, generation, { base, from, keep, insert, length }) => {
      const file = files.get(key);
      if (!file || file.generation !== base) return "whole";
      const text = file.text.slice(0, from) + insert + file.text.slice(file.text.length - keep);
      return text.length === length ? api.write(key, generation, text) : "whole";
    },
    read: async (key) => {
      if (!files.has(key)) throw "No such file or directory (os error 2)";
      return files.get(key)!;
    },
    remove: async (key, generation) => {
      if (generation < (newest.get(key) ?? 0)) return;
      newest.set(key, generation);
      if ((files.get(key)?.generation ?? 0) <= generation) files.delete(key);
    },
    prune: async (keep) => {
      for (const key of [...files.keys()]) if (!keep.includes(key)) files.delete(key);
    },
  };
  return {
    files,
    writes,
    api,
    fill: () => void (full = true),
    hold: () => void (held = []),
    land: () => {
      const waiting = held ?? [];
      held = null;
      for (const go of waiting) go();
    },
  };
}

function make(answers: Array<boolean>, saved?: string, deps: Partial<WorkspaceDeps> = {}) {
  const storage = memoryStorage(saved ? { [SAVED_KEY]: saved } : {});
  const timers = manualTimers();
  const stateStore = new StateStore({ db: recordingSql(() => { throw new Error("no database"); }), storage, now: () => 1, setTimer: timers.setTimer });
  let now = 0;
  const asked: string[] = [];
  const texts: string[] = [];
  const store = new WorkspaceStore({
    isMain: true,
    stateStore,
    scrollback: new Scrollback(stateStore, storage, () => now),
    confirm: async (title, text) => {
      asked.push(title);
      texts.push(text);
      return answers.shift() ?? false;
    },
    defaultShell: () => ({ path: "/bin/bash", args: ["-l"] }),
    home: async () => "/home/u",
    now: () => now,
    uuid: () => `u${now}`,
    keptTextFiles: keptFiles().api,
    ...deps,
  });
  return { store, asked, texts, storage, advance: (ms: number) => (now += ms) };
}

describe("workspace store", () => {
  let fake: ReturnType<typeof installFake> | null = null;
  afterEach(() => fake?.restore());

  it("closes a terminal opened 4 minutes ago at once and asks for one opened 6 minutes ago", async () => {
    fake = installFake({ pty_kill: () => null });
    const { store, asked, advance } = make([false, true]);
    const young = store.openTab();
    advance(4 * MINUTE);
    expect(await store.closeTab(young)).toBe(true);
    expect(asked).toEqual([]);
    const old = store.openTab();
    advance(6 * MINUTE);
    expect(await store.closeTab(old)).toBe(false);
    expect(await store.closeTab(old)).toBe(true);
    expect(asked).toEqual(["Close terminal?", "Close terminal?"]);
    expect(fake.calls.filter((c) => c.cmd === "pty_kill")).toHaveLength(2);
    expect(store.current.tabs).toEqual([]);
  });

  it("restarts a tab under a new session id after ending the old session", async () => {
    fake = installFake({ pty_kill: () => null });
    const { store, advance } = make([]);
    const id = store.openTab();
    const before = store.current.tabs[0].sessionId;
    advance(5);
    store.restartTab(id);
    expect(fake.calls[0]).toEqual({ cmd: "pty_kill", args: { sessionId: before } });
    expect(store.current.tabs[0].sessionId).toBe("term-u5");
  });

  it("restores saved terminals, starts them, and reads clean files again", async () => {
    fake = installFake({ pty_ensure: () => ({ permissionsOff: false }), fs_read_text: () => new TextEncoder().encode("from disk").buffer });
    const { store: first, storage } = make([]);
    first.openTab({ cwd: "/w" });
    first.openFileTab({ title: "a.txt", path: "/w/a.txt", content: "old text" });
    const saved = JSON.stringify(toSavedForm(first.current));
    expect(saved).not.toContain("old text");
    expect(storage.getItem(SAVED_KEY)).toBe(saved);

    const { store } = make([], saved);
    await store.restore();
    // the text is versioned before the tab takes it
    for (let i = 0; i < 50 && store.current.tabs[1]?.content === undefined; i++) await new Promise((r) => setTimeout(r, 0));
    expect(store.current.tabs.map((t) => t.title)).toEqual(["bash", "a.txt"]);
    expect(store.current.tabs[1].content).toBe("from disk");
    expect(fake.calls.find((c) => c.cmd === "pty_ensure")!.args).toMatchObject({ shell: "/bin/bash", args: ["-l"], cwd: "/w" });
    expect(store.openTab()).toBe("3");
  });

  it("keeps the unsaved text of a tab too large for the saved workspace in a file of its own and brings it back", async () => {
    fake = installFake({ pty_ensure: () => ({ permissionsOff: false }), fs_read_text: () => new TextEncoder().encode("from disk").buffer });
    const kept = keptFiles();
    const { store: first, storage } = make([], undefined, { keptTextFiles: kept.api });
    const told: string[][] = [];
    first.onUnkeptTabs((ids) => told.push([...ids]));
    first.openFileTab({ title: "big.txt", path: "/w/big.txt", content: "" });
    first.openFileTab({ title: "small.txt", path: "/w/small.txt", content: "" });
    const [big, small] = first.current.tabs.map((t) => t.id);
    const bigText = "x".repeat(STORED_VALUE_CHARS) + " word";
    first.setFileContent(big, bigText);
    first.flushPendingSave();
    await first.keptTextsWritten();
    // typing beside it writes the small edit only, never the large text again
    for (const edit of ["a small", "a small edit"]) {
      first.setFileContent(small, edit);
      first.flushPendingSave();
    }
    await first.keptTextsWritten();
    expect(kept.writes).toEqual([big]);
    const saved = storage.getItem(SAVED_KEY)!;
    expect(saved.length).toBeLessThanOrEqual(STORED_VALUE_CHARS);
    expect(saved).toContain("a small edit");
    expect(kept.files.get(big)?.text).toBe(bigText);
    expect(told).toEqual([]);
    expect(await first.closeCheck()).toBe(true);

    kept.files.set("99", { generation: 1, text: "a file no tab names" });
    const { store } = make([], saved, { keptTextFiles: kept.api });
    await store.restore();
    await until(() => store.current.tabs.every((t) => t.content !== undefined));
    expect(store.current.tabs.map((t) => [t.content === bigText ? "big" : t.content, !!t.isDirty, !!t.keptText])).toEqual([
      ["big", true, false],
      ["a small edit", true, false],
    ]);
    await store.keptTextsWritten();
    await until(() => !kept.files.has("99"));
    expect([...kept.files.keys()]).toEqual([big]);
    expect(store.lostEditFiles).toEqual([]);
    // saved to its file: the kept text goes
    store.markFileSaved(big, bigText, "v2");
    store.flushPendingSave();
    await store.keptTextsWritten();
    expect(kept.files.size).toBe(0);
    expect(kept.writes).toEqual([big]);
  }, 60_000); // texts of 16 MiB: seconds on a loaded machine

  it("on a full disk says the large text is not kept, asks at close, and names the file at the next start", async () => {
    fake = installFake({ pty_ensure: () => ({ permissionsOff: false }), fs_read_text: () => new TextEncoder().encode("from disk").buffer });
    const kept = keptFiles();
    const { store: first, storage, texts } = make([false], undefined, { keptTextFiles: kept.api });
    first.openFileTab({ title: "big.txt", path: "/w/big.txt", content: "" });
    const big = first.current.tabs[0].id;
    first.setFileContent(big, "x".repeat(STORED_VALUE_CHARS));
    first.flushPendingSave();
    await first.keptTextsWritten();
    expect(kept.files.has(big)).toBe(true);
    kept.fill();
    first.setFileContent(big, "y".repeat(STORED_VALUE_CHARS));
    first.flushPendingSave();
    await first.keptTextsWritten();
    // the older text is not left to come back in its place
    expect(kept.files.has(big)).toBe(false);
    expect([...first.unkeptTabs]).toEqual([big]);
    expect(await first.closeCheck()).toBe(false);
    expect(texts).toEqual(["Unsaved changes to big.txt will be lost."]);

    const { store } = make([], storage.getItem(SAVED_KEY)!, { keptTextFiles: kept.api });
    const named: string[][] = [];
    store.onLostEdits((files) => named.push(files));
    await store.restore();
    await until(() => store.current.tabs[0]?.content !== undefined);
    expect(store.current.tabs.map((t) => [t.content, !!t.isDirty, !!t.keptText])).toEqual([["from disk", false, false]]);
    expect(named).toEqual([["/w/big.txt"]]);
  }, 60_000); // texts of 16 MiB: seconds on a loaded machine

  // A tab whose unsaved text is too large for the stored workspace, kept in its own file.
  async function keptApartTab() {
    fake = installFake({ pty_ensure: () => ({ permissionsOff: false }), fs_read_text: () => new TextEncoder().encode("from disk").buffer });
    const kept = keptFiles();
    const { store: first, storage } = make([], undefined, { keptTextFiles: kept.api });
    first.openFileTab({ title: "big.txt", path: "/w/big.txt", content: "" });
    const big = first.current.tabs[0].id;
    const text = "x".repeat(STORED_VALUE_CHARS);
    first.setFileContent(big, text);
    first.flushPendingSave();
    await first.keptTextsWritten();
    return { kept, first, storage, big, text };
  }

  it("names the tab whose kept file is older than the text the saved workspace stands for, and takes a newer file as it is", async () => {
    const { kept, first, storage, big, text: earlier } = await keptApartTab();
    const earlierForm = storage.getItem(SAVED_KEY)!;
    // a word typed at the top: the workspace is stored at once, its text is still on its way when the program ends
    kept.hold();
    first.setFileContent(big, "word " + earlier);
    first.flushPendingSave();
    const newerForm = storage.getItem(SAVED_KEY)!;
    expect(newerForm).not.toBe(earlierForm);

    const restart = async (form: string) => {
      const { store } = make([], form, { keptTextFiles: kept.api });
      const named: string[][] = [];
      store.onLostEdits(() => named.push([...store.lostEditFiles, ...store.olderEditFiles]));
      await store.restore();
      await until(() => store.current.tabs[0]?.content !== undefined);
      const tab = store.current.tabs[0];
      return { store, named, shown: [tab.content?.slice(0, 5), !!tab.isDirty, !!tab.keptText] };
    };
    const older = await restart(newerForm);
    expect(older.shown).toEqual(["xxxxx", true, false]);
    expect([older.store.lostEditFiles, older.store.olderEditFiles, older.named]).toEqual([[], ["/w/big.txt"], [["/w/big.txt"]]]);
    older.store.dismissLostEdits();
    expect(older.store.olderEditFiles).toEqual([]);

    // the text landed, the workspace naming it did not: the newer file is the tab's text, nothing is named
    kept.land();
    await first.keptTextsWritten();
    const newer = await restart(earlierForm);
    expect(newer.shown).toEqual(["word ", true, false]);
    expect(newer.named).toEqual([]);
  }, 60_000); // texts of 16 MiB: seconds on a loaded machine

  it("names a kept-apart tab whose edit the editor still held when the program ended, and names nothing once that edit is undone", async () => {
    const { kept, first, storage, big, text } = await keptApartTab();

    const restart = async () => {
      const { store } = make([], storage.getItem(SAVED_KEY)!, { keptTextFiles: kept.api });
      await store.restore();
      await until(() => store.current.tabs[0]?.content !== undefined);
      return store.olderEditFiles;
    };
    // a key pressed: the text is not handed over yet, the stored workspace already stands for a newer one
    first.editPending(big);
    first.editPending(big);
    expect(await restart()).toEqual(["/w/big.txt"]);
    expect(kept.writes).toEqual([big]);
    // the edit undone before its hand-off: the text is kept again and nothing is named
    first.setFileContent(big, text);
    first.flushPendingSave();
    await first.keptTextsWritten();
    expect(await restart()).toEqual([]);
    // a tab whose text is not kept apart is not touched
    first.openFileTab({ title: "small.txt", path: "/w/small.txt", content: "" });
    const before = storage.getItem(SAVED_KEY);
    first.editPending(first.current.tabs[1].id);
    expect(storage.getItem(SAVED_KEY)).toBe(before);
  }, 60_000); // texts of 16 MiB: seconds on a loaded machine

  it("gives a tab over a stopped save the text being saved, unless its own kept text is at least as new", async () => {
    const stopped = { id: "0123456789abcdef", path: "/w/notes.txt", startedAt: 1, state: "torn", changedAt: null, movedTo: null, hasText: true };
    let pending = [stopped];
    fake = installFake({
      pty_ensure: () => ({ permissionsOff: false }),
      fs_read_text: () => new TextEncoder().encode("torn bytes").buffer,
      fs_unfinished_saves: () => pending,
      fs_unfinished_save_text: () => new TextEncoder().encode("typed at once\r\nold\r\n").buffer,
    });
    const typed = await fileVersion(new TextEncoder().encode("typed at once\r\nold\r\n"));
    // The keys typed just before the save never reached the saved workspace: the tab was clean there.
    const { store: first, storage } = make([]);
    first.openFileTab({ title: "notes.txt", path: "/w/notes.txt", content: "old\n", diskVersion: "v-old" });
    first.openFileTab({ title: "other.txt", path: "/w/other.txt", content: "other\n" });
    first.setFileContent(first.current.tabs[0].id, "typed at once\nold\n");

    const { store: second, storage: secondStorage } = make([], storage.getItem(SAVED_KEY)!);
    await second.restore();
    await until(() => second.current.tabs.every((t) => t.content !== undefined));
    expect(second.current.tabs.map((t) => [t.content, !!t.isDirty])).toEqual([
      ["typed at once\nold\n", true],
      ["torn bytes", false],
    ]);
    expect(second.current.tabs[0]).toMatchObject({ lineEnding: "\r\n", diskVersion: "v-old", savingVersion: typed });

    // The notice left unanswered, the tab edited further: the next start keeps the edit.
    second.setFileContent(second.current.tabs[0].id, "typed at once\nold\nand more\n");
    second.flushPendingSave();
    const { store: third } = make([], secondStorage.getItem(SAVED_KEY)!);
    await third.restore();
    await until(() => third.current.tabs.every((t) => t.content !== undefined));
    expect(third.current.tabs[0]).toMatchObject({ content: "typed at once\nold\nand more\n", isDirty: true });

    // A text kept in a file of its own, marked as newer, that turned out lost: the save's text, not a loss.
    const form = JSON.parse(secondStorage.getItem(SAVED_KEY)!);
    Object.assign(form.state.tabs[0], { content: undefined, keptText: true });
    const kept = keptFiles();
    const { store: fourth } = make([], JSON.stringify(form), { keptTextFiles: kept.api });
    await fourth.restore();
    await until(() => fourth.current.tabs.every((t) => t.content !== undefined));
    expect(fourth.current.tabs[0]).toMatchObject({ content: "typed at once\nold\n", isDirty: true });
    expect(fourth.lostEditFiles).toEqual([]);
    pending = [];
    await refreshStoppedSaves();
  });

  it("saves a three-column grid after splitting right twice, and detaches it into one window", async () => {
    const opened: unknown[] = [];
    fake = installFake({
      "plugin:window|get_all_windows": () => ["main"],
      "plugin:window|current_monitor": () => ({ workArea: { size: { width: 1600, height: 1000 } } }),
      "plugin:window|create": (args) => void opened.push(args),
    });
    const { store, storage } = make([]);
    const first = store.openTab();
    store.splitTab(first);
    store.splitTab(store.current.activeTabId!);
    const saved = JSON.parse(storage.getItem(SAVED_KEY)!).state;
    expect(saved.layout.columnCount).toBe(3);
    expect(saved.tabs.map((t: { title: string }) => t.title)).toEqual(["bash", "bash 2", "bash 3"]);

    const ids = store.current.tabs.map((t) => t.id);
    await store.detachTab(first);
    const options = (opened[0] as { options: Record<string, unknown> }).options;
    expect(options).toMatchObject({ label: "detached-1", title: "Terminal — bash", width: 1520, height: 600, decorations: false, transparent: true, resizable: true });
    const data = JSON.parse(new URLSearchParams(String(options.url).split("?")[1]).get("data")!);
    expect(data.members.map((m: { id: string }) => m.id)).toEqual(ids);
    expect(store.current.tabs.every((t) => t.detached && t.detachedWindowLabel === "detached-1")).toBe(true);
    expect(store.current.layout).toBeNull();
  });

  it("zooms a pane only in a grid and ends the zoom when the pane leaves it", () => {
    const { store } = make([]);
    const first = store.openTab();
    store.toggleZoom(first);
    expect(store.zoomedTabId).toBeNull();
    store.splitTab(first);
    store.toggleZoom(first);
    expect(store.zoomedTabId).toBe(first);
    store.removeFromSplit(first);
    expect(store.zoomedTabId).toBeNull();
  });

  it("asks once before closing the project's terminals, counting detached ones and sparing files", async () => {
    fake = installFake({ pty_kill: () => null, emit_terminal_event: () => null });
    const { store, asked } = make([true]);
    const keep = store.openTab();
    store.openTab();
    store.openFileTab({ title: "a.txt", path: "/w/a.txt", content: "" });
    await store.closeTerminals(keep, null);
    expect(asked).toEqual(["Close other terminals?"]);
    expect(store.current.tabs.map((t) => t.title)).toEqual(["bash", "a.txt"]);
  });

  it("asks before closing a file or document tab with unsaved edits, and closes it only on Discard", async () => {
    const { store, asked } = make([false, true, false]);
    store.openFileTab({ title: "clean.txt", path: "/w/clean.txt", content: "a" });
    store.openFileTab({ title: "notes.md", path: "/w/notes.md", content: "a" });
    store.openFileTab({ title: "book.xlsx", path: "/w/book.xlsx", content: "", document: {} });
    const [clean, text, doc] = store.current.tabs.map((t) => t.id);
    store.setFileContent(text, "a\nnew line");
    store.updateDocumentTab(doc, { isDirty: true });

    expect(await store.closeTab(clean)).toBe(true);
    expect(asked).toEqual([]);
    expect(await store.closeTab(text)).toBe(false);
    expect(store.current.tabs.find((t) => t.id === text)).toMatchObject({ content: "a\nnew line", isDirty: true });
    expect(await store.closeTab(text)).toBe(true);
    expect(await store.closeTab(doc)).toBe(false);
    expect(await store.closeTab(doc, true)).toBe(true);
    expect(asked).toEqual(["Discard unsaved changes?", "Discard unsaved changes?", "Discard unsaved changes?"]);
    expect(store.current.tabs).toEqual([]);
  });

  it("shows a diff asked again in its open tab, while an open file's tab keeps its text", () => {
    const { store } = make([]);
    store.openFileTab({ title: "Δ a.txt", path: "diff//w/a.txt", extension: "diff", content: "@@ -1 +1 @@\n-one\n+two" });
    store.openFileTab({ title: "a.txt", path: "/w/a.txt", extension: "txt", content: "two" });
    store.openFileTab({ title: "Δ a.txt", path: "diff//w/a.txt", extension: "diff", content: "@@ -1 +1,2 @@\n-one\n+two\n+three" });
    store.openFileTab({ title: "a.txt", path: "/w/a.txt", extension: "txt", content: "two\nthree" });
    expect(store.current.tabs.map((t) => [t.title, t.content, !!t.isDirty])).toEqual([
      ["Δ a.txt", "@@ -1 +1,2 @@\n-one\n+two\n+three", false],
      ["a.txt", "two", false],
    ]);
    expect(store.current.activeTabId).toBe(store.current.tabs[1].id);
  });

  it("hands the editors' waiting edits over before deciding whether to ask", async () => {
    let flush = () => {};
    const { store, asked } = make([false], undefined, { flushEdits: () => flush() });
    store.openFileTab({ title: "big.txt", path: "/w/big.txt", content: "a" });
    const id = store.current.tabs[0].id;
    flush = () => store.setFileContent(id, "typed just now");
    expect(await store.closeTab(id)).toBe(false);
    expect(asked).toEqual(["Discard unsaved changes?"]);
  });

  // [case, the unsaved tab, the question the window's close check asks (null: none)]
  const closing: Array<[string, { document?: object; detached?: boolean }, string | null]> = [
    ["a text the saved workspace carries comes back after a restart", {}, null],
    ["a document's edits live only in its pane", { document: {} }, "Unsaved changes to book.xlsx will be lost."],
    ["a document window's edits live only in that window", { document: {}, detached: true }, "A document window has unsaved changes. Unsaved changes to book.xlsx will be lost."],
  ];
  it.each(closing)("the main window's close check: %s", async (_name, fields, question) => {
    const { store, asked, texts } = make([false]);
    store.openFileTab({ title: "book.xlsx", path: "/w/book.xlsx", content: "", ...fields });
    const id = store.current.tabs[0].id;
    if (fields.document) store.updateDocumentTab(id, { isDirty: true, detached: fields.detached });
    else store.setFileContent(id, "edited");
    expect(await store.closeCheck()).toBe(question === null);
    expect(texts).toEqual(question === null ? [] : [question]);
    expect(asked).toEqual(question === null ? [] : ["Close Quillmark?"]);
  });

  // [unsaved workbooks in tab order (true: in a document window), the question]
  const windowFirst: Array<[Array<[string, boolean]>, string]> = [
    [[["a.xlsx", false], ["b.xlsx", true], ["c.xlsx", false]], "Unsaved changes to b.xlsx, a.xlsx and c.xlsx will be lost."],
    [[["wb1.xlsx", false], ["wb2.xlsx", false], ["wb3.xlsx", false], ["wb4.xlsx", true]], "Unsaved changes to wb4.xlsx, wb1.xlsx, wb2.xlsx and 1 more will be lost."],
  ];
  it.each(windowFirst)("the main window's close check names a document window's workbooks first: %j", async (books, names) => {
    const { store, texts } = make([false]);
    for (const [title, detached] of books) {
      store.openFileTab({ title, path: `/w/${title}`, content: "", document: {} });
      const id = store.current.tabs.at(-1)!.id;
      store.updateDocumentTab(id, { isDirty: true, detached, detachedWindowLabel: detached ? `detached-doc-${id}` : undefined });
    }
    expect(await store.closeCheck()).toBe(false);
    expect(texts).toEqual([`A document window has unsaved changes. ${names}`]);
  });

  it("closing a tab whose document is in its own window closes that window, after the question when unsaved", async () => {
    fake = installFake({ "plugin:window|destroy": () => null });
    // The kept edits are discarded for good before the window or the tab goes.
    const order: string[] = [];
    let discarded = () => {};
    const discarding = new Promise<void>((resolve) => (discarded = resolve));
    const { store, asked } = make([false, true], undefined, {
      discardDocument: async (tabId) => {
        order.push(`discard ${tabId}, ${fake!.calls.filter((c) => c.cmd === "plugin:window|destroy").length} destroyed, ${store.current.tabs.length} tabs`);
        await discarding;
      },
    });
    store.openFileTab({ title: "book.xlsx", path: "/w/book.xlsx", content: "", document: {} });
    const id = store.current.tabs[0].id;
    store.updateDocumentTab(id, { isDirty: true, detached: true, detachedWindowLabel: `detached-doc-${id}` });
    const destroyed = () => fake!.calls.filter((c) => c.cmd === "plugin:window|destroy").map((c) => c.args);
    expect(await store.closeTab(id)).toBe(false);
    expect(destroyed()).toEqual([]);
    const closing = store.closeTab(id);
    await vi.waitFor(() => expect(order).toEqual([`discard ${id}, 0 destroyed, 1 tabs`]));
    expect(store.current.tabs.length).toBe(1);
    discarded();
    expect(await closing).toBe(true);
    expect(asked).toEqual(["Discard unsaved changes?", "Discard unsaved changes?"]);
    expect(destroyed()).toEqual([{ label: `detached-doc-${id}` }]);
    expect(store.current.tabs).toEqual([]);
  });

  it("closing a project's tabs closes the windows of its documents", async () => {
    fake = installFake({ "plugin:window|destroy": () => null });
    const { store, asked } = make([]);
    store.openFileTab({ title: "book.xlsx", path: "/w/book.xlsx", content: "", document: {} });
    const id = store.current.tabs[0].id;
    store.updateDocumentTab(id, { isDirty: true, detached: true, detachedWindowLabel: `detached-doc-${id}` });
    await store.closeGroup(store.current.activeGroupId);
    expect(asked).toEqual([]);
    expect(fake.calls.filter((c) => c.cmd === "plugin:window|destroy").map((c) => c.args)).toEqual([{ label: `detached-doc-${id}` }]);
  });

  it("the main window's close check does not ask for a text too large for the saved workspace: its own file keeps it", async () => {
    const { store, texts } = make([false]);
    store.openFileTab({ title: "big.txt", path: "/w/big.txt", content: "" });
    store.setFileContent(store.current.tabs[0].id, "x".repeat(STORED_VALUE_CHARS));
    expect(await store.closeCheck()).toBe(true);
    expect(texts).toEqual([]);
  });

  it("writes nothing over a stored workspace it refuses until the database as it is has been kept aside", async () => {
    fake = installFake({ pty_ensure: () => ({ permissionsOff: false }) });
    const refused = JSON.stringify({ version: 1, state: { activeGroupId: "g1", groups: [{ id: "g1", name: "Home" }], tabs: [1, 1].map(() => ({ id: "1", sessionId: "s", title: "bash" })) } });
    for (const kept of [true, false]) {
      const sql = recordingSql((c) => (c.kind === "select" ? [{ value: refused, updated_at: 1 }] : undefined));
      const timers = manualTimers();
      const stateStore = new StateStore({ db: sql, storage: memoryStorage({}), now: () => 1, setTimer: timers.setTimer });
      await stateStore.preload(SAVED_KEY);
      let settle: (ok: boolean) => void = () => undefined;
      const causes: string[] = [];
      const { store } = make([], undefined, {
        stateStore,
        keepRefused: (cause) => {
          causes.push(cause);
          return new Promise((resolve, reject) => (settle = (ok) => (ok ? resolve(null) : reject(new Error("No space left on device")))));
        },
      });
      const written = () => sql.calls.filter((c) => c.kind === "execute" && c.values.includes(SAVED_KEY));
      await store.restore();
      expect(causes).toEqual(["two tabs of the stored workspace share an id"]);
      store.openTab();
      await stateStore.flush();
      expect(written()).toEqual([]);
      settle(kept);
      await new Promise((r) => setTimeout(r, 0));
      await stateStore.flush();
      expect(written().map((c) => JSON.parse(c.values[1] as string).state.tabs.length)).toEqual(kept ? [1] : []);
    }
  });

  it("names at most three unsaved files", () => {
    expect(unsavedText(["a.md"])).toBe("Unsaved changes to a.md will be lost.");
    expect(unsavedText(["a.md", "b.md", "c.md"])).toBe("Unsaved changes to a.md, b.md and c.md will be lost.");
    expect(unsavedText(["a.md", "b.md", "c.md", "d.md", "e.md"])).toBe("Unsaved changes to a.md, b.md, c.md and 2 more will be lost.");
  });
});
