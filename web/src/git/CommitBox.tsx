// The commit box: the message, the mode and options, the commit (or a push when there is nothing
// to commit but the branch is ahead) and the AI-drafted message.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import { confirmDialog } from "../shared/confirm";
import { errorText } from "../native";
import { gitStore } from "./git";
import { commitDrafts, type CommitDraft } from "./commitDraft";
import {
  canCommit,
  commitButtonText,
  CONFLICT_TIP,
  fieldHeight,
  hasConflict,
  modeHasChanges,
  operationLine,
  pushOffer,
  type CommitMode,
  type CommitOptions,
} from "./gitRules";
import { modelConnectionSetup } from "./modelConnectionSetup";
import { GitBanner, type Panel } from "./panelParts";
import { SummaryDraft } from "./summaryDraft";

const MODES: [CommitMode, string][] = [
  ["staged", "Commit Staged"],
  ["tracked", "Commit Tracked"],
  ["all", "Commit All"],
];
const OPTIONS: [keyof CommitOptions, string, string][] = [
  ["amend", "Amend", "Amend HEAD"],
  ["signoff", "Signoff", "Signoff"],
  ["skipHooks", "Skip Hooks", "Skip Hooks"],
];

const SUMMARY_TIP =
  "AI summary: drafts a message with the selected CLI integration or configured API endpoint (Settings › AI providers). Sends the selected changes; uses that provider's quota or billing. Nothing is committed automatically.";
const REPLACE_TEXT =
  "Generate an AI summary of the selected changes and replace this draft? Changes are sent to the selected CLI integration or configured API endpoint (Settings › AI providers); its quota or billing is used and nothing is committed automatically.";
async function confirmOptions(options: CommitOptions): Promise<boolean> {
  if (!options.amend && !options.skipHooks) return true;
  const text =
    (options.amend ? "Amend replaces the latest commit, including its message; avoid amending shared history. " : "") +
    (options.skipHooks ? "Skip Hooks bypasses pre-commit and commit-msg validation (--no-verify). " : "") +
    "Continue with the selected changes?";
  return confirmDialog("Confirm commit options", text, "Commit");
}

