// The AI-drafted commit message. A draft replaces the message only when nothing was typed and the
// branch did not change since it was asked for; a model-connection set-up in between continues
// only for the same draft, folder and mode.

import type { CommitMode } from "./gitRules";

export const SETUP_MISMATCH = "The draft or selected changes changed during setup. Click AI summary again to generate a new draft.";

export interface SummaryHost {
  call<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  describe(error: unknown): string;
  // What the box holds now.
  root(): string | null;
  mode(): CommitMode;
  setText(text: string): void;
  setError(text: string | null): void;
  setBusy(busy: boolean): void;
  openPicker(): void;
}

interface Request {
  revision: number;
  root: string | null;
  mode: CommitMode;
}

export class SummaryDraft {
  private revision = 0;
  private request: Request | null = null;
  private live = true;

  constructor(private readonly host: SummaryHost) {}

  // The message was edited or the branch changed.
  changed(): void {
    this.revision++;
  }

  dispose(): void {
    this.live = false;
  }

  async draft(): Promise<void> {
    const asked: Request = { revision: this.revision, root: this.host.root(), mode: this.host.mode() };
    this.host.setError(null);
    this.host.setBusy(true);
    try {
      if ((await this.host.call<boolean>("ai_summary_setup_required")) === true) {
        this.request = asked;
        if (this.live) this.host.openPicker();
        return;
      }
      const text = await this.host.call<string>("git_summarize", { mode: asked.mode });
      if (this.live && asked.revision === this.revision) this.host.setText(text);
    } catch (error) {
      if (this.live) this.host.setError(this.host.describe(error));
    } finally {
      if (this.live) this.host.setBusy(false);
    }
  }

  // The picker finished: draft again for the same request, else say why not.
  setupFinished(): Promise<void> {
    const asked = this.request;
    this.request = null;
    if (asked && asked.revision === this.revision && asked.root === this.host.root() && asked.mode === this.host.mode()) return this.draft();
    this.host.setError(SETUP_MISMATCH);
    return Promise.resolve();
  }

  setupClosed(): void {
    this.request = null;
  }
}
