// The commit box's message, mode and options per repository folder. They stay while the Git panel
// is hidden or another project is shown, and only a successful commit clears them; a branch change
// in the same folder starts the options afresh.

import { NO_OPTIONS, type CommitMode, type CommitOptions } from "./gitRules";

export interface CommitDraft {
  message: string;
  mode: CommitMode;
  options: CommitOptions;
  // the branch the options were chosen on, once known
  branch: string | null;
}

const EMPTY: CommitDraft = { message: "", mode: "staged", options: NO_OPTIONS, branch: null };

export class CommitDrafts {
  private readonly drafts = new Map<string, CommitDraft>();

  get(root: string | null): CommitDraft {
    return this.drafts.get(root ?? "") ?? EMPTY;
  }

  change(root: string | null, change: Partial<CommitDraft>): void {
    this.drafts.set(root ?? "", { ...this.get(root), ...change });
  }

  // The folder's branch as the git state reads it now (null while it loads).
  onBranch(root: string | null, branch: string | null): void {
    const draft = this.get(root);
    if (branch === null || branch === draft.branch) return;
    this.change(root, draft.branch === null ? { branch } : { branch, options: NO_OPTIONS });
  }

  // The message is cleared and the options reset; the mode stays.
  committed(root: string | null): void {
    this.change(root, { message: "", options: NO_OPTIONS });
  }
}

export const commitDrafts = new CommitDrafts();
