// Attaching a pane to its native terminal session, in the order that keeps every byte on screen
// exactly once: ensure the session, listen to its output (kept aside) and its exit, start flow
// control, fetch the replay, size the emulator, then show the replay followed by the aside bytes
// unless the replay already ends with them. The saved history is shown when the replay does not
// already cover it, and stays saved until a newer one replaces it (a crash right after a restore
// must not leave the terminal with none). An exit that arrives before the replay is shown (a program that ends at once)
// is handled after it; one that came before the listeners is learnt from flow control's answer.
// Once the emulator has parsed what the attach wrote, the pane is told that its history is back
// (until then its screen is no history to save).

import { errorText, invoke, listen, type UnlistenFn } from "../native";
import { asideToShow, concatBytes, decodeBase64, launchProgram, parseReplay } from "./protocol";

export interface PaneSink {
  // historical output is written with the emulator's answers to device queries suppressed
  write(data: Uint8Array | string, historical: boolean): void;
  hasWidth(): boolean;
  fitSize(): { cols: number; rows: number } | null;
  resize(cols: number, rows: number): void;
  // runs `then` once everything written so far is parsed
  afterWrites(then: () => void): void;
}

export interface AttachOptions {
  sessionId: string;
  shellPath?: string;
  shellArgs?: string[];
  shellEnv?: Record<string, string>;
  cwd?: string;
  isAgent: boolean;
  sink: PaneSink;
  home: () => Promise<string | null>;
  history: { restore(sessionId: string): Promise<string | null> };
  flow: { attach(): Promise<boolean | "running">; parsedBytes(bytes: number): void };
  // live output (and the aside bytes not already in the replay); acknowledged by the pane once parsed
  onOutput: (bytes: Uint8Array) => void;
  // the replay or the aside bytes put program output on screen
  onShown: () => void;
  // `running`: the output ended while a process of the terminal ran on (it let go of the terminal)
  onExit: (running: boolean) => void;
  // the saved history and the replay are in the emulator
  onRestored: () => void;
  cancelled: () => boolean;
}

export interface Attachment {
  permissionsOff: boolean;
  // Ensures the session again exactly as the attach did (an own agent ends after each answer).
  ensure(): Promise<unknown>;
  detach(): void;
}

interface AgentEnv {
  keyAvailable?: boolean;
}

export const NO_AGENT_KEY =
  "No API key for the agent — configure one in Settings › AI providers or its environment variable.";

// The own agent's environment: a Codex or Gemini CLI run needs its command from the native side;
// otherwise the native side supplies the key and the page only checks that one exists.
export async function agentEnvironment(args: string[], env: Record<string, string> = {}): Promise<Record<string, string>> {
  const via = args.includes("--codex") && !env.QUILLMARK_CODEX_COMMAND
    ? { cmd: "get_codex_agent_env", name: "Codex" }
    : args.includes("--gemini") && !env.QUILLMARK_GEMINI_COMMAND
      ? { cmd: "get_gemini_agent_env", name: "Gemini CLI" }
      : null;
  if (via) {
    const answer = await invoke<Record<string, string> | null>(via.cmd);
    if (!answer || !Object.keys(answer).length) {
      throw new Error(`${via.name} is no longer selected. Verify it again in AI providers before restoring this agent.`);
    }
    return { ...env, ...answer };
  }
  if (!Object.keys(env).length) {
    const facts = await invoke<AgentEnv>("get_agent_env");
    if (facts?.keyAvailable === false) throw new Error(NO_AGENT_KEY);
  }
  return env;
}

export type SessionLaunch = Pick<AttachOptions, "sessionId" | "shellPath" | "shellArgs" | "shellEnv" | "cwd" | "isAgent">;

// The `pty_ensure` arguments that start a tab's session (an own agent's in JSON-lines mode).
export async function ensureArgs(o: SessionLaunch, home: string | null) {
  const env = o.isAgent ? await agentEnvironment(o.shellArgs ?? [], o.shellEnv) : (o.shellEnv ?? {});
  const { shell, args } = launchProgram(o.shellPath, o.shellArgs);
  return {
    sessionId: o.sessionId,
    shell,
    args,
    cwd: o.cwd || home || null,
    env: Object.entries(env),
    parseJsonl: o.isAgent,
    killOnAgentEnd: false,
  };
}

export async function attach(o: AttachOptions): Promise<Attachment | null> {
  const home = await o.home();
  const history = o.isAgent ? null : await o.history.restore(o.sessionId);
  const launch = await ensureArgs(o, home);
  const ensure = () => invoke<{ permissionsOff?: boolean } | null>("pty_ensure", launch);
  const ensured = await ensure();

  let shown = false;
  let exited = false;
  let leftRunning = false;
  const aside: Uint8Array[] = [];
  const unlisten: UnlistenFn[] = [];
  const detach = () => {
    for (const stop of unlisten.splice(0)) stop();
  };
  try {
    unlisten.push(
      await listen<{ data?: string }>(`pty-data-${o.sessionId}`, (event) => {
        const data = event.payload?.data;
        if (typeof data !== "string" || !data) return;
        const bytes = decodeBase64(data);
        if (!shown) aside.push(bytes);
        else o.onOutput(bytes);
      }),
    );
    unlisten.push(
      await listen<{ running?: boolean }>(`pty-exit-${o.sessionId}`, (event) => {
        const running = event.payload?.running === true;
        if (shown) return o.onExit(running);
        exited = true;
        leftRunning = running;
      }),
    );
    const ended = await o.flow.attach();
    if (ended) {
      exited = true;
      leftRunning ||= ended === "running";
    }
    const replay = parseReplay(await invoke("pty_replay", { sessionId: o.sessionId }).catch(() => null));
    if (o.cancelled()) {
      detach();
      return null;
    }

    const size = o.sink.hasWidth() ? o.sink.fitSize() : null;
    if (size) {
      void invoke("pty_resize", { sessionId: o.sessionId, cols: size.cols, rows: size.rows }).catch(() => undefined);
    } else if (!o.isAgent && replay?.size) {
      o.sink.resize(replay.size.cols, replay.size.rows);
    }

    let showedSomething = false;
    // A session this page has never shown (a first, non-historical replay: the program was started
    // again, e.g. after a restart) continues below the saved history instead of discarding it.
    if (history && replay && !replay.historical) {
      o.sink.write(history, true);
      showedSomething = true;
    }
    if (replay && replay.bytes.length) {
      o.sink.write(replay.bytes, replay.historical);
      o.onShown();
      showedSomething = true;
    }
    const kept = concatBytes(aside);
    const early = asideToShow(replay?.bytes ?? null, kept);
    shown = true;
    if (early.length) {
      o.onOutput(early);
      o.onShown();
      showedSomething = true;
    } else {
      o.flow.parsedBytes(kept.length);  // already on screen through the replay
    }
    if (!showedSomething && history) o.sink.write(history, true);
    o.sink.afterWrites(o.onRestored);
    if (exited) o.onExit(leftRunning);
    return { permissionsOff: ensured?.permissionsOff === true, ensure, detach };
  } catch (error) {
    detach();
    throw new Error(errorText(error));
  }
}
