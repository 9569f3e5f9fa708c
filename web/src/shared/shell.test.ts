import { afterEach, describe, expect, it } from "vitest";

import { installFake } from "../native/fake";
import { backgroundText } from "./backgroundNotice";
import { CLOSE_ANYWAY, CloseGuard, type CloseGuardDeps } from "./closeGuard";
import { normalizeFolder, projectForFolder, projectForPath, workingFolder } from "./folders";
import { handleRequest, launchRequestRunner, type LaunchActions, type LaunchRequest } from "./launchRequests";

describe("folders", () => {
  const projects = [
    { id: "outer", rootPath: "/work" },
    { id: "inner", rootPath: "/work/app/" },
    { id: "upper", rootPath: "/Work/App" },
  ];
  it.each([
    ["/work/app/src/x.ts", "inner"],
    ["/work/other", "outer"],
    ["/Work/App", "upper"],
    ["/WORK/other", "outer"], // no exact match: the case-insensitive fallback
    ["/workbench", null],
  ])("%s -> %s", (path, id) => {
    expect(projectForPath(projects, path)?.id ?? null).toBe(id);
  });

  // The home folder's project takes a folder request only for the home folder itself; a file under
  // HOME and the other projects keep the longest containing root.
  it.each([
    ["/home/ann/src/app", "/home/ann", null],
    ["/home/ann/", "/home/ann", "home"],
    ["/home/ann/work/lib", "/home/ann", "work"],
    ["/home/ann/notes.md", null, "home"],
    ["/home/ann/src/app", undefined, "home"],
  ])("under HOME: %s (home %s) -> %s", (path, home, id) => {
    const withHome = [{ id: "home", rootPath: "/home/ann" }, { id: "work", rootPath: "/home/ann/work" }];
    expect(projectForPath(withHome, path, home)?.id ?? null).toBe(id);
  });

  it("prefers the exact folder over one that differs only in letter case", () => {
    expect(projectForFolder(projects, "/work/app")!.id).toBe("inner");
    expect(projectForFolder(projects, "/work/APP/")!.id).toBe("inner");
  });

  it.each([
    ["/a/b.txt", true, "/a"],
    ["/b.txt", true, "/"],
    ["C:\\b.txt", true, "C:\\"],
    ["/a/b", false, "/a/b"],
  ])("working folder of %s", (path, isFile, folder) => {
    expect(workingFolder(path, isFile)).toBe(folder);
  });

  it("normalises separators and trailing slashes", () => {
    expect([normalizeFolder("C:\\x\\"), normalizeFolder("/"), normalizeFolder("/a//")]).toEqual(["C:/x", "/", "/a"]);
  });
});

