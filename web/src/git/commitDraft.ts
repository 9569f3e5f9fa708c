// The commit box's message, mode and options per repository folder. They stay while the Git panel
// is hidden or another project is shown, and only a successful commit clears them; a branch change
// in the same folder starts the options afresh. Git's prepared message of an operation is offered
// once, in an empty box.

import { concludes, NO_OPTIONS, type CommitMode, type CommitOptions, type GitOperation } from "./gitRules";

export interface CommitDraft {
  message: string;
  mode: CommitMode;
  options: CommitOptions;
  // the branch the options were chosen on, once known
  branch: string | null;
  // the operation whose prepared message was offered
  offered: string | null;
}

const EMPTY: CommitDraft = { message: "", mode: "staged", options: NO_OPTIONS, branch: null, offered: null };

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

  // The operation git has open now: its prepared message fills an empty box the first time it is
  // seen, so a message the user cleared or wrote stays theirs. Answers whether the draft changed.
  offer(root: string | null, op: GitOperation | null): boolean {
    if (!concludes(op) || !op.message) return false;
    const key = `${op.kind} ${op.head}`;
    const draft = this.get(root);
    if (draft.offered === key) return false;
    this.change(root, draft.message.trim() ? { offered: key } : { offered: key, message: op.message });
    return true;
  }

  // The message is cleared and the options reset; the mode stays.
  committed(root: string | null): void {
    this.change(root, { message: "", options: NO_OPTIONS });
  }
}

export const commitDrafts = new CommitDrafts();
