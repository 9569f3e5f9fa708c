import { afterEach, describe, expect, it } from "vitest";

import { deliver } from "../native/events";
import { installFake } from "../native/fake";
import { AgentLineEditor, promptLine } from "./agentInput";
import { Scrollback } from "../records/scrollback";
import { StateStore } from "../records/stateStore";
import { SELECT_STATE } from "../records/statements";
import { memoryStorage } from "../records/storage";
import { recordingSql } from "../records/testing";
import { attach, NO_AGENT_KEY, type PaneSink } from "./attach";
import { clipboardAction, readFontSize, stepFontSize } from "./keys";
import { HistorySaver } from "./useHistorySaving";
import {
  MouseModes,
  asideToShow,
  failureReason,
  historyToSave,
  launchProgram,
  parseReplay,
  reconnectDelayMs,
  startFailureText,
} from "./protocol";

const b64 = (s: string) => btoa(s);
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
const bytes = (s: string) => new TextEncoder().encode(s);

describe("replay and aside bytes", () => {
  it("reads text and object answers; only a historical answer's valid size counts", () => {
    expect(parseReplay(b64("abc"))).toMatchObject({ historical: true, size: null });
    expect(parseReplay({ data: b64("x"), historical: false, size: { cols: 80, rows: 24 } })!.size).toBeNull();
    expect(parseReplay({ data: b64("x"), historical: true, size: { cols: 80, rows: 24 } })!.size).toEqual({ cols: 80, rows: 24 });
    expect(parseReplay({ data: b64("x"), historical: true, size: { cols: 0, rows: 24 } })!.size).toBeNull();
    expect(parseReplay(null)).toBeNull();
  });

  it.each([
    ["replay ends with the same bytes", "$ echo hi\r\nhi\r\n", "hi\r\n", ""],
    ["replay older than the aside bytes", "$ ls\r\n", "hi\r\n", "hi\r\n"],
    ["no replay", "", "late", "late"],
  ])("%s", (_name, replay, aside, shown) => {
    expect(text(asideToShow(replay ? bytes(replay) : null, bytes(aside)))).toBe(shown);
  });
});

describe("texts, back-off and programs", () => {
  it.each([
    ["No such file or directory (os error 2)", "it isn't installed, or isn't on PATH."],
    ["Permission denied (os error 13)", "Windows denied access to it."],
    ["Command pty_ensure not found", "it isn't installed, or isn't on PATH."],
    ["ipc refused", "the app's terminal backend didn't answer."],
    ["boom", "it failed to start."],
  ])("%s", (error, reason) => expect(failureReason(error)).toBe(reason));

  it("writes the start failure in red with the hint and the dimmed error", () => {
    expect(startFailureText("zsh", "boom")).toBe(
      "\x1b[31mCouldn't start zsh — it failed to start.\x1b[0m\r\nRestart it with ↻ in its tab, or open another shell from +.\r\n\x1b[2mboom\x1b[0m\r\n",
    );
  });

  it("backs off 1, 2 and 4 seconds", () => {
    expect([1, 2, 3].map(reconnectDelayMs)).toEqual([1000, 2000, 4000]);
  });

  it("starts the platform default shell as a login shell only without a program", () => {
    expect(launchProgram()).toEqual({ shell: "/bin/bash", args: ["-l"] });
    expect(launchProgram("/usr/bin/zsh")).toEqual({ shell: "/usr/bin/zsh", args: [] });
    expect(launchProgram("/usr/bin/zsh", ["-i"])).toEqual({ shell: "/usr/bin/zsh", args: ["-i"] });
  });

  it("tracks the SGR mouse encodings across chunks and a full reset", () => {
    const bytes = (text: string) => new TextEncoder().encode(text);
    const modes = new MouseModes();
    modes.feed(bytes("\x1b[?10"));
    modes.feed(bytes("06h\x1b[?1016h"));
    expect(historyToSave("screen", modes)).toBe("screen\x1b[?1006h\x1b[?1016h");
    modes.feed(bytes("\x1bc"));
    expect(modes.suffix()).toBe("");
    expect(historyToSave("x".repeat(300_000), modes)).toHaveLength(262_144);
  });

  it.each([
    ["one chunk", ["ab\x1b[?1006hcd"], "\x1b[?1006h"],
    ["cut after the escape", ["ab\x1b", "[?1016h"], "\x1b[?1016h"],
    ["one byte a chunk", [..."\x1b[?1006h"], "\x1b[?1006h"],
    ["cut twice", ["\x1b[", "?1", "006h"], "\x1b[?1006h"],
    ["switched off later", ["\x1b[?1006h é ", "\x1b[?1006", "l"], ""],
    ["an escape starting a colour before it", ["\x1b[31m\x1b", "\x1b[?1006h"], "\x1b[?1006h"],
    ["a different mode", ["\x1b[?1000h\x1b[?100", "5h"], ""],
    ["reset cut off", ["\x1b[?1006h\x1b", "c"], ""],
  ])("finds a mode sequence in output bytes: %s", (_name, chunks, suffix) => {
    const modes = new MouseModes();
    for (const chunk of chunks) modes.feed(new TextEncoder().encode(chunk));
    expect(modes.suffix()).toBe(suffix);
  });
});

