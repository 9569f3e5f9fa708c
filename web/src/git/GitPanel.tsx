// The sidebar's Git module: the branch, the commit box and the changed files in their groups, each
// with a check box that stages or unstages it.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import { confirmDialog } from "../app/confirm";
import { useBusy } from "../files/search/useBusy";
import { readItem } from "../records/storage";
import { gitStore } from "./git";
import {
  baseName,
  canCommit,
  commitButtonText,
  fieldHeight,
  folderOf,
  groupRows,
  LETTER,
  NO_OPTIONS,
  rowsOf,
  sortRows,
  type ChangeRow,
  type CommitMode,
  type CommitOptions,
  type Grouping,
} from "./gitRules";
import type { GitState } from "./gitStore";
import "./git.css";

export function useGitState(): GitState {
  const [state, setState] = useState(gitStore.current);
  useEffect(() => gitStore.subscribe(setState), []);
  return state;
}

const grouping = (): Grouping => {
  const value = readItem("git-changes-group");
  return value === "tracking" || value === "none" ? value : "staging";
};

function Banner({ text, onDismiss }: { text: string; onDismiss?: () => void }) {
  return (
    <div class="git-banner" role="alert">
      <span>{text}</span>
      {onDismiss && (
        <button type="button" aria-label="Dismiss" onClick={onDismiss}>
          ×
        </button>
      )}
    </div>
  );
}

function Row({ row }: { row: ChangeRow }) {
  const folder = folderOf(row.path);
  return (
    <li class="git-row" title={row.path}>
      <input
        type="checkbox"
        checked={row.staged}
        title={row.staged ? "Unstage" : "Stage"}
        aria-label={`${row.staged ? "Unstage" : "Stage"} ${row.path}`}
        onChange={() => void (row.staged ? gitStore.unstage([row.path]) : gitStore.stage([row.path]))}
      />
      <span class="git-row-name">{baseName(row.path)}</span>
      {folder && <span class="git-row-folder">{folder}</span>}
      <span class={`git-letter git-${row.kind}`}>{LETTER[row.kind]}</span>
    </li>
  );
}

function Changes({ state }: { state: GitState }) {
  const groups = useMemo(() => groupRows(sortRows(rowsOf(state.files), readItem("git-changes-sort") === "name"), grouping()), [state.files]);
  if (groups.length === 0) {
    return <p class="git-empty">{state.statusFailed ? "Changes unavailable while Git status fails." : "Working tree clean"}</p>;
  }
  return (
    <div class="git-changes">
      {groups.map((g) => (
        <section class="git-group" data-group={g.name} key={g.name}>
          <header class="git-group-header">
            <span>
              {g.name} ({g.rows.length})
            </span>
            {g.action && (
              <button type="button" onClick={() => void (g.action === "Stage all" ? gitStore.stage([]) : gitStore.unstage([]))}>
                {g.action}
              </button>
            )}
          </header>
          <ul>
            {g.rows.map((r) => (
              <Row row={r} key={`${r.staged ? "s" : "u"}:${r.path}`} />
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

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

async function confirmOptions(options: CommitOptions): Promise<boolean> {
  if (!options.amend && !options.skipHooks) return true;
  const text =
    (options.amend ? "Amend replaces the latest commit, including its message; avoid amending shared history. " : "") +
    (options.skipHooks ? "Skip Hooks bypasses pre-commit and commit-msg validation (--no-verify). " : "") +
    "Continue with the selected changes?";
  return confirmDialog("Confirm commit options", text, "Commit");
}

function CommitBox({ state }: { state: GitState }) {
  const [text, setText] = useState("");
  const [mode, setMode] = useState<CommitMode>("staged");
  const [options, setOptions] = useState<CommitOptions>(NO_OPTIONS);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [menu, setMenu] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);

  // A branch change starts the options afresh.
  useEffect(() => setOptions(NO_OPTIONS), [state.branch]);
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "0px";
    el.style.height = `${fieldHeight(el.scrollHeight)}px`;
  }, [text]);

  const context = { message: text, mode, options, files: state.files, logEmpty: state.log.length === 0, busy, loading: state.loading };
  const possible = canCommit(context);
  const commit = async () => {
    if (busy) return;
    if (!state.root) return setError("No folder open");
    if (!text.trim()) return setError("Empty message");
    if (!possible || !(await confirmOptions(options))) return;
    setBusy(true);
    setError(null);
    const failure = await gitStore.commit(text, mode, options);
    setBusy(false);
    if (failure) return setError(failure);
    setText("");
    setOptions(NO_OPTIONS);
  };
  const chosen = OPTIONS.filter(([key]) => options[key]).map(([, , shown]) => shown);

  return (
    <div class="git-commit">
      {error && <Banner text={error} onDismiss={() => setError(null)} />}
      <textarea
        ref={field}
        class="git-message"
        placeholder="Message"
        aria-label="Commit message"
        value={text}
        onInput={(e) => setText(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || e.shiftKey || e.isComposing) return;
          e.preventDefault();
          void commit();
        }}
      />
      <div class="git-commit-buttons">
        <button type="button" class="git-commit-main" disabled={!possible} onClick={() => void commit()}>
          {commitButtonText(mode, options.amend, busy)}
        </button>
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
    </div>
  );
}

export function GitPanel() {
  const state = useGitState();
  useEffect(() => gitStore.mount(), []);
  // The first load of a folder: nothing is known about it yet.
  const loadedRoot = useRef<string | null>(null);
  if (!state.loading) loadedRoot.current = state.root;
  const firstLoad = state.loading && loadedRoot.current !== state.root;
  const loader = useBusy(firstLoad);

  if (loader) return <p class="git-empty">Loading git status…</p>;
  if (firstLoad) return null;
  if (state.error === "no-repo") return <p class="git-empty">Open a folder that is a git repository to see changes here.</p>;
  if (state.error === "no-folder") return <p class="git-empty">No folder open — use the folder button above.</p>;
  return (
    <div class="git-panel">
      <header class="git-header">
        <span class="git-branch" title="Branch">
          {state.branch ?? "HEAD"}
        </span>
      </header>
      {state.error && <Banner text={state.error} />}
      <CommitBox state={state} />
      <Changes state={state} />
    </div>
  );
}
