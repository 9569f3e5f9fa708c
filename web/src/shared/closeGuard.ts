// The close sequence of the main window and of detached terminal windows. The shell's close
// request is always taken over; one close is handled at a time.
//
// A close that failed because cleanup or saving failed must not keep the window open for good:
// the user is asked "Close anyway? Changes may be lost.", and the next close request closes even
// when saving fails again (after the close checks have agreed). The step that failed names itself
// with its error on standard error, through the cancel call's reason.
//
// The end of the session ("app-session-end": a logout, a shutdown, the main window's end) runs the
// same saving without the checks and questions and without the window's own cleanup (its terminals
// end with the program, their histories kept), then destroys the window whatever failed.

import { errorText } from "../native";

export interface CloseGuardDeps {
  isMain: boolean;
  keepRunning(): boolean;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  signal(name: string): void;
  flushRecords(): Promise<void>;
  checks(): Array<() => Promise<boolean>>;
  beforeDestroy(): Array<() => Promise<void>>;
  destroy(): Promise<void>;
  confirm(title: string, text: string, button: string): Promise<boolean>;
  onRecovered?(): void;
  // The close became background mode because these terminals (session ids) still run a program.
  onBackground?(sessionIds: string[]): void;
}

export const CLOSE_ANYWAY = "Close anyway? Changes may be lost.";
// The native side's word that the program ends (a signal, or the main window's end).
export const SESSION_END = "app-session-end";

export class CloseGuard {
  private busy = false;
  private failedBefore = false;

  constructor(private readonly d: CloseGuardDeps) {}

  async request(): Promise<"background" | "aborted" | "closed" | "blocked" | "ignored"> {
    if (this.busy) return "ignored";
    this.busy = true;
    try {
      if (this.d.isMain && (await this.enterBackground())) return "background";
      return await this.close(this.failedBefore);
    } finally {
      this.busy = false;
    }
  }

  private async enterBackground(): Promise<boolean> {
    let busy: string[];
    try {
      if (!this.d.keepRunning()) return false;
      const answer = await this.d.invoke("pty_busy_terminals");
      busy = Array.isArray(answer) ? answer.filter((id): id is string => typeof id === "string") : [];
      if (!busy.length) return false;
      await this.d.invoke("app_background_enter");
    } catch (error) {
      console.warn("[background] could not keep running; closing normally", error);
      return false;
    }
    this.d.onBackground?.(busy);
    await this.d.invoke("app_window_cancel_close").catch(() => undefined);
    this.d.signal("terminal-persist-flush");
    this.d.signal("terminal-save-scrollback");
    await this.d.flushRecords().catch((error) => console.warn("[background] could not save before minimizing", error));
    return true;
  }

  private async close(force: boolean, checked = false): Promise<"aborted" | "closed" | "blocked"> {
    for (const check of checked ? [] : this.d.checks()) {
      let ok: boolean;
      try {
        ok = await check();
      } catch (error) {
        return this.blocked(new StepFailed("close check", error), force);
      }
      if (!ok) {
        await this.d.invoke("app_window_cancel_close").catch(() => undefined);
        return "aborted";
      }
    }
    try {
      await this.saveAndDestroy(force, this.d.beforeDestroy());
      return "closed";
    } catch (error) {
      return this.blocked(error, force);
    }
  }

  // The session ends: save what can be saved and close, whatever a close in progress is doing.
  async endSession(): Promise<void> {
    this.busy = true;
    await this.saveAndDestroy(true, []).catch((error) => console.warn("[storage] session end: the window did not close", errorText(error)));
  }

  // Saving: a forced close goes on when a step fails (the same step was named when it first
  // blocked the close).
  private async saveAndDestroy(force: boolean, hooks: Array<() => Promise<void>>): Promise<void> {
    const step = async (name: string, work: () => Promise<unknown>) => {
      try {
        await work();
      } catch (error) {
        const failed = new StepFailed(name, error);
        if (!force) throw failed;
        console.warn("[storage] closing without saving everything", failed.message);
      }
    };
    this.d.signal("terminal-persist-flush");
    this.d.signal("terminal-save-scrollback");
    await step("saving the records", () => this.d.flushRecords());
    for (const hook of hooks) await step("window cleanup", hook);
    if (this.d.isMain) {
      await step("app_window_prepare_close", () => this.d.invoke("app_window_prepare_close"));
      await step("pty_snapshot_sessions", () => this.d.invoke("pty_snapshot_sessions"));
    }
    await this.d.destroy().catch((error) => {
      throw new StepFailed("destroying the window", error);
    });
  }

  private async blocked(error: unknown, force: boolean): Promise<"closed" | "blocked"> {
    const reason = error instanceof StepFailed ? error.message : errorText(error);
    console.warn("[storage] close blocked because cleanup or persistence failed", reason);
    await this.d.invoke("app_window_cancel_close", { reason }).catch((e) => console.warn("[storage] close recovery failed", e));
    this.d.onRecovered?.();
    this.failedBefore = true;
    if (force) return "blocked";
    if (await this.d.confirm("Close Quillmark?", CLOSE_ANYWAY, "Close anyway").catch(() => false)) {
      const forced = await this.close(true, true);
      return forced === "aborted" ? "blocked" : forced;
    }
    return "blocked";
  }
}

// A close step's failure, named: "{step}: {error text}".
class StepFailed extends Error {
  constructor(step: string, cause: unknown) {
    super(`${step}: ${errorText(cause)}`);
  }
}