describe("keys", () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean }> = {}) => ({
    key: k,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    ...mods,
  });
  it.each([
    ["ctrl-shift mode: Ctrl+C with a selection is an interrupt", key("c", { ctrlKey: true }), "ctrl-shift", true, null],
    ["windows mode: Ctrl+C with a selection copies", key("c", { ctrlKey: true }), "windows", true, "copy"],
    ["windows mode: Ctrl+C without a selection is an interrupt", key("c", { ctrlKey: true }), "windows", false, null],
    ["Ctrl+Shift+C copies", key("C", { ctrlKey: true, shiftKey: true }), "ctrl-shift", false, "copy"],
    ["Ctrl+V pastes in windows mode", key("v", { ctrlKey: true }), "windows", false, "paste"],
    ["Ctrl+V is for the program in ctrl-shift mode", key("v", { ctrlKey: true }), "ctrl-shift", false, null],
    ["Shift+Insert pastes", key("Insert", { shiftKey: true }), "ctrl-shift", false, "paste"],
    ["Alt turns the shortcuts off", key("v", { ctrlKey: true, altKey: true }), "windows", false, null],
  ] as const)("%s", (_n, e, mode, selection, action) => {
    expect(clipboardAction(e, mode, selection)).toBe(action);
  });

  it("keeps the font size within 8..32", () => {
    expect(stepFontSize(32, 1)).toBe(32);
    expect(stepFontSize(8, -1)).toBe(8);
    expect(stepFontSize(20, 0)).toBe(14);
    expect([readFontSize(null), readFontSize("40"), readFontSize("x"), readFontSize("12")]).toEqual([14, 14, 14, 12]);
  });
});

describe("own-agent input", () => {
  it("sends lines as JSON whatever they contain, ignores blank lines and stops on Ctrl+C", () => {
    const editor = new AgentLineEditor();
    const tricky = 'say "hi"\\ ok';
    const out = editor.feed(`${tricky}x\x7f\r   \r`);
    expect(out.flatMap((r) => r.prompts)).toEqual([promptLine(tricky)]);
    expect(JSON.parse(out[0].prompts[0])).toEqual({ type: "prompt", content: tricky });
    expect(out.map((r) => r.echo).join("")).toBe(`${tricky}x\b \b\r\n   \r\n`);
    const stop = editor.feed("abc\x03");
    expect(stop.some((r) => r.stop)).toBe(true);
    expect(stop.map((r) => r.echo).join("")).toBe("abc^C");
    expect(editor.feed("\r").flatMap((r) => r.prompts)).toEqual([]);
  });
});

