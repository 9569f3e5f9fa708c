// The close sequence of the main window and of detached terminal windows. The shell's close
// request is always taken over; one close is handled at a time.
//
// A close that failed because cleanup or saving failed must not keep the window open for good:
// the user is asked "Close anyway? Changes may be lost.", and the next close request closes even
// when saving fails again (after the close checks have agreed). The step that failed names itself
// with its error on standard error, through the cancel call's reason.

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
}

export const CLOSE_ANYWAY = "Close anyway? Changes may be lost.";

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
    try {
      if (!this.d.keepRunning()) return false;
      const busy = await this.d.invoke("pty_busy_count");
      if (typeof busy !== "number" || busy <= 0) return false;
      await this.d.invoke("app_background_enter");
    } catch (error) {
      console.warn("[background] could not keep running; closing normally", error);
      return false;
    }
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
    // Saving: a forced close goes on when a step fails (the same step was named when it first
    // blocked the close).
    const step = async (name: string, work: () => Promise<unknown>) => {
      try {
        await work();
      } catch (error) {
        const failed = new StepFailed(name, error);
        if (!force) throw failed;
        console.warn("[storage] closing without saving everything", failed.message);
      }
    };
    try {
      this.d.signal("terminal-persist-flush");
      this.d.signal("terminal-save-scrollback");
      await step("saving the records", () => this.d.flushRecords());
      for (const hook of this.d.beforeDestroy()) await step("window cleanup", hook);
      if (this.d.isMain) {
        await step("app_window_prepare_close", () => this.d.invoke("app_window_prepare_close"));
        await step("pty_snapshot_sessions", () => this.d.invoke("pty_snapshot_sessions"));
      }
      await this.d.destroy().catch((error) => {
        throw new StepFailed("destroying the window", error);
      });
      return "closed";
    } catch (error) {
      return this.blocked(error, force);
    }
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