describe("launch requests", () => {
  let fake: ReturnType<typeof installFake> | null = null;
  afterEach(() => fake?.restore());

  function actions(log: string[], opened = true): LaunchActions {
    return {
      waitForProjects: async () => void log.push("wait"),
      projects: () => [
        { id: "p", rootPath: "/work" },
        { id: "home", rootPath: "/home/ann" },
      ],
      home: async () => "/home/ann",
      activateProject: (id) => void log.push(`activate ${id}`),
      findOrCreateProject: async (f) => void log.push(`find ${f}`),
      openFolderAsProject: async (f) => {
        log.push(`open-folder ${f}`);
        return opened;
      },
      showWorkspace: () => void log.push("workspace"),
      openDroppedPath: async (p) => void log.push(`file ${p}`),
      openTerminal: (cwd) => void log.push(`terminal ${cwd}`),
      startAgent: async (n, cwd) => void log.push(`agent ${n} ${cwd}`),
      showPanel: (p) => void log.push(`panel ${p}`),
      openSettings: (p) => void log.push(`settings "${p}"`),
      recordFailure: (e) => void log.push(`failed ${String(e)}`),
    };
  }
  const req = (over: Partial<LaunchRequest>): LaunchRequest => ({
    path: null,
    isFile: false,
    terminal: false,
    agent: null,
    panel: null,
    settings: null,
    ...over,
  });

  it.each([
    ["a file inside a project", req({ path: "/work/a.md", isFile: true, terminal: true }), ["activate p", "workspace", "file /work/a.md", "terminal /work"]],
    ["a new folder opened with a terminal request", req({ path: "/new", terminal: true }), ["open-folder /new", "workspace"]],
    ["an agent in a new folder", req({ path: "/new", agent: "claude" }), ["find /new", "workspace", "agent claude /new"]],
    ["a folder under HOME becomes its own project", req({ path: "/home/ann/app" }), ["open-folder /home/ann/app", "workspace"]],
    ["the home folder itself", req({ path: "/home/ann", terminal: true }), ["activate home", "workspace", "terminal /home/ann"]],
    ["a file under HOME opens in the home project", req({ path: "/home/ann/a.md", isFile: true }), ["activate home", "workspace", "file /home/ann/a.md"]],
    ["panel and default settings page", req({ panel: "git", settings: "" }), ["panel git", 'settings ""']],
  ])("%s", async (_name, request, expected) => {
    const log: string[] = [];
    await handleRequest(request, actions(log));
    expect(log).toEqual(expected);
  });

  it("runs batches one after another, after the projects loaded, and goes on after a failure", async () => {
    const log: string[] = [];
    let batch = 0;
    fake = installFake({
      app_take_launch_requests: () => (++batch === 1 ? [req({ agent: "x" }), req({ panel: "files" })] : []),
    });
    const a = actions(log);
    a.startAgent = async () => {
      throw "no such agent";
    };
    const run = launchRequestRunner(a);
    void run();
    await run();
    expect(log).toEqual(["wait", "failed no such agent", "panel files", "wait"]);
  });
});

