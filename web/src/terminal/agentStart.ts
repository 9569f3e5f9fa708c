// Starting a new own-agent terminal, one start at a time, and the problem notice a failed start
// shows instead of a tab. The page never handles the agent's key: it only checks that one exists
// (or that Codex or Gemini CLI is the agent's backend); the native launch check hands the
// variables to the agent.

import { errorText } from "../native";
import type { InvokeFn } from "../native";
import type { OpenTabInput } from "../records/workspace";
import { NO_AGENT_KEY } from "./attach";

export const AGENT_PROJECT_CHANGED =
  "Project changed before the Quillmark agent could start. Start it again in the intended project.";

export interface AgentRunner {
  runnerPath: string;
  agentPath: string;
  args: string[];
}

export type AgentStartState = { status: "ready" } | { status: "loading" } | { status: "error"; error: string };

export interface AgentStartDeps {
  invoke: InvokeFn;
  openTab(input: OpenTabInput): void;
  activeProject(): string | null;
  projectsLoaded(): Promise<void>;
  now(): number;
}

const BACKENDS = [
  { cmd: "get_codex_agent_env", flag: "--codex" },
  { cmd: "get_gemini_agent_env", flag: "--gemini" },
];

// The agent's launch arguments: a script runs under its runner, a compiled agent runs itself.
export function agentLaunchArgs(runner: AgentRunner, sessionId: string, flag: string | null): string[] {
  const own = ["--sidecar", "--session-id", sessionId];
  const args = /\.(js|ts)$/i.test(runner.agentPath) ? [...runner.args, runner.agentPath, ...own] : own;
  return flag ? [...args, flag] : args;
}

export class AgentStarter {
  private current: AgentStartState = { status: "ready" };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: AgentStartDeps) {}

  get state(): AgentStartState {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  dismiss(): void {
    if (this.current.status === "error") this.set({ status: "ready" });
  }

  async start(cwd?: string): Promise<void> {
    if (this.current.status === "loading") return;
    this.set({ status: "loading" });
    try {
      this.deps.openTab(await this.prepare(cwd));
      this.set({ status: "ready" });
    } catch (error) {
      this.set({ status: "error", error: errorText(error) });
    }
  }

  private async prepare(cwd?: string): Promise<OpenTabInput> {
    const { invoke } = this.deps;
    await this.deps.projectsLoaded();
    const project = this.deps.activeProject();
    const [runner, backend] = await Promise.all([invoke<AgentRunner>("resolve_agent_runner"), this.backend()]);
    if (!backend) {
      const facts = await invoke<{ keyAvailable?: boolean } | null>("get_agent_env");
      if (facts?.keyAvailable !== true) throw new Error(NO_AGENT_KEY);
    }
    if (this.deps.activeProject() !== project) throw new Error(AGENT_PROJECT_CHANGED);
    const sessionId = `term-agent-${this.deps.now()}`;
    return {
      profile: "code-assistant",
      shellPath: runner.runnerPath,
      shellArgs: agentLaunchArgs(runner, sessionId, backend?.flag ?? null),
      shellEnv: backend?.env,
      isAgent: true,
      sessionId,
      cwd,
    };
  }

  // The first backend, in order, whose command answers variables. A failing command answers none:
  // Codex being unusable must not keep the agent from Gemini CLI or its own endpoint.
  private async backend(): Promise<{ flag: string; env: Record<string, string> } | null> {
    for (const { cmd, flag } of BACKENDS) {
      const env = await this.deps.invoke<Record<string, string> | null>(cmd).catch((error: unknown) => {
        console.warn(`[agent] ${cmd} failed:`, errorText(error));
        return null;
      });
      if (env && typeof env === "object" && Object.keys(env).length) return { flag, env };
    }
    return null;
  }

  private set(state: AgentStartState): void {
    this.current = state;
    for (const listener of [...this.listeners]) listener();
  }
}

export interface AgentProblem {
  title: string;
  text: string;
  openSettings: boolean;
}

// The notice for a start failure, by its text; the first row that matches wins. "CLI not found"
// means the agent program unless it names Codex or Gemini CLI, whose absence is a provider matter.
const PROBLEMS: Array<{ matches: (error: string) => boolean } & AgentProblem> = [
  {
    matches: (e) => /no api key/i.test(e),
    title: "Choose a provider for the Quillmark agent",
    text: "Choose a compatible connection in Settings › AI providers → Provider & model, or use the optional verified Codex integration. Then retry. A CLI subscription login is not an API key.",
    openSettings: true,
  },
  {
    matches: (e) => /quillmark-agent/i.test(e) || (/cli not found/i.test(e) && !/codex|gemini/i.test(e)),
    title: "The Quillmark agent program is missing",
    text: "Quillmark couldn't find quillmark-agent. Reinstall the app — in a dev checkout run “bun run build” in src/agent/core. Terminals remain available.",
    openSettings: false,
  },
  {
    matches: (e) => /runner|bun|node/i.test(e) && /not found|no such|cannot find/i.test(e),
    title: "No runtime for the Quillmark agent",
    text: "The agent script needs Bun or Node on PATH. Install one, then retry.",
    openSettings: false,
  },
  {
    matches: (e) => /project changed/i.test(e),
    title: "The Quillmark agent wasn't started",
    text: "The active project changed during setup. Retry in the project where you want it to work.",
    openSettings: false,
  },
];

const OTHER_PROBLEM: AgentProblem = {
  title: "The Quillmark agent couldn't start",
  text: "Check Settings › AI providers → Provider & model, then retry. Your own CLI agents and terminals remain available.",
  openSettings: false,
};

export function agentProblem(error: string): AgentProblem {
  const row = PROBLEMS.find((p) => p.matches(error));
  return row ? { title: row.title, text: row.text, openSettings: row.openSettings } : OTHER_PROBLEM;
}
