import { beforeEach, describe, expect, it } from "vitest";

import { applyDataPolicy, currentPolicy, effectiveRetentionDays, resetPolicyForTests } from "./policy";
import { ProjectRecords, INVALID_RECOVERY, RECOVERY_KEY, parseCreatedAt, projectFromRow } from "./projects";
import { Scrollback } from "./scrollback";
import { addNoticePart, databaseNotice, noticeCauseText, raiseDatabaseNotice, resetNoticeForTests, storageNotice } from "./db";
import { installFake } from "../native/fake";
import { keepRefusedWorkspace, reportParts, type StorageReport } from "./storageReport";
import { ALONE_CHARS, StateStore } from "./stateStore";
import {
  DELETE_ALL_SCROLLBACK,
  DELETE_NULL_STATE,
  DELETE_OLD_SCROLLBACK,
  SELECT_PROJECTS,
  SELECT_STATE,
  UPSERT_PROJECT,
  upsertState,
} from "./statements";
import { memoryStorage, storageKeys } from "./storage";
import { manualTimers, recordingSql, type SqlCall } from "./testing";

const WS = "quillmark-terminal-workspace-v1";
const flushMicrotasks = () => new Promise((r) => setTimeout(r, 0));
// Waits for what the store does on its own, up to seconds on a loaded machine.
async function until(condition: () => boolean): Promise<void> {
  for (const end = Date.now() + 10_000; !condition() && Date.now() < end; ) await new Promise((r) => setTimeout(r, 1));
}

function setup(answer: (call: SqlCall) => unknown = () => undefined, initial: Record<string, string> = {}) {
  const sql = recordingSql(answer);
  const storage = memoryStorage(initial);
  const timers = manualTimers();
  let now = 1_000;
  const store = new StateStore({ db: sql, storage, now: () => now, setTimer: timers.setTimer });
  return { sql, storage, timers, store, tick: (ms: number) => (now += ms) };
}

describe("statements", () => {
  it("keeps the exact texts the database expects", () => {
    expect(upsertState(2)).toBe(
      "INSERT INTO terminal_state (key,value,updated_at) VALUES (?,?,?),(?,?,?)\n        ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at",
    );
    expect(UPSERT_PROJECT).toBe(
      "INSERT INTO projects (id, name, root_path, color, background, gem_cut) VALUES (?, ?, ?, ?, ?, ?)\n" +
        "  ON CONFLICT(id) DO UPDATE SET name=excluded.name, root_path=excluded.root_path,\n" +
        "  color=excluded.color, background=excluded.background, gem_cut=excluded.gem_cut",
    );
  });
});

