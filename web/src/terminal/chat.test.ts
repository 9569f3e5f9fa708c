import { describe, expect, it } from "vitest";

import type { InvokeFn } from "../native";
import { AgentEventStore, EVENT_CAP } from "./agentEvents";
import { AGENT_PROJECT_CHANGED, AgentStarter, agentProblem, type AgentStartDeps } from "./agentStart";
import { NO_AGENT_KEY } from "./attach";
import { resultText, toolArgument, type ChatMessage } from "./chatThread";
import { chatBlocks } from "./chatText";

const S = "term-agent-1";
const ev = (type: string, fields: Record<string, unknown> = {}, session = S) => ({ type, session_id: session, ...fields });
const user = (text: string) => ev("message_start", { message: { role: "user", content: [{ type: "text", text }] } });
const delta = (text: string) => ev("message_update", { assistantMessageEvent: { type: "text_delta", delta: text } });
const end = (message: Record<string, unknown> = {}) => ev("message_end", { message: { role: "assistant", ...message } });
const toolStart = (id: string, args: unknown = {}) => ev("tool_execution_start", { toolCallId: id, toolName: "bash", args });
const toolEnd = (id: string, result: unknown, isError?: boolean) => ev("tool_execution_end", { toolCallId: id, result, isError });

function feed(events: unknown[], store = new AgentEventStore(() => 1000)) {
  for (const e of events) store.add(e);
  return store;
}

// What the chat shows: the messages and the streaming answer, without ids and timestamps.
function shown(store: AgentEventStore, session = S) {
  const thread = store.thread(session);
  const pending = thread.pendingMessage();
  return [...thread.messages, ...(pending ? [pending] : [])].map(({ id: _id, timestamp: _t, ...m }: ChatMessage) => m);
}

describe("agent event store", () => {
  it("keeps the newest 500 events in arrival order and drops events without type or session", () => {
    const store = feed([{ type: "agent_start" }, { session_id: S }, null, "x", ev("")]);
    expect(store.events()).toEqual([]);
    for (let i = 0; i < EVENT_CAP + 20; i++) store.add(ev("turn_end", { n: i }, i % 2 ? "a" : "b"));
    const kept = store.events();
    expect(kept).toHaveLength(EVENT_CAP);
    expect(kept[0].n).toBe(20);
    expect(kept[EVENT_CAP - 1].n).toBe(EVENT_CAP + 19);
  });

  it("follows each session's run: start, other events, end", () => {
    let now = 5;
    const store = new AgentEventStore(() => now++);
    expect(store.status(S)).toEqual({ status: "idle" });
    store.add(ev("agent_start"));
    store.add(ev("turn_end"));
    expect(store.status(S)).toEqual({ status: "running", startedAt: 5 });
    store.add(ev("agent_end"));
    expect(store.status(S)).toEqual({ status: "ended", startedAt: 5, endedAt: 7 });
    expect(store.status("other")).toEqual({ status: "idle" });
  });

  it("tells its run listeners of starts and ends only, and knows whether any session runs", () => {
    const store = new AgentEventStore();
    let told = 0;
    const stop = store.onRunChange(() => told++);
    store.add(ev("agent_start"));
    store.add(ev("turn_end"));
    expect([told, store.anyRunning()]).toEqual([1, true]);
    store.add(ev("agent_end"));
    expect([told, store.anyRunning()]).toEqual([2, false]);
    stop();
    store.add(ev("agent_start"));
    expect([told, store.anyRunning()]).toEqual([2, true]);
  });
});