describe("close guard", () => {
  function deps(over: Partial<CloseGuardDeps> & { calls?: string[] } = {}) {
    const calls = over.calls ?? [];
    const d: CloseGuardDeps = {
      isMain: true,
      keepRunning: () => true,
      invoke: async (cmd) => {
        calls.push(cmd);
        return cmd === "pty_busy_terminals" ? [] : null;
      },
      signal: (n) => void calls.push(`signal ${n}`),
      flushRecords: async () => void calls.push("flush"),
      checks: () => [],
      beforeDestroy: () => [],
      destroy: async () => void calls.push("destroy"),
      confirm: async (_t, text) => {
        calls.push(`confirm ${text}`);
        return false;
      },
      ...over,
    };
    return { d, calls };
  }

  it("minimizes into background mode when a program still runs, and names its terminals", async () => {
    const calls: string[] = [];
    const { d } = deps({
      calls,
      invoke: async (cmd) => {
        calls.push(cmd);
        return cmd === "pty_busy_terminals" ? ["term-1", "term-2"] : null;
      },
      onBackground: (ids) => void calls.push(`background ${ids.join(" ")}`),
    });
    expect(await new CloseGuard(d).request()).toBe("background");
    expect(calls).toEqual([
      "pty_busy_terminals",
      "app_background_enter",
      "background term-1 term-2",
      "app_window_cancel_close",
      "signal terminal-persist-flush",
      "signal terminal-save-scrollback",
      "flush",
    ]);
  });

  it("names the terminals that kept Quillmark running", () => {
    const tail = ', or turn off "Keep running after closing" in Settings, to quit with the window.';
    const table: [string[], string][] = [
      [["build"], 'the terminal "build" is still running a program. Close it'],
      [["  "], 'the terminal "Terminal" is still running a program. Close it'],
      [["a", "b"], 'the terminals "a" and "b" are still running programs. Close them'],
      [["a", "b", "c"], 'the terminals "a", "b" and "c" are still running programs. Close them'],
      [["a", "b", "c", "d"], 'the terminals "a", "b" and 2 more are still running programs. Close them'],
    ];
    for (const [titles, middle] of table) {
      expect(backgroundText(titles)).toBe(`Quillmark kept running when you closed its window: ${middle}${tail}`);
    }
  });

  it("closes in order: checks, save signals, flush, hooks, prepare, snapshot, destroy", async () => {
    const { d, calls } = deps({ keepRunning: () => false, checks: () => [async () => (calls.push("check"), true)] });
    expect(await new CloseGuard(d).request()).toBe("closed");
    expect(calls).toEqual([
      "check",
      "signal terminal-persist-flush",
      "signal terminal-save-scrollback",
      "flush",
      "app_window_prepare_close",
      "pty_snapshot_sessions",
      "destroy",
    ]);
  });

  it("ends the session without checks, questions, background or the window's cleanup, and closes when a step fails", async () => {
    const { d, calls } = deps({
      checks: () => [async () => (calls.push("check"), false)],
      beforeDestroy: () => [async () => void calls.push("cleanup")],
      flushRecords: async () => Promise.reject(new Error("database or disk is full")),
    });
    const guard = new CloseGuard(d);
    await guard.endSession();
    expect(calls).toEqual([
      "signal terminal-persist-flush",
      "signal terminal-save-scrollback",
      "app_window_prepare_close",
      "pty_snapshot_sessions",
      "destroy",
    ]);
    expect(await guard.request()).toBe("ignored");
  });

  it("does not lock the window open after a failed save: it asks, and the next close request closes", async () => {
    const { d, calls } = deps({
      flushRecords: async () => {
        throw new Error("disk full");
      },
    });
    const guard = new CloseGuard(d);
    expect(await guard.request()).toBe("blocked");
    expect(calls).toContain(`confirm ${CLOSE_ANYWAY}`);
    expect(calls).toContain("app_window_cancel_close");
    expect(calls).not.toContain("destroy");
    expect(await guard.request()).toBe("closed");
    expect(calls.at(-1)).toBe("destroy");
  });

  it.each([
    ["saving the records", { flushRecords: async () => Promise.reject(new Error("disk full")) }, "saving the records: disk full"],
    ["the terminals' snapshot", { snapshot: "Could not save terminal t1: busy" }, "pty_snapshot_sessions: Could not save terminal t1: busy"],
    ["a close check", { checks: () => [async () => Promise.reject(new Error("no answer"))] }, "close check: no answer"],
  ])("a blocked close names its failed step (%s) for standard error", async (_name, over, reason) => {
    const reasons: unknown[] = [];
    const { snapshot, ...rest } = over as Partial<CloseGuardDeps> & { snapshot?: string };
    const { d } = deps({
      keepRunning: () => false,
      invoke: async (cmd, args) => {
        if (cmd === "app_window_cancel_close") reasons.push(args?.reason);
        if (cmd === "pty_snapshot_sessions" && snapshot) throw snapshot;
        return null;
      },
      ...rest,
    });
    expect(await new CloseGuard(d).request()).toBe("blocked");
    expect(reasons).toEqual([reason]);
  });

  it("closes at once when the user agrees to close anyway", async () => {
    const { d, calls } = deps({
      flushRecords: async () => {
        throw new Error("disk full");
      },
      confirm: async () => true,
    });
    expect(await new CloseGuard(d).request()).toBe("closed");
    expect(calls.filter((c) => c === "destroy")).toHaveLength(1);
  });

  it("aborts when a close check says no and ignores a second request meanwhile", async () => {
    let release!: (v: boolean) => void;
    const { d, calls } = deps({ checks: () => [() => new Promise<boolean>((r) => (release = r))] });
    const guard = new CloseGuard(d);
    const first = guard.request();
    await new Promise((r) => setTimeout(r, 0));
    expect(await guard.request()).toBe("ignored");
    release(false);
    expect(await first).toBe("aborted");
    expect(calls.at(-1)).toBe("app_window_cancel_close");
  });
});