export function CommitBox({ panel }: { panel: Panel }) {
  const { state } = panel;
  // The draft is the folder's, kept outside the box so that it outlives the panel.
  const [, redraw] = useState(0);
  const { message: text, mode, options } = commitDrafts.get(state.root);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [menu, setMenu] = useState(false);
  const [picker, setPicker] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const now = useRef({ root: state.root, mode });
  now.current = { root: state.root, mode };
  // Always the folder shown now, also from the AI summary's host made at the first render.
  const edit = (change: Partial<CommitDraft>) => {
    commitDrafts.change(now.current.root, change);
    redraw((n) => n + 1);
  };
  const setText = (message: string) => edit({ message });
  const setMode = (next: CommitMode) => edit({ mode: next });
  const setOptions = (next: CommitOptions) => edit({ options: next });
  const summary = useMemo(
    () =>
      new SummaryDraft({
        call: (cmd, args) => gitStore.call(cmd, args),
        describe: errorText,
        root: () => now.current.root,
        mode: () => now.current.mode,
        setText,
        setError,
        setBusy,
        openPicker: () => setPicker(true),
      }),
    [],
  );
  useEffect(() => () => summary.dispose(), []);

  // A draft asked for in another folder or on another branch does not land here; a branch change
  // in the same folder starts the options afresh.
  useEffect(() => {
    summary.changed();
    commitDrafts.onBranch(state.root, state.branch);
    redraw((n) => n + 1);
  }, [state.root, state.branch]);
  const { operation } = state;
  useEffect(() => {
    if (commitDrafts.offer(state.root, operation)) redraw((n) => n + 1);
  }, [state.root, operation?.kind, operation?.head, operation?.message]);
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "0px";
    el.style.height = `${fieldHeight(el.scrollHeight)}px`;
  }, [text]);

  const context = { message: text, mode, options, files: state.files, operation, logEmpty: state.log.length === 0, busy, loading: state.loading };
  const possible = canCommit(context);
  const push = pushOffer(mode, state.files, options.amend, panel.sync?.status ?? null, operation);
  const opened = operationLine(operation);
  const commit = async () => {
    if (busy) return;
    if (!state.root) return setError("No folder open");
    if (!text.trim()) return setError("Empty message");
    if (!possible || !(await confirmOptions(options))) return;
    const root = state.root;
    setBusy(true);
    setError(null);
    const failure = await gitStore.commit(text, mode, options);
    setBusy(false);
    if (failure) return setError(failure);
    commitDrafts.committed(root);
    redraw((n) => n + 1);
  };

  const summarize = async () => {
    if (text.trim() && !(await confirmDialog("Replace commit message?", REPLACE_TEXT, "Summarize"))) return;
    await summary.draft();
  };
  const chosen = OPTIONS.filter(([key]) => options[key]).map(([, , shown]) => shown);

  return (
    <div class="git-commit">
      <GitBanner text={error} onDismiss={() => setError(null)} />
      {opened && <div class="git-operation">{opened}</div>}
      <div class="git-message-row">
        <textarea
          ref={field}
          class="git-message"
          placeholder="Message"
          aria-label="Commit message"
          value={text}
          onInput={(e) => {
            summary.changed();
            setText(e.currentTarget.value);
          }}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.shiftKey || e.isComposing) return;
            e.preventDefault();
            void commit();
          }}
        />
        <button type="button" class="git-summary" title={SUMMARY_TIP} aria-label="AI summary" disabled={busy || !modeHasChanges(mode, state.files)} onClick={() => void summarize()}>
          ✦
        </button>
      </div>
      <div class="git-commit-buttons">
        {push ? (
          <button type="button" class="git-commit-main" disabled={panel.running !== null || state.loading} onClick={() => panel.runSync(push)}>
            {push.label}
          </button>
        ) : (
          <button type="button" class="git-commit-main" disabled={!possible} title={hasConflict(state.files) ? CONFLICT_TIP : undefined} onClick={() => void commit()}>
            {commitButtonText(mode, options.amend, busy)}
          </button>
        )}
        <button type="button" class="git-commit-more" aria-label="Commit options" aria-expanded={menu} disabled={!text.trim()} onClick={() => setMenu(!menu)}>
          ▾
        </button>
      </div>
      {menu && (
        <div class="git-commit-menu" role="menu" onClick={() => setMenu(false)}>
          <div class="git-menu-label">Include</div>
          {MODES.map(([m, label]) => (
            <button type="button" role="menuitemradio" aria-checked={mode === m} onClick={() => setMode(m)}>
              {label}
            </button>
          ))}
          <hr />
          {OPTIONS.map(([key, label]) => (
            <button type="button" role="menuitemcheckbox" aria-checked={options[key]} onClick={() => setOptions({ ...options, [key]: !options[key] })}>
              {label}
            </button>
          ))}
        </div>
      )}
      {chosen.length > 0 && <div class="git-commit-chosen">{chosen.join(" · ")}</div>}
      {picker && (
        <ConnectionPicker
          onFinish={() => {
            setPicker(false);
            void summary.setupFinished();
          }}
          onClose={() => {
            summary.setupClosed();
            setPicker(false);
          }}
        />
      )}
    </div>
  );
}

// Hosts the AI provider set-up that the settings area registers; without one the dialog offers
// only Close.
function ConnectionPicker({ onFinish, onClose }: { onFinish(): void; onClose(): void }) {
  const Setup = modelConnectionSetup();
  return (
    <div class="modal-backdrop" role="presentation" onKeyDown={(ev) => ev.key === "Escape" && onClose()}>
      <div class="modal git-picker" role="dialog" aria-modal="true" aria-labelledby="git-picker-title">
        <h2 id="git-picker-title">Choose your model connection</h2>
        <p class="modal-text">Use a compatible API or an optional existing CLI integration for this draft.</p>
        {Setup && <Setup finishLabel="Continue to AI summary" onFinish={onFinish} />}
        <div class="modal-actions">
          <button type="button" autoFocus onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