describe("conversation", () => {
  it("turns a session's events into user, header, assistant, tool and error messages", () => {
    const longError = "x".repeat(200);
    const store = feed([
      user("Fix "),
      delta("dropped"),
      user("the bug"),
      ev("message_start", { message: { role: "assistant", content: [] } }),
      delta("  Looking"),
      delta(" now.\n"),
      toolStart("t1", { description: "", timeout: 30, command: "ls" }),
      toolStart("t2", { command: "z".repeat(60) }),
      toolEnd("t1", { content: [{ type: "text", text: "a.txt" }, { type: "image" }, { type: "text", text: "b.txt" }] }),
      toolEnd("unknown", "nothing changes"),
      toolEnd("t2", "boom\nmore", true),
      delta("Done."),
      end({ model: "m-1" }),
      end({ model: "m-1", stopReason: "error", errorMessage: longError }),
      ev("turn_end"),
      delta("still "),
      delta("streaming "),
    ]);
    expect(shown(store)).toEqual([
      { role: "user", content: "Fix " },
      { role: "user", content: "the bug" },
      { role: "assistant", content: "Looking now." },
      { role: "tool", content: "a.txt\nb.txt", toolName: "bash", toolArg: "30", toolCallId: "t1", toolStatus: "ended" },
      { role: "tool", content: "boom\nmore", toolName: "bash", toolArg: "z".repeat(47) + "…", toolCallId: "t2", toolStatus: "ended", isError: true },
      { role: "system", content: "m-1", isHeader: true },
      { role: "assistant", content: "Done." },
      { role: "system", content: "m-1", isHeader: true },
      { role: "system", content: "agent error: " + "x".repeat(119) + "…", isError: true },
      { role: "assistant", content: "still streaming" },
    ]);
    expect(store.thread("other").isEmpty()).toBe(true);
  });

  it("adds a header before every answer that names a model unless a header is last", () => {
    const store = feed([end({ model: "a" }), end({ model: "a" }), delta("hi"), end({ model: "a" }), delta("yo"), end({ model: "b" }), end({})]);
    expect(shown(store).map((m) => m.content)).toEqual(["a", "hi", "b", "yo"]);
  });

  it("forgets a session's oldest messages as the store forgets their events, and keeps streaming", () => {
    const store = feed([user("first"), toolStart("old")]);
    for (let i = 0; i < EVENT_CAP - 2; i++) store.add(ev("turn_end", {}, "noise"));
    expect(shown(store).map((m) => m.content)).toEqual(["first", ""]);
    store.add(delta("new"));
    expect(shown(store).map((m) => m.content)).toEqual(["", "new"]);
    store.add(toolEnd("old", "late"));
    // the forgotten tool is no longer running, so its end changed nothing
    expect(shown(store)).toEqual([{ role: "assistant", content: "new" }]);
  });

  it.each([
    [{ a: "", b: 0, c: "x" }, "0"],
    [{ a: false, b: null, c: { d: "x" }, e: "cmd" }, "cmd"],
    [{ a: "y".repeat(48) }, "y".repeat(48)],
    [{ a: "😀".repeat(49) }, "😀".repeat(47) + "…"],
    [["x"], ""],
    [null, ""],
  ])("tool argument of %j", (args, expected) => expect(toolArgument(args)).toBe(expected));

  it.each([
    ["text", "text"],
    [{ content: [{ type: "text", text: "a" }] }, "a"],
    [{ stdout: "x" }, '{"stdout":"x"}'],
    [undefined, ""],
  ])("result text of %j", (result, expected) => expect(resultText(result)).toBe(expected));
});

describe("assistant text", () => {
  it("splits fenced blocks (language or text, open to the end) from prose with code and bold spans", () => {
    expect(chatBlocks("Run `ls` **now**:\n```sh\nls -la\n```\nthen ```c++ int x;``` and\n```\nopen")).toEqual([
      { kind: "prose", spans: [{ kind: "text", text: "Run " }, { kind: "code", text: "ls" }, { kind: "text", text: " " }, { kind: "bold", text: "now" }, { kind: "text", text: ":" }] },
      { kind: "code", language: "sh", code: "ls -la" },
      { kind: "prose", spans: [{ kind: "text", text: "then " }] },
      { kind: "code", language: "c++", code: " int x;" },
      { kind: "prose", spans: [{ kind: "text", text: " and" }] },
      { kind: "code", language: "text", code: "open" },
    ]);
  });
});