describe("terminal_state store", () => {
  it("batches writes within 40 ms into one upsert with the later value and deletes written NULLs", async () => {
    const { sql, store, timers } = setup();
    await store.preload(WS);
    store.write("a", "1");
    store.write("a", "2");
    store.write("b", null);
    expect(store.readSync("a")).toBe("2");
    timers.advance(40);
    await flushMicrotasks();
    const executes = sql.calls.filter((c) => c.kind === "execute");
    expect(executes.map((c) => c.query)).toEqual([upsertState(2), DELETE_NULL_STATE]);
    const [k1, v1, s1, k2, v2, s2] = executes[0].values as [string, string, number, string, null, number];
    expect([k1, v1, k2, v2]).toEqual(["a", "2", "b", null]);
    expect(s2).toBeGreaterThan(s1);
  });

  it("keeps a refused flush in browser storage, and that newer copy wins over the row at the next start", async () => {
    const first = setup((c) => {
      if (c.kind === "execute") throw new Error("database is locked");
      return [];
    });
    await first.store.preload(WS);
    first.store.write(WS, '{"version":1}');
    await first.store.flush();
    expect(first.storage.getItem(WS)).toBe('{"version":1}');
    const savedAt = Number(first.storage.getItem(`${WS}:saved-at`));
    expect(savedAt).toBeGreaterThan(0);

    const storageCopy = Object.fromEntries(storageKeys(first.storage).map((k) => [k, first.storage.getItem(k)!]));
    const next = setup((c) => (c.query === SELECT_STATE ? [{ value: "old", updated_at: savedAt - 1 }] : undefined), storageCopy);
    await next.store.preload(WS);
    expect(next.store.readSync(WS)).toBe('{"version":1}');
    next.store.write(WS, next.store.readSync(WS));
    await next.store.flush();
    expect(next.storage.getItem(WS)).toBeNull();
    expect(next.storage.getItem(`${WS}:saved-at`)).toBeNull();
  });

  it("writes an oversized entry on its own so the rest of the batch still reaches the database", async () => {
    const big = "x".repeat(ALONE_CHARS + 1);
    const { sql, store, storage } = setup((c) => {
      if (c.kind === "execute" && c.values.includes(big)) throw new Error("string or blob too big");
      return [];
    });
    await store.preload(WS);
    store.write("small", "s");
    store.write("huge", big);
    await store.flush();
    expect(sql.calls.filter((c) => c.kind === "execute")).toHaveLength(2);
    expect(storage.getItem("small")).toBeNull();
    expect(storage.getItem("huge")).toBe(big);
  });

  it("puts entries back as pending and fails the flush when browser storage refuses the copy too", async () => {
    const { store, storage } = setup((c) => {
      if (c.kind === "execute") throw new Error("locked");
      return [];
    });
    await store.preload(WS);
    storage.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    store.write("k", "v");
    await expect(store.flush()).rejects.toThrow("QuotaExceededError");
    expect(store.readSync("k")).toBe("v");
  });

  it("writes to browser storage with a stamp while the database is unusable", async () => {
    const { store, storage } = setup(() => {
      throw new Error("no database");
    });
    await store.preload(WS);
    expect(store.usesDatabase).toBe(false);
    store.write("k", "v");
    expect(storage.getItem("k")).toBe("v");
    expect(storage.getItem("k:saved-at")).not.toBeNull();
    expect(await store.read("k")).toBe("v");
  });

  it("never lets a copy made while the database could not be read replace a row, but uses it where none exists", async () => {
    const unreadable = setup(() => {
      throw new Error("database is locked");
    });
    await unreadable.store.preload(WS);
    unreadable.tick(10_000);
    unreadable.store.write(WS, "made without the row");
    unreadable.store.write("fernwick-scrollback:s", "history");
    const left = Object.fromEntries(storageKeys(unreadable.storage).map((k) => [k, unreadable.storage.getItem(k)!]));

    const withRow = setup((c) => (c.query === SELECT_STATE ? [{ value: "stored", updated_at: 5 }] : undefined), left);
    await withRow.store.preload(WS);
    expect(withRow.store.readSync(WS)).toBe("stored");
    expect(await withRow.store.read("fernwick-scrollback:s")).toBe("stored");
    expect(storageKeys(withRow.storage)).toEqual([]);

    const withoutRow = setup(() => [], left);
    await withoutRow.store.preload(WS);
    expect(withoutRow.store.readSync(WS)).toBe("made without the row");
  });

  it.each([
    ["joined whole: kept", { value: "stored+copy", whole: true }, "stored+copy", true],
    ["joined in part: the rest not kept", { value: "stored+copy", whole: false }, "stored+copy", false],
    ["not joined: dropped, not kept", null, "stored", false],
  ])("joins a copy made while the database could not be read where the reader can (%s)", async (_name, joined, value, kept) => {
    const unreadable = setup(() => {
      throw new Error("database is locked");
    });
    await unreadable.store.preload(WS);
    unreadable.store.write(WS, "copy");
    unreadable.store.write("fernwick-scrollback:s", "history of a stored terminal");
    const left = Object.fromEntries(storageKeys(unreadable.storage).map((k) => [k, unreadable.storage.getItem(k)!]));

    const next = setup((c) => (c.query === SELECT_STATE ? [{ value: "stored", updated_at: 5 }] : undefined), left);
    const asked: string[][] = [];
    await next.store.preload(WS, async (row, copy) => (asked.push([row, copy]), joined));
    expect(asked).toEqual([["stored", "copy"]]);
    expect(next.store.readSync(WS)).toBe(value);
    expect(next.store.copyAtStart(WS) > 0).toBe(kept);
    // a history copy that loses to its row is dropped: the next start's notice names it
    await next.store.moveCopies("fernwick-scrollback:");
    await next.store.copiesMoved();
    expect(next.store.copyAtStart("fernwick-scrollback:s")).toBe(0);
    expect(next.storage.getItem("fernwick-scrollback:s")).toBeNull();
  });

  it("keeps a copy that a refused flush left winning when the next start cannot read the database either", async () => {
    const refused = { [WS]: "edited", [`${WS}:saved-at`]: "9" };
    const unreadable = setup(() => {
      throw new Error("database is locked");
    }, refused);
    await unreadable.store.preload(WS);
    unreadable.store.write(WS, "edited again");
    const left = Object.fromEntries(storageKeys(unreadable.storage).map((k) => [k, unreadable.storage.getItem(k)!]));
    const next = setup((c) => (c.query === SELECT_STATE ? [{ value: "stored", updated_at: 5 }] : undefined), left);
    await next.store.preload(WS);
    expect(next.store.readSync(WS)).toBe("edited again");
  });

  it.each([
    [["fernwick-scrollback:t1"], /^Terminals could not be saved.* cannot be used: database or disk is full\.$/],
    [[WS], /^The workspace could not be saved to Quillmark's database/],
    [[WS, "fernwick-scrollback:t1"], /^The workspace and terminals could not be saved/],
  ])("raises the notice naming what was refused (%j)", async (keys, notice) => {
    resetNoticeForTests();
    const { store } = setup((c) => {
      if (c.kind === "execute") throw new Error("database or disk is full");
      return [];
    });
    await store.preload(WS);
    for (const key of keys) store.write(key, "v");
    await store.flush();
    expect(databaseNotice()).toMatch(notice);
  });

  it("names the workspace and the terminals when the database cannot be read, and projects first", async () => {
    resetNoticeForTests();
    const { store } = setup(() => {
      throw new Error("database is locked");
    });
    await store.preload(WS);
    expect(databaseNotice()).toMatch(/^The workspace and terminals could not be saved.*Another Quillmark window/);
    raiseDatabaseNotice("projects", new Error("database is locked"));
    expect(databaseNotice()).toMatch(/^Projects, the workspace and terminals could not be saved/);
  });

  it("tells the session mark what the database refused and what it took later", async () => {
    let refuse = true;
    const marks: unknown[] = [];
    const sql = recordingSql((c) => {
      if (c.kind === "execute" && refuse) throw new Error("database or disk is full");
      return [];
    });
    const storage = memoryStorage();
    const store = new StateStore({
      db: sql,
      storage,
      now: () => 1_000,
      setTimer: manualTimers().setTimer,
      markUnstored: async (unstored, stored, cause) => void marks.push({ unstored, stored, cause }),
    });
    await store.preload(WS);
    store.write(WS, "a");
    store.write("fernwick-scrollback:t1", "h");
    await store.flush();
    expect(marks).toEqual([
      {
        unstored: [
          { key: WS, stamp: Number(storage.getItem(`${WS}:saved-at`)) },
          { key: "fernwick-scrollback:t1", stamp: Number(storage.getItem("fernwick-scrollback:t1:saved-at")) },
        ],
        stored: [],
        cause: "database or disk is full",
      },
    ]);
    refuse = false;
    store.write(WS, "b");
    store.write("other", "c");
    await store.flush();
    expect(marks.at(-1)).toMatchObject({ unstored: [], stored: [WS] });
    store.write("other", "d");
    await store.flush();
    expect(marks).toHaveLength(2);
  });

  it("names each value written while the database could not be used once, with its first stamp", async () => {
    const marks: unknown[] = [];
    let now = 1_000;
    const storage = memoryStorage();
    const store = new StateStore({
      db: recordingSql(() => {
        throw new Error("database or disk is full");
      }),
      storage,
      now: () => now++,
      setTimer: manualTimers().setTimer,
      markUnstored: async (unstored, stored, cause) => void marks.push({ unstored, stored, cause }),
    });
    store.write(WS, "before the preload answered");
    await store.preload(WS);
    store.write(WS, "a");
    const first = Number(storage.getItem(`${WS}:saved-at`));
    store.write(WS, "b");
    store.write("fernwick-scrollback:t1", "h");
    expect(marks).toEqual([
      { unstored: [{ key: WS, stamp: first }], stored: [], cause: "database or disk is full" },
      {
        unstored: [{ key: "fernwick-scrollback:t1", stamp: Number(storage.getItem("fernwick-scrollback:t1:saved-at")) }],
        stored: [],
        cause: "database or disk is full",
      },
    ]);
  });

  it("answers a newer browser copy on an asynchronous read and queues it for the database", async () => {
    const { store, timers, sql } = setup(
      (c) => (c.query === SELECT_STATE ? [{ value: "row", updated_at: 5 }] : undefined),
      { k: "copy", "k:saved-at": "9" },
    );
    await store.preload(WS);
    expect(await store.read("k")).toBe("copy");
    timers.advance(40);
    await flushMicrotasks();
    expect(sql.calls.at(-1)!.values.slice(0, 2)).toEqual(["k", "copy"]);
  });
});

describe("storage notice", () => {
  beforeEach(() => resetNoticeForTests());

  it("puts the database problem first and joins the other parts", () => {
    addNoticePart({ label: "Database repaired", text: "Repaired." });
    expect(storageNotice()).toEqual({ label: "Database repaired", text: "Repaired." });
    raiseDatabaseNotice("workspace", new Error("database is locked"));
    const notice = storageNotice()!;
    expect(notice.label).toBe("Changes may not be saved");
    expect(notice.text).toMatch(/^The workspace could not be saved.*\n\nRepaired\.$/s);
  });

  it("puts a failed repair before the database problem it explains", () => {
    raiseDatabaseNotice("workspace", new Error("file is not a database"));
    addNoticePart({ label: "Database repaired", text: "Repaired." });
    addNoticePart({ label: "Database not repaired", text: "Not repaired.", lead: true });
    const notice = storageNotice()!;
    expect(notice.label).toBe("Database not repaired");
    expect(notice.text).toMatch(/^Not repaired\.\n\nThe workspace could not be saved.*\n\nRepaired\.$/s);
  });

  const file = "/h/.config/com.hollowbrook.app/fernwick.db";
  const at = new Date(2026, 11, 17, 9, 5).getTime();
  const base = { file, aside: `${file}.damaged-1`, copyTime: at, fromCopy: [], readWhole: 0, failures: [], kept: [] };
  it.each([
    [
      { ...base, how: "rowsCopied", found: "damaged", cause: "1 damaged page (page 5)", copyTime: 0 },
      null,
      "Database repaired",
      `Quillmark's database ${file} was damaged (1 damaged page (page 5)) and has been repaired: every row it still held was copied into a new file. The damaged file is kept as ${file}.damaged-1.`,
    ],
    [
      { ...base, how: "restored", found: "damaged", cause: "file is not a database", fromCopy: ["projects", "terminal_state"] },
      null,
      "Database restored",
      `Quillmark's database ${file} was damaged (file is not a database), so the copy kept at 2026-12-17 09:05 was restored; changes made after then are lost. The damaged file is kept as ${file}.damaged-1.`,
    ],
    [
      { ...base, how: "restored", found: "damaged", cause: "1 damaged page (page 4)", fromCopy: ["projects"], readWhole: 9 },
      null,
      "Database restored",
      `Quillmark's database ${file} was damaged (1 damaged page (page 4)). Everything it could still read whole was kept; only the project list was taken from the copy kept at 2026-12-17 09:05, so changes to it made after then are lost. The damaged file is kept as ${file}.damaged-1.`,
    ],
    [
      { ...base, how: "restored", found: "empty", cause: "the file was empty" },
      null,
      "Database restored",
      `Quillmark's database ${file} was empty, so the copy kept at 2026-12-17 09:05 was restored; changes made after then are lost. The empty file is kept as ${file}.damaged-1.`,
    ],
    [
      { ...base, how: "restored", found: "missing", cause: "the file was missing", aside: "" },
      null,
      "Database restored",
      `Quillmark's database ${file} was missing, so the copy kept at 2026-12-17 09:05 was restored; changes made after then are lost.`,
    ],
    [
      { ...base, how: "workspace", found: "workspace", cause: "the stored workspace is not valid JSON" },
      null,
      "Workspace restored",
      `The workspace stored in Quillmark's database ${file} could not be read (the stored workspace is not valid JSON), so the workspace of the copy kept at 2026-12-17 09:05 was restored; changes to tabs made after then are lost. The database as it was is kept as ${file}.damaged-1.`,
    ],
    [
      { ...base, how: "workspace", found: "workspace", cause: "the stored workspace is not valid JSON", copyTime: 0 },
      null,
      "Workspace not restored",
      `The workspace stored in Quillmark's database ${file} could not be read (the stored workspace is not valid JSON) and no kept copy holds one that can, so the workspace starts empty. The database as it was, with that workspace, is kept as ${file}.damaged-1.`,
    ],
    [
      {
        ...base,
        how: "failed",
        found: "damaged",
        cause: "file is not a database",
        aside: "",
        failures: ["file is not a database", `${file}.kept-1: file is not a database; ${file}.kept-2: 2 damaged pages (pages 3, 4)`],
        kept: [file, `${file}.kept-1`, `${file}.kept-2`],
      },
      null,
      "Database not repaired",
      `Quillmark's database ${file} is damaged (file is not a database) and could not be repaired: its rows could not be copied (file is not a database) and no kept copy could be restored (${file}.kept-1: file is not a database; ${file}.kept-2: 2 damaged pages (pages 3, 4)). Projects, tabs and terminal history may be missing and changes may not be saved. The files are kept as they were: ${file}, ${file}.kept-1 and ${file}.kept-2.`,
    ],
    [
      null,
      { at, cause: "database or disk is full", unstored: [{ key: WS, stamp: 9 }, { key: "fernwick-scrollback:t1", stamp: 9 }], more: 0 },
      "Last session not saved",
      "When Quillmark last ran, the workspace and terminal output could not be saved (at 2026-12-17 09:05: database or disk is full). The workspace and terminal output may be missing or out of date.",
    ],
    // the workspace's copy reached the disk; the terminals past the mark's room did not
    [
      null,
      { at, cause: "database or disk is full", unstored: [{ key: WS, stamp: 5 }], more: 2 },
      "Last session not saved",
      "When Quillmark last ran, terminal output could not be saved (at 2026-12-17 09:05: database or disk is full). Terminal output may be missing or out of date.",
    ],
    [null, { at, cause: "database is locked", unstored: [{ key: WS, stamp: 5 }], more: 0 }, null, null],
    // a project whose write-ahead entry did not reach the disk; one whose entry did is replayed
    [
      null,
      { at, cause: "database or disk is full", unstored: [{ key: "project:p2", stamp: 9 }, { key: "project:p1", stamp: 5 }, { key: "calendar-event:e", stamp: 9 }], more: 0 },
      "Last session not saved",
      "When Quillmark last ran, the project list and calendar events could not be saved (at 2026-12-17 09:05: database or disk is full). The project list and calendar events may be missing or out of date.",
    ],
    // the kinds past the mark's room
    [
      null,
      { at, cause: "database or disk is full", unstored: [], more: 3, moreOf: ["fernwick-scrollback", "project"] },
      "Last session not saved",
      "When Quillmark last ran, the project list and terminal output could not be saved (at 2026-12-17 09:05: database or disk is full). The project list and terminal output may be missing or out of date.",
    ],
    [
      null,
      { at, cause: "database or disk is full", unstored: [], more: 3, moreOf: null },
      "Last session not saved",
      "When Quillmark last ran, the project list, the workspace, terminal output and calendar events could not be saved (at 2026-12-17 09:05: database or disk is full). The project list, the workspace, terminal output and calendar events may be missing or out of date.",
    ],
  ])("report %#", (mended, lastSession, label, text) => {
    const parts = reportParts({ mended, lastSession } as StorageReport, (key) => (key === WS || key === "project:p1" ? 7 : 0));
    expect(parts.map(({ label, text }) => ({ label, text }))).toEqual(label ? [{ label, text }] : []);
  });
});

describe("a stored workspace the page refused", () => {
  const file = "/home/u/.config/com.hollowbrook.app/fernwick.db";
  it.each([
    [
      () => ({ file, aside: `${file}.damaged-1` }),
      true,
      `The workspace stored in Quillmark's database ${file} could not be read (two tabs of the stored workspace share an id), so the workspace starts empty. The database as it was, with that workspace, is kept as ${file}.damaged-1.`,
    ],
    [
      () => Promise.reject("No space left on device (os error 28)"),
      false,
      "The workspace stored in Quillmark's database could not be read (two tabs of the stored workspace share an id) and could not be kept aside (No space left on device (os error 28)), so it is left as it was: the workspace starts empty and is not saved until Quillmark restarts.",
    ],
  ])("is kept aside and named, or said to be left as it was %#", async (answer, kept, text) => {
    resetNoticeForTests();
    const fake = installFake({ storage_workspace_refused: answer });
    const settled = await keepRefusedWorkspace("two tabs of the stored workspace share an id").then(() => true, () => false);
    fake.restore();
    expect(settled).toBe(kept);
    expect(storageNotice()).toEqual({ label: "Workspace not restored", text });
  });
});

describe("database notice", () => {
  const path = "/home/u/.config/com.hollowbrook.app/fernwick.db";
  it.each([
    ["database is locked", "Another Quillmark window may be holding it: close it and restart Quillmark."],
    ["file is not a database", `The database ${path} cannot be used: file is not a database.`],
    ["database disk image is malformed", `The database ${path} cannot be used: database disk image is malformed.`],
    [`${path}: Is a directory`, `The database ${path} cannot be used: Is a directory.`],
  ])("%s", (error, sentence) => {
    expect(noticeCauseText(new Error(error), path)).toBe(sentence);
  });
});

describe("data policy", () => {
  beforeEach(() => resetPolicyForTests());

  it.each([
    [0, 7],
    [undefined, 7],
    [3, 3],
    [-2, 1],
  ])("retention %s days -> %s", (days, expected) => {
    expect(effectiveRetentionDays(days)).toBe(expected);
  });

  it("with persistence off deletes every history row and every history key with its stamps", async () => {
    const sql = recordingSql();
    const storage = memoryStorage({
      "fernwick-scrollback:t1": "h",
      "fernwick-scrollback:t1:retained-at": "5",
      "fernwick-scrollback:t2:saved-at": "5",
      "show-splash": "false",
    });
    await applyDataPolicy({
      fetchPolicy: async () => ({ persistScrollback: false, retentionDays: 0 }),
      db: sql,
      usesDatabase: true,
      storage,
      now: () => 100,
    });
    expect(sql.calls.map((c) => c.query)).toEqual([DELETE_ALL_SCROLLBACK]);
    expect(storageKeys(storage)).toEqual(["show-splash"]);
  });

  it("with persistence on prunes old rows and keeps only histories that have a retention stamp", async () => {
    const sql = recordingSql();
    const storage = memoryStorage({
      "fernwick-scrollback:t1": "h",
      "fernwick-scrollback:t1:retained-at": "5",
      "fernwick-scrollback:t2": "orphan",
    });
    await applyDataPolicy({
      fetchPolicy: async () => ({ persistScrollback: true, retentionDays: 2 }),
      db: sql,
      usesDatabase: true,
      storage,
      now: () => 10 * 86_400_000,
    });
    expect(sql.calls[0]).toMatchObject({ query: DELETE_OLD_SCROLLBACK, values: [8 * 86_400_000] });
    expect(storageKeys(storage).sort()).toEqual(["fernwick-scrollback:t1", "fernwick-scrollback:t1:retained-at"]);
  });

  it("turns persistence off when the native policy is unavailable", async () => {
    await applyDataPolicy({
      fetchPolicy: async () => ({ retentionDays: 3 }),
      db: recordingSql(),
      usesDatabase: true,
      storage: memoryStorage(),
      now: () => 0,
    });
    expect(currentPolicy()).toMatchObject({ persistScrollback: false, known: true });
  });
});

describe("scrollback", () => {
  beforeEach(() => resetPolicyForTests());

  it("clears a history without a retention stamp on restore, and keeps the last 20,000 characters without a database", async () => {
    const { store, storage } = setup(() => {
      throw new Error("no database");
    });
    await store.preload(WS);
    let now = 1_000_000;
    const scrollback = new Scrollback(store, storage, () => now);
    storage.setItem("fernwick-scrollback:old", "stale");
    expect(await scrollback.restore("old")).toBeNull();
    expect(storage.getItem("fernwick-scrollback:old")).toBeNull();

    scrollback.save("t", "y".repeat(30_000));
    now += 1000;
    expect((await scrollback.restore("t"))!.length).toBe(20_000);
  });

  it("clears a closed terminal's history for good: a save after the close writes nothing", async () => {
    const { sql, storage, store, timers } = setup();
    await store.preload(WS);
    const scrollback = new Scrollback(store, storage, () => 5_000);
    scrollback.save("t", "secret");
    scrollback.save("other", "kept");
    timers.advance(40);
    await flushMicrotasks();
    scrollback.close("t");
    scrollback.save("t", "secret again"); // the pane's unmount, after the close
    timers.advance(40);
    await flushMicrotasks();
    const writes = sql.calls.filter((c) => c.kind === "execute" && c.query.startsWith("INSERT")).map((c) => c.values);
    expect(writes.at(-1)).toEqual(["fernwick-scrollback:t", null, expect.any(Number)]);
    expect(sql.calls.at(-1)!.query).toBe(DELETE_NULL_STATE);
    expect(storage.getItem("fernwick-scrollback:t:retained-at")).toBeNull();
    expect(storage.getItem("fernwick-scrollback:other:retained-at")).toBe("5000");
  });

  it("moves history copies kept in browser storage into the database once it is usable", async () => {
    const rows: Record<string, { value: string; updated_at: number }> = { "fernwick-scrollback:old": { value: "row", updated_at: 9_000 } };
    const { sql, storage, store, timers } = setup((call) => (call.kind === "select" ? [rows[call.values[0] as string]].filter(Boolean) : undefined), {
      // made while the database was locked: no row yet
      "fernwick-scrollback:new": "typed while locked",
      "fernwick-scrollback:new:saved-at": "2000",
      "fernwick-scrollback:new:store-unread": "1",
      "fernwick-scrollback:new:retained-at": "2000",
      // older than its row
      "fernwick-scrollback:old": "stale",
      "fernwick-scrollback:old:saved-at": "1000",
      "fernwick-scrollback:old:retained-at": "2000",
      "quillmark-project-recovery-v1": "[]",
    });
    await store.preload(WS);
    const moved = store.moveCopies("fernwick-scrollback:");
    await until(() => timers.pending > 0);
    timers.advance(40);
    await moved;
    const upserts = sql.calls.filter((c) => c.kind === "execute").map((c) => c.values);
    expect(upserts).toEqual([["fernwick-scrollback:new", "typed while locked", expect.any(Number)]]);
    expect(storageKeys(storage).sort()).toEqual([
      "fernwick-scrollback:new:retained-at",
      "fernwick-scrollback:old:retained-at",
      "quillmark-project-recovery-v1",
    ]);
  });
});

describe("project records", () => {
  const project = { id: "p1", name: "Home", rootPath: "/home/u", createdAt: 0 };
  let revision = 0;
  const make = (answer: (c: SqlCall) => unknown, storage = memoryStorage()) => {
    const sql = recordingSql(answer);
    const records = new ProjectRecords({
      db: sql,
      storage,
      now: () => 42,
      uuid: () => `r${++revision}`,
      deleteScheduledTasks: async () => null,
    });
    return { sql, records, storage };
  };

  it("maps rows: NULL columns become absent, created_at is read as UTC", () => {
    expect(
      projectFromRow({ id: "a", name: "A", root_path: "/a", color: null, background: "none", gem_cut: null, created_at: "2026-01-02 03:04:05" }),
    ).toEqual({ id: "a", name: "A", rootPath: "/a", background: "none", createdAt: Date.UTC(2026, 0, 2, 3, 4, 5) });
    expect(parseCreatedAt("garbage")).toBe(0);
  });

  it("keeps a failed write in the write-ahead list and replays it at the next load", async () => {
    let broken = true;
    const { records, storage, sql } = make((c) => {
      if (broken && c.kind === "execute") throw new Error("locked");
      return c.query === SELECT_PROJECTS ? [] : undefined;
    });
    await expect(records.write(project, true)).rejects.toThrow("locked");
    expect(JSON.parse(storage.getItem(RECOVERY_KEY)!)).toEqual([{ ...project, recoveryRevision: "r1", recordedAt: 42 }]);
    broken = false;
    await records.load([]);
    expect(sql.calls.filter((c) => c.query === UPSERT_PROJECT)).toHaveLength(1);
    expect(JSON.parse(storage.getItem(RECOVERY_KEY)!)).toEqual([]);
  });

  it("names a refused write or removal to the session mark until it is stored, and finds the list the start had", async () => {
    let refuse: string | null = "database or disk is full";
    let now = 100;
    const marks: unknown[] = [];
    const storage = memoryStorage();
    const records = (store = storage) =>
      new ProjectRecords({
        db: recordingSql((c) => {
          // a locked file refuses reads too
          if (refuse && (c.kind === "execute" || refuse.includes("locked"))) throw new Error(refuse);
          return c.query === SELECT_PROJECTS ? [] : undefined;
        }),
        storage: store,
        now: () => now,
        uuid: () => `r${++revision}`,
        deleteScheduledTasks: async () => null,
        markUnstored: async (unstored, stored, cause) => void marks.push({ unstored, stored, cause }),
      });
    const first = records();
    await expect(first.write(project, true)).rejects.toThrow(refuse);
    await expect(first.remove("p9")).rejects.toThrow(refuse);
    expect(marks).toEqual([
      { unstored: [{ key: "project:p1", stamp: 100 }], stored: [], cause: "database or disk is full" },
      { unstored: [{ key: "project:p9", stamp: 101 }], stored: [], cause: "database or disk is full" },
    ]);
    // the next start: the list on disk holds the entry (it is replayed), or did not reach the disk
    expect(records().copyAtStart("project:p1")).toBe(100);
    expect(records(memoryStorage()).copyAtStart("project:p1")).toBe(0);
    refuse = null;
    now = 200;
    await first.write({ ...project, name: "Renamed" });
    await first.write(project);
    expect(marks.slice(2)).toEqual([{ unstored: [], stored: ["project:p1"], cause: "" }]);

    // a session whose table could not be read keeps its writes only in the list: named at once
    refuse = "database is locked";
    const locked = records();
    await locked.load([]);
    await locked.write({ ...project, id: "p3" }, true);
    expect(marks.at(-1)).toEqual({ unstored: [{ key: "project:p3", stamp: 200 }], stored: [], cause: "database is locked" });
  });

  it("moves an invalid recovery list aside once instead of refusing every later write", async () => {
    const storage = memoryStorage({ [RECOVERY_KEY]: '[{"id": 5}]' });
    const { records } = make(() => undefined, storage);
    await records.write(project);
    expect(storage.getItem(`${RECOVERY_KEY}:invalid-42`)).toBe('[{"id": 5}]');
    expect(JSON.parse(storage.getItem(RECOVERY_KEY)!)).toEqual([]);
  });

  it("refuses the write when the invalid list cannot be moved aside", async () => {
    const storage = memoryStorage({ [RECOVERY_KEY]: "{}" });
    storage.setItem = () => {
      throw new Error("full");
    };
    const { records } = make(() => undefined, storage);
    await expect(records.write(project)).rejects.toThrow(INVALID_RECOVERY);
    expect(storage.getItem(RECOVERY_KEY)).toBe("{}");
  });

  it.each([
    ["holds projects", [{ id: "p9", name: "Work", root_path: "/w", color: null, background: null, gem_cut: null, created_at: null }], 0],
    ["is empty", [], 1],
  ])("adds the default project of a start without the table only when the table %s", async (_name, rows, inserts) => {
    const storage = memoryStorage();
    const unreadable = make(() => {
      throw new Error("database is locked");
    }, storage);
    await unreadable.records.load([]);
    unreadable.records.writeDefault(project);
    unreadable.records.write({ ...project, name: "Renamed" });
    const { records, sql } = make((c) => (c.query === SELECT_PROJECTS ? rows : undefined), storage);
    await records.load([]);
    expect(sql.calls.filter((c) => c.query === UPSERT_PROJECT).map((c) => c.values[1])).toEqual(inserts ? ["Renamed"] : []);
    expect(JSON.parse(storage.getItem(RECOVERY_KEY)!)).toEqual([]);
  });

  it("does not add a project that a start without the table made for a folder the table has a project of", async () => {
    const storage = memoryStorage();
    const unreadable = make(() => {
      throw new Error("database is locked");
    }, storage);
    await unreadable.records.load([]);
    await unreadable.records.write({ id: "p5", name: "work", rootPath: "/w", createdAt: 1 }, true);
    await unreadable.records.write({ id: "p6", name: "new", rootPath: "/n", createdAt: 1 }, true);
    await unreadable.records.write({ id: "p9", name: "Work renamed", rootPath: "/w", createdAt: 1 });
    const rows = [{ id: "p9", name: "Work", root_path: "/w", color: null, background: null, gem_cut: null, created_at: null }];
    const { records, sql } = make((c) => (c.query === SELECT_PROJECTS ? rows : undefined), storage);
    await records.load([]);
    expect(sql.calls.filter((c) => c.query === UPSERT_PROJECT).map((c) => c.values[0])).toEqual(["p6", "p9"]);
    expect(JSON.parse(storage.getItem(RECOVERY_KEY)!)).toEqual([]);
  });

  it("rebuilds the list from the workspace groups and the recovery list after two failed loads", async () => {
    const storage = memoryStorage({
      [RECOVERY_KEY]: JSON.stringify([{ id: "p2", name: "Edited", rootPath: "/b", createdAt: 7, recoveryRevision: "x" }]),
    });
    const { records } = make(() => {
      throw new Error("no table");
    }, storage);
    const result = await records.load([
      { id: "p2", name: "Old", rootPath: "/b", createdAt: 0 },
      { id: "p3", name: "C", rootPath: "/c", createdAt: 0 },
    ]);
    expect(result.fromDatabase).toBe(false);
    expect(result.projects.map((p) => p.name)).toEqual(["Edited", "C"]);
  });
});