describe("attach", () => {
  let fake: ReturnType<typeof installFake> | null = null;
  afterEach(() => fake?.restore());

  function sink() {
    const writes: Array<[string, boolean]> = [];
    const s: PaneSink & { writes: typeof writes } = {
      writes,
      write: (data, historical) => writes.push([typeof data === "string" ? data : text(data), historical]),
      hasWidth: () => true,
      fitSize: () => ({ cols: 100, rows: 30 }),
      resize: () => undefined,
      afterWrites: (then) => then(),
    };
    return s;
  }

  async function run(replay: unknown, during: string, history: string | null = null, o: { exitDuring?: boolean | "running"; ended?: boolean | "running" } = {}) {
    fake = installFake({
      pty_ensure: () => ({ permissionsOff: false }),
      pty_resize: () => null,
      pty_ack: () => ({ ended: !!o.ended }),
      pty_replay: () => {
        deliver([["pty-data-s1", { data: b64(during) }]]);
        if (o.exitDuring) deliver([["pty-exit-s1", o.exitDuring === "running" ? { running: true } : {}]]);
        return replay;
      },
      "plugin:event|listen": () => null,
      "plugin:event|unlisten": () => null,
    });
    const out = sink();
    const live: string[] = [];
    const events: string[] = [];
    const parsed: number[] = [];
    const attachment = await attach({
      sessionId: "s1",
      isAgent: false,
      sink: { ...out, write: (data, historical) => (events.push("write"), out.write(data, historical)) },
      home: async () => "/home/u",
      history: { restore: async () => history },
      flow: { attach: async () => o.ended ?? false, parsedBytes: (n) => void parsed.push(n) },
      onOutput: (b) => live.push(text(b)),
      onShown: () => void events.push("shown"),
      onExit: (running) => void events.push(running ? "exit running" : "exit"),
      onRestored: () => undefined,
      cancelled: () => false,
    });
    deliver([["pty-data-s1", { data: b64("after") }]]);
    return { out, live, attachment, calls: fake.calls, events, parsed };
  }

  it("shows output that arrived during the replay fetch once when the replay already holds it", async () => {
    const { out, live, calls, parsed } = await run({ data: b64("$ seq 1 3\r\n1\r\n2\r\n3\r\n"), historical: true, size: null }, "3\r\n");
    expect(out.writes).toEqual([["$ seq 1 3\r\n1\r\n2\r\n3\r\n", true]]);
    expect(live).toEqual(["after"]);
    expect(parsed).toEqual([3]);  // the dropped aside bytes are acknowledged at once
    expect(calls.find((c) => c.cmd === "pty_ensure")!.args).toEqual({
      sessionId: "s1",
      shell: "/bin/bash",
      args: ["-l"],
      cwd: "/home/u",
      env: [],
      parseJsonl: false,
      killOnAgentEnd: false,
    });
    expect(calls.find((c) => c.cmd === "pty_resize")!.args).toEqual({ sessionId: "s1", cols: 100, rows: 30 });
  });

  it("handles an exit that came before the replay was shown, or before the listeners, after the replay", async () => {
    const during = await run({ data: b64("bye\r\n"), historical: false, size: null }, "", null, { exitDuring: true });
    expect(during.events).toEqual(["write", "shown", "exit"]);
    fake?.restore();
    const before = await run({ data: b64("bye\r\n"), historical: false, size: null }, "", null, { ended: true });
    expect(before.events).toEqual(["write", "shown", "exit"]);
    fake?.restore();
    const silent = await run(null, "", null, { ended: true });
    expect(silent.events).toEqual(["exit"]);  // nothing shown: the pane reports an early exit
    // The output ended while a process of the terminal ran on (`exec nohup …`): the pane says so.
    for (const o of [{ exitDuring: "running" as const }, { ended: "running" as const }]) {
      fake?.restore();
      expect((await run(null, "", null, o)).events).toEqual(["exit running"]);
    }
  });

  it("shows the saved history when there is no replay", async () => {
    const { out, live } = await run(null, "", "old screen");
    expect(out.writes).toEqual([["old screen", true]]);
    expect(live).toEqual(["after"]);
  });

  it("keeps the saved history above the output of a session started again, and drops it under a re-attach", async () => {
    const fresh = await run({ data: b64("$ "), historical: false, size: null }, "", "old screen");
    expect(fresh.out.writes).toEqual([
      ["old screen", true],
      ["$ ", false],
    ]);
    fake?.restore();
    const again = await run({ data: b64("$ ls\r\n"), historical: true, size: null }, "", "old screen");
    expect(again.out.writes).toEqual([["$ ls\r\n", true]]);
  });

  it("fails an own-agent attach without an API key before starting anything", async () => {
    fake = installFake({ get_agent_env: () => ({ keyAvailable: false }) });
    await expect(
      attach({
        sessionId: "a",
        isAgent: true,
        sink: sink(),
        home: async () => null,
        history: { restore: async () => null },
        flow: { attach: async () => false, parsedBytes: () => undefined },
        onOutput: () => undefined,
        onShown: () => undefined,
        onExit: () => undefined,
        onRestored: () => undefined,
        cancelled: () => false,
      }),
    ).rejects.toThrow(NO_AGENT_KEY);
    expect(fake.calls.map((c) => c.cmd)).toEqual(["get_agent_env"]);
  });
});

