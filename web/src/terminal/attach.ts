// Attaching a pane to its native terminal session, in the order that keeps every byte on screen
// exactly once: ensure the session, listen to its output (kept aside), fetch the replay, listen to
// its exit, size the emulator, then show the replay followed by the aside bytes unless the replay
// already ends with them. The saved history is shown when the replay does not already cover it.

import { invoke, listen, type UnlistenFn } from "../native";
import { errorText } from "../app/invokeCapture";
import { asideToShow, concatBytes, decodeBase64, launchProgram, parseReplay } from "./protocol";

export interface PaneSink {
  // historical output is written with the emulator's answers to device queries suppressed
  write(data: Uint8Array | string, historical: boolean): void;
  hasWidth(): boolean;
  fitSize(): { cols: number; rows: number } | null;
  resize(cols: number, rows: number): void;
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
  history: { restore(sessionId: string): Promise<string | null>; clear(sessionId: string): void };
  onOutput: (bytes: Uint8Array) => void;
  onExit: () => void;
  cancelled: () => boolean;
}

export interface Attachment {
  permissionsOff: boolean;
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

export async function attach(o: AttachOptions): Promise<Attachment | null> {
  const home = await o.home();
  const history = o.isAgent ? null : await o.history.restore(o.sessionId);
  const env = o.isAgent ? await agentEnvironment(o.shellArgs ?? [], o.shellEnv) : (o.shellEnv ?? {});
  const { shell, args } = launchProgram(o.shellPath, o.shellArgs);
  const ensured = await invoke<{ permissionsOff?: boolean } | null>("pty_ensure", {
    sessionId: o.sessionId,
    shell,
    args,
    cwd: o.cwd || home || null,
    env: Object.entries(env),
    parseJsonl: o.isAgent,
    killOnAgentEnd: false,
  });

  let shown = false;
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
    const replay = parseReplay(await invoke("pty_replay", { sessionId: o.sessionId }).catch(() => null));
    unlisten.push(await listen(`pty-exit-${o.sessionId}`, () => o.onExit()));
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
      showedSomething = true;
    }
    const early = asideToShow(replay?.bytes ?? null, concatBytes(aside));
    shown = true;
    if (early.length) {
      o.onOutput(early);
      showedSomething = true;
    }
    if (!showedSomething && history) o.sink.write(history, true);
    if (history !== null) o.history.clear(o.sessionId);
    return { permissionsOff: ensured?.permissionsOff === true, detach };
  } catch (error) {
    detach();
    throw new Error(errorText(error));
  }
}
