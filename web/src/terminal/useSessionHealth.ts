// The pane's session health over time: the state of health.ts, the timers that drive it (the health
// check after mount, the reconnect back-off, the own agent's wait after an exit), the texts written
// into the terminal on the way, and the status reported to the tab.

import { useEffect, useState } from "preact/hooks";

import type { TabStatus } from "../records/workspace";
import { initialHealth, nextHealth, sawOutput, statusOf, unsettled, type HealthEvent, type PaneHealth } from "./health";
import {
  AGENT_EXIT_WAIT_MS,
  HEALTH_CHECK_MS,
  earlyExitText,
  exitText,
  stillRunningText,
  reconnectDelayMs,
  startFailureText,
  stuckText,
} from "./protocol";

export interface HealthHooks {
  // the program's name for the texts
  name: string;
  isAgent: boolean;
  write(text: string): void;
  reopen(): void;
  onStatus(status: TabStatus): void;
  onRestart(): void;
}

export class SessionHealth {
  private state: PaneHealth = initialHealth;
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(private readonly hooks: () => HealthHooks) {}

  get current(): PaneHealth {
    return this.state;
  }

  private later(ms: number, run: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, ms);
    this.timers.add(timer);
  }

  private send(event: HealthEvent): PaneHealth {
    const before = this.state;
    this.state = nextHealth(before, event);
    if (this.state !== before) {
      const status = statusOf(this.state);
      if (status) this.hooks().onStatus(status);
    }
    return before;
  }

  start(): void {
    this.later(HEALTH_CHECK_MS, () => {
      if (sawOutput(this.state) || this.state.phase === "disposed") return;
      this.hooks().reopen();
      this.attempt();
    });
  }

  private attempt(): void {
    const before = this.send({ type: "healthCheck" });
    if (this.state === before) return;
    if (this.state.phase === "stuck") {
      this.hooks().write(stuckText());
      return;
    }
    if (this.state.phase === "reconnecting") {
      this.later(reconnectDelayMs(this.state.attempts), () => {
        if (this.state.phase === "reconnecting" && !this.state.output) this.hooks().onRestart();
      });
    }
  }

  output(): void {
    this.send({ type: "output" });
  }

  attached(): void {
    this.send({ type: "attached" });
  }

  failed(message: string): void {
    const before = this.send({ type: "attachFailed" });
    if (this.state !== before) this.hooks().write(startFailureText(this.hooks().name, message));
  }

  // `running`: a process of the terminal runs on after its output ended; the click that restarts
  // the terminal ends it, so the pane says so.
  exited(running = false): void {
    const { isAgent, name } = this.hooks();
    if (isAgent) {
      this.send({ type: "agentExit" });
      if (unsettled(this.state)) {
        this.later(AGENT_EXIT_WAIT_MS, () => {
          if (unsettled(this.state) && !sawOutput(this.state)) this.attempt();
        });
      }
      return;
    }
    const before = this.send({ type: "exit" });
    if (this.state.phase === "exited" && before.phase !== "exited") {
      this.hooks().write(running ? stillRunningText() : this.state.output ? exitText() : earlyExitText(name));
    }
  }

  dispose(): void {
    this.send({ type: "dispose" });
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }
}

export function useSessionHealth(hooks: () => HealthHooks): SessionHealth {
  const [health] = useState(() => new SessionHealth(hooks));
  useEffect(() => {
    health.start();
    return () => health.dispose();
  }, []);
  return health;
}