describe("history saving", () => {
  let fake: ReturnType<typeof installFake> | null = null;
  afterEach(() => fake?.restore());
  const key = "fernwick-scrollback:s1";

  // An emulator whose parsing of what the attach writes is held back until `parseAll`.
  function heldEmulator() {
    const parsed: string[] = [];
    const held: Array<() => void> = [];
    let holding = true;
    const run = (step: () => void) => (holding ? void held.push(step) : step());
    const sink: PaneSink = {
      write: (data) => run(() => void parsed.push(typeof data === "string" ? data : text(data))),
      hasWidth: () => true,
      fitSize: () => ({ cols: 100, rows: 30 }),
      resize: () => undefined,
      afterWrites: (then) => run(then),
    };
    const parseAll = () => {
      holding = false;
      for (const step of held.splice(0)) step();
    };
    return { sink, serialize: () => parsed.join(""), parseAll };
  }

  // The stored history and the pane's saver over the real records store.
  async function stored() {
    const rows = new Map([[key, "old screen\r\n"]]);
    const sql = recordingSql((c) => {
      if (c.query === SELECT_STATE) return rows.has(c.values[0] as string) ? [{ value: rows.get(c.values[0] as string), updated_at: 1 }] : [];
      if (c.kind === "execute" && c.query.startsWith("INSERT")) for (let i = 0; i < c.values.length; i += 3) rows.set(c.values[i] as string, c.values[i + 1] as string);
      return undefined;
    });
    const storage = memoryStorage({ [`${key}:retained-at`]: String(Date.now()) });
    const store = new StateStore({ db: sql, storage, now: Date.now, setTimer: () => null });
    await store.preload(key);
    const history = new Scrollback(store, storage);
    const emulator = heldEmulator();
    const saver = new HistorySaver({ serialize: emulator.serialize, write: (t) => history.save("s1", t), modes: new MouseModes(), isAgent: false });
    // what the program's end saves ("terminal-save-scrollback", then the records' flush)
    const end = async () => {
      saver.save();
      await store.flush();
      return rows.get(key);
    };
    const attaching = (ensure: () => unknown) => {
      fake = installFake({
        pty_ensure: ensure,
        pty_resize: () => null,
        pty_ack: () => ({ ended: false }),
        pty_replay: () => ({ data: b64("$ "), historical: false, size: null }),
        "plugin:event|listen": () => null,
        "plugin:event|unlisten": () => null,
      });
      return attach({
        sessionId: "s1",
        isAgent: false,
        sink: emulator.sink,
        home: async () => "/home/u",
        history,
        flow: { attach: async () => false, parsedBytes: () => undefined },
        onOutput: (b) => emulator.sink.write(b, false),
        onShown: () => undefined,
        onExit: () => undefined,
        onRestored: () => saver.restored(),
        cancelled: () => false,
      });
    };
    return { end, attaching, emulator, saver };
  }

  it("saves only once the stored history is back in the emulator: an end before leaves it as it was", async () => {
    const { end, attaching, emulator, saver } = await stored();
    expect(await end()).toBe("old screen\r\n"); // the pane has not attached yet
    await attaching(() => ({ permissionsOff: false }));
    saver.changed();
    expect(await end()).toBe("old screen\r\n"); // attached, its write-back not parsed yet
    emulator.parseAll();
    deliver([["pty-data-s1", { data: b64("echo hi\r\n") }]]);
    expect(await end()).toBe("old screen\r\n$ echo hi\r\n");
  });

  it("leaves the stored history as it was when the terminal never started", async () => {
    const { end, attaching, emulator } = await stored();
    await expect(
      attaching(() => {
        throw "Failed to spawn shell";
      }),
    ).rejects.toThrow("Failed to spawn shell");
    emulator.parseAll();
    expect(await end()).toBe("old screen\r\n");
  });
});

