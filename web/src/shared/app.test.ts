import { afterEach, describe, expect, it } from "vitest";

import { installFake } from "../native/fake";
import { invoke } from "../native";
import { memoryStorage } from "../records/storage";
import { classifyRejection } from "./classify";
import { CRASH_LOG_KEY, CrashLog } from "./crashLog";
import { installInvokeCapture } from "./invokeCapture";
import { windowKindFromQuery } from "./windowKind";

const DAY = 86_400_000;

describe("window kinds", () => {
  const doc = (v: unknown) => "?document=" + encodeURIComponent(JSON.stringify(v));
  it.each([
    ["", "main"],
    ["?detached=7", "broken-detached"],
    ["?detached=7&data=%7Bnot", "broken-detached"],
    ["?detached=7&data=" + encodeURIComponent('{"members":[{"id":"7"}],"layout":null}'), "detached"],
    [doc({ tabId: "3", title: "a.xlsx", path: "/a.xlsx", scope: "s" }), "document"],
    [doc({ tabId: "3", title: "a.xlsx", path: "/a.xlsx" }), "main"],
    ["?document=%7Bbroken", "main"],
  ])("%s -> %s", (search, kind) => {
    expect(windowKindFromQuery(search).kind).toBe(kind);
  });

  it("keeps the detached id and drops empty document extras", () => {
    const detached = windowKindFromQuery("?detached=7&data=" + encodeURIComponent('{"id":"x","members":[],"layout":null}'));
    expect(detached).toEqual({ kind: "detached", payload: { id: "7", members: [], layout: null } });
    const document = windowKindFromQuery(doc({ tabId: "3", title: "t", path: "/p", scope: "s", providerId: "", ticket: "k" }));
    expect(document).toEqual({
      kind: "document",
      payload: { tabId: "3", title: "t", path: "/p", scope: "s", extension: "", ticket: "k" },
    });
  });
});

describe("rejection classification", () => {
  const named = (name: string, message: string) => Object.assign(new Error(message), { name });
  it.each([
    [new Error("Failed to fetch dynamically imported module: /assets/x.js"), "crash"],
    [new Error("Importing a module script failed."), "crash"],
    [new Error("Command pty_ensure not found"), "log"],
    [new Error("Load failed"), "log"],
    [new Error("request timeout"), "log"],
    [named("AbortError", "whatever"), "log"],
    [Object.assign(new Error("boom"), { __crashLogged: true }), "log"],
    [new Error("undefined is not an object"), "crash"],
    [{ message: "plain object" }, "log"],
    ["a text", "log"],
    [null, "log"],
  ])("%s -> %s", (value, verdict) => {
    expect(classifyRejection(value)).toBe(verdict);
  });
});

describe("crash log", () => {
  const make = (initial: Record<string, string> = {}, now = 100 * DAY) => {
    const storage = memoryStorage(initial);
    const log = new CrashLog(storage, () => now, (run) => run());
    return { storage, log };
  };

  it("writes nothing before the policy is known and removes the key when persistence is off", () => {
    const { storage, log } = make();
    log.record({ module: "terminal", kind: "async", error: new Error("x") });
    expect(storage.getItem(CRASH_LOG_KEY)).toBeNull();
    log.applyPolicy({ persistScrollback: true, retentionDays: 7 });
    expect(JSON.parse(storage.getItem(CRASH_LOG_KEY)!)).toHaveLength(1);
    log.applyPolicy({ persistScrollback: false, retentionDays: 7 });
    expect(storage.getItem(CRASH_LOG_KEY)).toBeNull();
  });

  it("continues the counter, merges valid stored entries first and drops old or future ones", () => {
    const stored = [
      { id: "c41_abc", module: "launch", kind: "async", message: "m", stack: "", timestamp: 99 * DAY, recovered: false },
      { id: "c7_abc", module: "old", kind: "async", message: "m", stack: "", timestamp: 80 * DAY, recovered: false },
      { id: "c9_abc", module: "future", kind: "async", message: "m", stack: "", timestamp: 101 * DAY, recovered: false },
      { id: "c50_abc", module: "bad", kind: "strange", message: "m", stack: "", timestamp: 99 * DAY },
    ];
    const { log } = make({ [CRASH_LOG_KEY]: JSON.stringify(stored) });
    const entry = log.record({ module: "global", kind: "global", error: new Error("y".repeat(600)) })!;
    expect(entry.id).toBe(`c42_${(100 * DAY).toString(36)}`);
    expect(entry.message).toHaveLength(500);
    log.applyPolicy({ persistScrollback: true, retentionDays: 0 });
    expect(log.list().map((e) => e.module)).toEqual(["launch", "global"]);
    expect(log.summary()[0]).toMatchObject({ total: 1, byKind: { async: 1, global: 0 } });
  });

  it("keeps one counted entry for a failure that repeats, so other crashes stay in the log", () => {
    const { log } = make();
    log.record({ module: "global", kind: "global", error: "a real crash" });
    for (let i = 0; i < 150; i++) log.record({ module: "invoke", kind: "invoke", error: "Command detect_agent_clis not found" });
    expect(log.list().map((e) => [e.message, e.repeats])).toEqual([
      ["a real crash", undefined],
      ["Command detect_agent_clis not found", 150],
    ]);
    expect(log.summary()[0]).toMatchObject({ module: "invoke", total: 150 });
  });
});

describe("invoke capture", () => {
  let fake: ReturnType<typeof installFake> | null = null;
  afterEach(() => fake?.restore());

  it("records a failed command once, even when a later handler reports it again, and patches only once", async () => {
    fake = installFake({ fine: () => 1 });
    const { log } = (() => {
      const storage = memoryStorage();
      return { log: new CrashLog(storage, () => 1000, (run) => run()) };
    })();
    const unpatch = installInvokeCapture(log);
    const second = installInvokeCapture(log);
    expect(await invoke("fine")).toBe(1);
    const failure = await invoke("missing").catch((e: unknown) => e);
    expect(String(failure)).toBe("Command missing not found");
    expect(classifyRejection(failure)).toBe("log");
    expect(log.list().map((e) => e.message)).toEqual(["missing: Command missing not found"]);
    second();
    unpatch();
    await invoke("missing").catch(() => undefined);
    expect(log.list()).toHaveLength(1);
  });
});
