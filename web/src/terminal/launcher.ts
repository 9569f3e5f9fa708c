// Starting things in terminals: shells (detected, adjusted by the settings file), agent
// command-line tools (started as launch profiles, inside a host shell when one exists) and
// launch profiles resolved by the native side) and the own agent. Every launch failure but the own
// agent's ends in the "terminal-launch-failed" signal, which opens the "CLI could not start" dialog.

import { errorText, invoke } from "../native";
import { settings } from "../records/settings";
import type { OpenTabInput, ShellChoice } from "../records/workspace";
import { AgentStarter } from "./agentStart";
import { takeEarlyShells } from "./earlyShells";
import {
  defaultShell,
  hostFor,
  matchTool,
  openedShell,
  noToolText,
  PROJECT_CHANGED,
  sameShell,
  savedShellMissing,
  shellsShown,
  shortcutShell,
  toolProfile,
  toolsShown,
  type AgentCli,
  type LaunchProfile,
  type Shell,
} from "./launch";

export interface LauncherDeps {
  openTab(input: OpenTabInput): void;
  activeProject(): string | null;
  // settles once the project list has loaded (a window without projects: at once)
  projectsLoaded?(): Promise<void>;
}

export interface LaunchEntries {
  shells: Shell[];
  defaultShell: Shell | null;
  // the listed shell a plain new terminal opens: the one marked "default" with the shortcut
  markedShell: Shell | null;
  // the saved default shell is not among the detected ones (known once detection answered)
  savedShellMissing: boolean;
  shellsDetected: boolean;
  tools: AgentCli[];
  profiles: LaunchProfile[];
  detectingTools: boolean;
  toolError: string;
  launching: boolean;
  agentStarting: boolean;
}

function validProfiles(value: unknown): LaunchProfile[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: LaunchProfile[] = [];
  for (const p of value) {
    if (!p || typeof p !== "object") continue;
    const v = p as Record<string, unknown>;
    if (typeof v.id !== "string" || !v.id || seen.has(v.id)) continue;
    if (typeof v.name !== "string" || !v.name.trim() || typeof v.program !== "string" || !v.program.trim()) continue;
    const shell = v.shell as { path?: unknown; args?: unknown } | null;
    seen.add(v.id);
    out.push({
      id: v.id,
      name: v.name,
      program: v.program,
      args: Array.isArray(v.args) ? v.args.filter((a): a is string => typeof a === "string") : [],
      shell:
        shell && typeof shell.path === "string"
          ? { path: shell.path, args: Array.isArray(shell.args) ? shell.args.filter((a): a is string => typeof a === "string") : [] }
          : null,
    });
  }
  return out;
}

export class Launcher {
  private detectedShells: Shell[] = [];
  private shellsDetected = false;
  private detectedTools: AgentCli[] | null = null;
  private toolsCall: Promise<AgentCli[]> | null = null;
  private toolError = "";
  private launching = false;
  private readonly listeners = new Set<() => void>();
  // the own agent's starts; a failure shows its problem notice, not the launch-failure dialog
  readonly agent: AgentStarter;

  constructor(private readonly deps: LauncherDeps) {
    this.agent = new AgentStarter({
      invoke,
      openTab: deps.openTab,
      activeProject: deps.activeProject,
      projectsLoaded: deps.projectsLoaded ?? (() => Promise.resolve()),
      now: Date.now,
    });
    this.agent.subscribe(() => this.changed());
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  entries(): LaunchEntries {
    const s = settings();
    const shells = shellsShown(this.detectedShells, s);
    const preferred = defaultShell(shells, s);
    return {
      shells,
      defaultShell: preferred,
      markedShell: shortcutShell(shells, preferred),
      savedShellMissing: this.shellsDetected && savedShellMissing(shells, s),
      shellsDetected: this.shellsDetected,
      tools: toolsShown(this.detectedTools ?? [], s),
      profiles: validProfiles(s.launchProfiles),
      detectingTools: !!this.toolsCall,
      toolError: this.toolError,
      launching: this.launching,
      agentStarting: this.agent.state.status === "loading",
    };
  }

  // The shell the workspace opens for a plain new terminal: the one the menus mark as default.
  preferredShell(): ShellChoice {
    const { shells, defaultShell: preferred } = this.entries();
    const shell = openedShell(shells, preferred);
    return { path: shell.path, args: shell.args, env: "env" in shell ? shell.env : undefined };
  }

  async detectShells(): Promise<void> {
    try {
      const answer: unknown = await (takeEarlyShells() ?? invoke("detect_shells"));
      this.detectedShells = Array.isArray(answer) ? (answer as Shell[]) : [];
    } catch (error) {
      console.warn("[terminal] shell detection failed", errorText(error));
      this.detectedShells = [];
    }
    this.shellsDetected = true;
    this.changed();
  }

  detectTools(force = false): Promise<AgentCli[]> {
    if (this.toolsCall) return this.toolsCall;
    if (this.detectedTools && !force) return Promise.resolve(this.detectedTools);
    this.toolsCall = invoke<AgentCli[]>("detect_agent_clis")
      .then((tools) => {
        this.detectedTools = Array.isArray(tools) ? tools : [];
        this.toolError = "";
        return this.detectedTools;
      })
      .catch((error) => {
        this.toolError = errorText(error);
        return this.detectedTools ?? [];
      })
      .finally(() => {
        this.toolsCall = null;
        this.changed();
      });
    this.changed();
    return this.toolsCall;
  }

  openShell(shell: Shell | null, cwd?: string): void {
    const choice = shell ?? this.preferredShell();
    this.deps.openTab({ shellPath: choice.path, shellArgs: choice.args, shellEnv: choice.env, cwd });
  }

  private failed(error: unknown): void {
    window.dispatchEvent(new CustomEvent("terminal-launch-failed", { detail: errorText(error) }));
  }

  async launchProfile(profile: LaunchProfile, cwd?: string): Promise<void> {
    const project = this.deps.activeProject();
    this.launching = true;
    this.changed();
    try {
      const resolved = await invoke<{ shellPath: string; shellArgs: string[] }>("resolve_terminal_profile", { profile });
      if (this.deps.activeProject() !== project) throw new Error(PROJECT_CHANGED);
      const { shells, defaultShell: preferred } = this.entries();
      const host = profile.shell;
      const hostShell = host ? [preferred, ...shells].find((s) => s && sameShell(s, host)) : undefined;
      this.deps.openTab({ shellPath: resolved.shellPath, shellArgs: resolved.shellArgs, shellEnv: hostShell?.env, title: profile.name, cwd });
    } catch (error) {
      this.failed(error);
    } finally {
      this.launching = false;
      this.changed();
    }
  }

  launchTool(tool: AgentCli, cwd?: string): Promise<void> {
    const { shells, defaultShell: preferred } = this.entries();
    return this.launchProfile(toolProfile(tool, hostFor(shells, preferred)), cwd);
  }

  startOwnAgent(cwd?: string): Promise<void> {
    return this.agent.start(cwd);
  }

  async startToolByName(name: string, cwd?: string): Promise<void> {
    let tool = matchTool(toolsShown(await this.detectTools(), settings()), name);
    if (!tool) tool = matchTool(toolsShown(await this.detectTools(true), settings()), name);
    if (!tool) return this.failed(new Error(noToolText(name)));
    await this.launchTool(tool, cwd);
  }
}