import { askShellsEarly } from "./earlyShells";
import { defaultShell, hostFor, matchTool, savedShellMissing, shellsShown, shortcutShell, toolProfile, toolsShown } from "./launch";
import { Launcher } from "./launcher";

describe("launch entries", () => {
  let fake: ReturnType<typeof installFake> | null = null;
  afterEach(() => fake?.restore());
  const bash = { name: "Bash", path: "/bin/bash", args: ["-l"], isDefault: true };
  const fish = { name: "fish", path: "/usr/bin/fish", args: [], isDefault: false };

  it("hides shells by name, appends added ones and finds the default by name", () => {
    const settings = {
      shells: { hide: ["bash"], add: [{ name: "Nu", path: "/usr/bin/nu", args: ["-l", 3], env: { A: "1", B: 2 } }, { name: "x", path: " " }], default: "nu" },
    };
    const shown = shellsShown([bash, fish], settings);
    expect(shown.map((s) => s.name)).toEqual(["fish", "Nu"]);
    expect(shown[1]).toEqual({ name: "Nu", path: "/usr/bin/nu", args: ["-l"], env: { A: "1" }, isDefault: false });
    expect(defaultShell(shown, settings)!.name).toBe("Nu");
  });

  it("marks as default the listed shell that a plain new terminal opens, or none", () => {
    const zsh = { name: "Zsh", path: "/bin/zsh", args: ["-l"], isDefault: true };
    const notFirst = { ...bash, isDefault: false };
    const table: [string, unknown, string | null][] = [
      ["System default opens the detected default, the login shell", undefined, "Zsh"],
      ["a default by name", "FISH", "fish"],
      ["a default saved as an object, matched by path and arguments", { name: "My zsh", path: "/bin/zsh", args: ["-l"] }, "Zsh"],
      ["the same path with other arguments is another shell", { name: "Zsh", path: "/bin/zsh", args: [] }, null],
      ["a saved shell that is no longer installed", { name: "Nu", path: "/usr/bin/nu", args: [] }, null],
    ];
    for (const [name, saved, marked] of table) {
      const settings = saved === undefined ? {} : { shells: { default: saved } };
      const shown = shellsShown([zsh, notFirst, fish], settings);
      expect([name, shortcutShell(shown, defaultShell(shown, settings))?.name ?? null]).toEqual([name, marked]);
    }
    expect(shortcutShell([zsh, fish], null)).toBe(zsh);
    expect(shortcutShell([{ ...zsh, isDefault: false }, notFirst], null)).toBe(notFirst);
    expect(shortcutShell([{ ...zsh, isDefault: false }, fish], null)).toBeNull();
  });

  it("finds a saved default shell missing only when the list lacks it", () => {
    const table: [unknown, boolean][] = [
      [undefined, false],
      ["", false],
      ["bash", false],
      ["Nu", true],
      [{ name: "Bash", path: "/bin/bash", args: ["-l"] }, false],
      [{ name: "Bash", path: "/usr/local/bin/bash", args: ["-l"] }, true],
      [{ name: "broken" }, false],
    ];
    for (const [saved, missing] of table) {
      const settings = saved === undefined ? {} : { shells: { default: saved } };
      expect([saved, savedShellMissing(shellsShown([bash, fish], settings), settings)]).toEqual([saved, missing]);
    }
  });

  it("gives added tools a custom id and drops those without a program", () => {
    const tools = toolsShown([{ id: "claude", name: "Claude Code", program: "claude", args: [] }], {
      agentClis: { hide: ["CLAUDE"], add: [{ name: "MyBot", program: "/opt/bot" }, { name: "Empty", program: "" }] },
    });
    expect(tools).toEqual([{ id: "custom-mybot", name: "MyBot", program: "/opt/bot", args: [] }]);
  });

  it("takes a detected tool without args as one with none, so its launch profile is valid", () => {
    const tools = toolsShown([{ id: "codex", name: "Codex", program: "/home/u/.local/bin/codex" }], {});
    expect(tools).toEqual([{ id: "codex", name: "Codex", program: "/home/u/.local/bin/codex", args: [] }]);
    expect(toolProfile(tools[0], null)).toEqual({ id: "codex", name: "Codex", program: "/home/u/.local/bin/codex", args: [], shell: null });
  });

  it("hosts a tool in the default shell when it can, else a detected host", () => {
    expect(hostFor([fish, bash], fish)).toEqual({ path: "/bin/bash", args: ["-l"] });
    expect(hostFor([fish], null)).toBeNull();
  });

  it("opens plain terminals and hosts tools in the shell the menus mark as default", async () => {
    const zsh = { name: "Zsh", path: "/bin/zsh", args: ["-l"], isDefault: false };
    const opened: { shellPath?: string }[] = [];
    const resolved: unknown[] = [];
    fake = installFake({
      detect_shells: () => [zsh, bash],
      resolve_terminal_profile: (args) => {
        const { shell } = (args as { profile: { shell: { path: string } } }).profile;
        resolved.push(shell);
        return { shellPath: shell.path, shellArgs: ["-l", "-c", "tool"] };
      },
    });
    const launcher = new Launcher({ openTab: (input) => void opened.push(input), activeProject: () => null });
    await launcher.detectShells();
    expect(launcher.entries().markedShell?.name).toBe("Bash");
    expect(launcher.preferredShell()).toMatchObject({ path: "/bin/bash", args: ["-l"] });
    launcher.openShell(null);
    await launcher.launchTool({ id: "t", name: "Tool", program: "tool", args: [] });
    expect(resolved).toEqual([{ path: "/bin/bash", args: ["-l"] }]);
    expect(opened.map((o) => o.shellPath)).toEqual(["/bin/bash", "/bin/bash"]);
  });

  it("takes the shells asked with the first commands once, then asks again; a failed early answer lists none", async () => {
    let answer: () => unknown = () => [bash];
    fake = installFake({ detect_shells: () => answer() });
    const launcher = new Launcher({ openTab: () => undefined, activeProject: () => null });
    askShellsEarly();
    answer = () => [fish];
    await launcher.detectShells();
    expect(launcher.entries().shells.map((s) => s.name)).toEqual(["Bash"]);
    await launcher.detectShells();
    expect(launcher.entries().shells.map((s) => s.name)).toEqual(["fish"]);
    expect(fake.calls.filter((c) => c.cmd === "detect_shells")).toHaveLength(2);

    answer = () => {
      throw new Error("no /etc/shells");
    };
    askShellsEarly();
    await launcher.detectShells();
    expect(launcher.entries()).toMatchObject({ shells: [], shellsDetected: true });
  });

  it("matches a request for claude to the program claude.cmd, not the other way round", () => {
    const tools = [{ id: "x", name: "Claude Code", program: "C:\\bin\\claude.cmd", args: [] }];
    expect(matchTool(tools, "claude")).toBe(tools[0]);
    expect(matchTool(tools, "claude.cmd")).toBeNull();
    expect(matchTool(tools, "CLAUDE CODE")).toBe(tools[0]);
  });
});

import { InputQueue } from "./inputQueue";

describe("input queue", () => {
  it("keeps one write in flight and joins what was typed meanwhile, in order", async () => {
    const sent: string[] = [];
    const releases: Array<() => void> = [];
    const queue = new InputQueue((data) => {
      sent.push(data);
      return new Promise<void>((r) => releases.push(r));
    });
    queue.push("echo hi");
    queue.push("\r");
    queue.push("ls");
    expect(sent).toEqual(["echo hi"]);
    releases.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual(["echo hi", "\rls"]);
    releases.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    queue.push("x");
    expect(sent).toEqual(["echo hi", "\rls", "x"]);
  });

  it("goes on after a failed write", async () => {
    const sent: string[] = [];
    const errors: unknown[] = [];
    const queue = new InputQueue(async (data) => {
      sent.push(data);
      if (data === "a") throw "gone";
    }, (e) => errors.push(e));
    queue.push("a");
    await new Promise((r) => setTimeout(r, 0));
    queue.push("b");
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual(["a", "b"]);
    expect(errors).toEqual(["gone"]);
  });
});