describe("starting the own agent", () => {
  const runner = (agentPath: string) => ({ runnerPath: agentPath, agentPath, args: [] });

  function starter(answers: Record<string, unknown>, project = { id: "p1" as string | null }) {
    const opened: object[] = [];
    const calls: string[] = [];
    const invoke = (async (cmd: string) => {
      calls.push(cmd);
      const answer = answers[cmd];
      if (answer instanceof Error) throw answer.message;
      return typeof answer === "function" ? answer() : answer;
    }) as InvokeFn;
    const deps: AgentStartDeps = { invoke, openTab: (input) => opened.push(input), activeProject: () => project.id, projectsLoaded: () => Promise.resolve(), now: () => 42 };
    return { s: new AgentStarter(deps), opened, calls };
  }

  it("opens a tab running the compiled agent, or the script under its runner with the backend's flag and variables", async () => {
    const own = starter({ resolve_agent_runner: runner("/opt/qm/quillmark-agent"), get_codex_agent_env: null, get_gemini_agent_env: null, get_agent_env: { keyAvailable: true } });
    await own.s.start();
    expect(own.opened).toEqual([
      { profile: "code-assistant", shellPath: "/opt/qm/quillmark-agent", shellArgs: ["--sidecar", "--session-id", "term-agent-42"], shellEnv: undefined, isAgent: true, sessionId: "term-agent-42", cwd: undefined },
    ]);
    expect(own.s.state).toEqual({ status: "ready" });

    const env = { QUILLMARK_GEMINI_COMMAND: "{}", GEMINI_CLI_HOME: "/h" };
    const gemini = starter({ resolve_agent_runner: { runnerPath: "/usr/bin/node", agentPath: "/src/CLI.TS", args: ["--experimental-strip-types"] }, get_codex_agent_env: null, get_gemini_agent_env: env });
    await gemini.s.start("/work");
    expect(gemini.opened).toMatchObject([
      { shellPath: "/usr/bin/node", shellArgs: ["--experimental-strip-types", "/src/CLI.TS", "--sidecar", "--session-id", "term-agent-42", "--gemini"], shellEnv: env, cwd: "/work" },
    ]);
    expect(gemini.calls).not.toContain("get_agent_env");
  });

  it.each([
    ["no key", { get_agent_env: { keyAvailable: false } }, NO_AGENT_KEY],
    ["agent missing", { resolve_agent_runner: new Error("quillmark-agent CLI not found. Tried: /a") }, "quillmark-agent CLI not found. Tried: /a"],
    ["both backends failing and no key", { get_codex_agent_env: new Error("Codex CLI not found."), get_gemini_agent_env: new Error("Gemini CLI not found."), get_agent_env: { keyAvailable: false } }, NO_AGENT_KEY],
  ])("fails without a tab: %s", async (_name, answers, error) => {
    const t = starter({ resolve_agent_runner: runner("/a/quillmark-agent"), get_codex_agent_env: null, get_gemini_agent_env: null, ...answers });
    await t.s.start();
    expect(t.opened).toEqual([]);
    expect(t.s.state).toEqual({ status: "error", error });
    t.s.dismiss();
    expect(t.s.state).toEqual({ status: "ready" });
  });

  it.each([
    ["Codex failing falls to Gemini CLI", new Error("Codex CLI not found. Check AI providers."), { G: "1" }, ["get_codex_agent_env", "get_gemini_agent_env"], "--gemini"],
    ["Codex with no variables falls to Gemini CLI", {}, { G: "1" }, ["get_codex_agent_env", "get_gemini_agent_env"], "--gemini"],
    ["Codex answering wins", { C: "1" }, { G: "1" }, ["get_codex_agent_env"], "--codex"],
    ["both failing fall to the own key", new Error("codex"), new Error("gemini"), ["get_codex_agent_env", "get_gemini_agent_env", "get_agent_env"], null],
  ])("takes the first backend that answers variables: %s", async (_name, codex, gemini, asked, flag) => {
    const t = starter({ resolve_agent_runner: runner("/a/quillmark-agent"), get_codex_agent_env: codex, get_gemini_agent_env: gemini, get_agent_env: { keyAvailable: true } });
    await t.s.start();
    expect(t.calls.filter((c) => c.startsWith("get_"))).toEqual(asked);
    expect(t.s.state).toEqual({ status: "ready" });
    expect(t.opened).toMatchObject([{ shellArgs: ["--sidecar", "--session-id", "term-agent-42", ...(flag ? [flag] : [])] }]);
  });

  it("fails when the project changes during the start, and ignores a second start while one runs", async () => {
    const project = { id: "p1" as string | null };
    const t = starter(
      {
        resolve_agent_runner: () => {
          project.id = "p2";
          return runner("/a/quillmark-agent");
        },
        get_codex_agent_env: { QUILLMARK_CODEX_COMMAND: "{}" },
      },
      project,
    );
    const first = t.s.start();
    await t.s.start();
    await first;
    expect(t.calls.filter((c) => c === "resolve_agent_runner")).toHaveLength(1);
    expect(t.s.state).toEqual({ status: "error", error: AGENT_PROJECT_CHANGED });
  });

  it.each([
    [NO_AGENT_KEY, "Choose a provider for the Quillmark agent", true],
    ["quillmark-agent CLI not found. Tried: /x", "The Quillmark agent program is missing", false],
    ["Agent CLI not found", "The Quillmark agent program is missing", false],
    ["Codex CLI not found. Check AI providers.", "The Quillmark agent couldn't start", false],
    ["bun: no such file or directory", "No runtime for the Quillmark agent", false],
    ["Agent credentials are only available to the configured sidecar runner.", "The Quillmark agent couldn't start", false],
    [AGENT_PROJECT_CHANGED, "The Quillmark agent wasn't started", false],
    ["Configure an API key in AI providers before starting the agent.", "The Quillmark agent couldn't start", false],
  ])("notice for %s", (error, title, openSettings) => {
    expect(agentProblem(error)).toMatchObject({ title, openSettings });
  });
});
