// One commit: its header, message and changed files, and the selected file's historical diff.
// In inspector mode (inside the Git Graph) it shows no diff: a file click and "View Commit" open
// the commit's own tab instead.

import { useEffect, useMemo, useState } from "preact/hooks";

import { errorText, invoke, openUrl } from "../../native";
import { DiffView } from "../diff/DiffView";
import { Segmented } from "../diff/Segmented";
import { commitTabContent, openCommitTab, type CommitTabContent } from "../gitTabs";
import { GitBanner } from "../panelParts";
import { Avatar } from "./Avatar";
import { fileTooltip, fileTree, isGithubCommitUrl, lineTotals, type CommitDetails, type CommitFile } from "./commitRules";
import "./history.css";

const LAYOUTS = [
  ["tree", "File tree"],
  ["list", "File list"],
] as const;

const subjectOf = (message: string) => message.split("\n", 1)[0];

function Counts({ file }: { file: CommitFile }) {
  if (file.added === null) return <span class="git-file-counts">binary</span>;
  return (
    <span class="git-file-counts">
      <span class="git-diff-added">+{file.added}</span> <span class="git-diff-removed">−{file.removed ?? 0}</span>
    </span>
  );
}

function FileRow({ file, name, depth, selected, onPick }: { file: CommitFile; name: string; depth: number; selected: boolean; onPick: () => void }) {
  return (
    <button type="button" class="git-file" aria-selected={selected} title={fileTooltip(file)} style={{ paddingLeft: `${8 + depth * 14}px` }} onClick={onPick}>
      <span class={`git-file-status git-file-status-${file.status[0]}`}>{file.status[0]}</span>
      <span class="git-file-name">{name}</span>
      <Counts file={file} />
    </button>
  );
}

function Files({ files, layout, selected, onPick }: { files: readonly CommitFile[]; layout: "tree" | "list"; selected: string | null; onPick: (f: CommitFile) => void }) {
  const tree = useMemo(() => fileTree(files), [files]);
  if (layout === "list") {
    return (
      <div class="git-files" role="list">
        {files.map((f) => (
          <FileRow key={f.path} file={f} name={f.path} depth={0} selected={f.path === selected} onPick={() => onPick(f)} />
        ))}
      </div>
    );
  }
  return (
    <div class="git-files" role="tree">
      {tree.map((e) =>
        e.kind === "folder" ? (
          <div key={"d:" + e.path} class="git-folder" style={{ paddingLeft: `${8 + e.depth * 14}px` }}>
            {e.name}/
          </div>
        ) : (
          <FileRow key={e.file.path} file={e.file} name={e.name} depth={e.depth} selected={e.file.path === selected} onPick={() => onPick(e.file)} />
        ),
      )}
    </div>
  );
}

type Load<T> = { state: "loading" } | { state: "failed"; error: string } | { state: "done"; value: T };

function Failed({ error, retry, onRetry }: { error: string; retry: string; onRetry: () => void }) {
  return (
    <div class="git-view-note git-view-error">
      <span>{error}</span>
      <button type="button" onClick={onRetry}>
        {retry}
      </button>
    </div>
  );
}

function HistoricalDiff({ root, hash, file }: { root: string; hash: string; file: CommitFile }) {
  const [patch, setPatch] = useState<Load<string>>({ state: "loading" });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setPatch({ state: "loading" });
    invoke<string>("git_commit_diff", { root, hash, path: file.path, oldPath: file.oldPath }).then(
      (value) => live && setPatch({ state: "done", value }),
      (e) => live && setPatch({ state: "failed", error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [root, hash, file.path, file.oldPath, attempt]);
  if (patch.state === "loading") return <p class="git-view-note">Loading historical diff…</p>;
  if (patch.state === "failed") return <Failed error={patch.error} retry="Retry diff" onRetry={() => setAttempt((n) => n + 1)} />;
  if (!patch.value.trim()) return <p class="git-view-note">No textual diff (rename, mode change or empty file).</p>;
  return <DiffView text={patch.value} />;
}

export function CommitDetail({ root, hash, file, inspector }: CommitTabContent & { inspector?: boolean }) {
  const [details, setDetails] = useState<Load<CommitDetails>>({ state: "loading" });
  const [attempt, setAttempt] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [layout, setLayout] = useState<"tree" | "list">("tree");
  const [banner, setBanner] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setDetails({ state: "loading" });
    setBanner(null);
    invoke<CommitDetails>("git_commit_details", { root, hash }).then(
      (value) => {
        if (!live) return;
        setDetails({ state: "done", value });
        setSelected(value.files.some((f) => f.path === file) ? file! : (value.files[0]?.path ?? null));
      },
      (e) => live && setDetails({ state: "failed", error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [root, hash, file, attempt]);

  if (details.state === "loading") return <p class="git-view-note">Loading commit details…</p>;
  if (details.state === "failed") return <Failed error={details.error} retry="Retry" onRetry={() => setAttempt((n) => n + 1)} />;
  const d = details.value;
  const subject = subjectOf(d.message);
  const body = d.message.slice(subject.length).trim();
  const totals = lineTotals(d.files);
  const pickedFile = d.files.find((f) => f.path === selected) ?? null;
  const copyHash = () => {
    const copy = navigator.clipboard?.writeText(d.hash) ?? Promise.reject();
    copy.catch(() => setBanner("Could not copy the commit hash."));
  };
  const viewOnGithub = (address: string) => {
    openUrl(address).then(
      (opened) => opened || setBanner("Could not open the commit page."),
      (e) => setBanner(errorText(e)),
    );
  };
  const pick = (f: CommitFile) => (inspector ? openCommitTab(root, d.hash, subject, f.path) : setSelected(f.path));
  return (
    <div class={`git-commit-detail${inspector ? " git-commit-inspector" : ""}`} data-testid="git-commit-detail">
      <GitBanner text={banner} onDismiss={() => setBanner(null)} />
      <div class="git-commit-head">
        <Avatar email={d.email} author={d.author} />
        <div class="git-commit-who">
          <div>
            <strong>{d.author}</strong> <span class="git-muted">{d.email}</span>
          </div>
          <div class="git-muted">{new Date(d.date).toLocaleString()}</div>
        </div>
        {inspector && (
          <button type="button" class="git-commit-open" onClick={() => openCommitTab(root, d.hash, subject)}>
            View Commit
          </button>
        )}
      </div>
      <div class="git-commit-ids">
        <code class="git-commit-hash">{d.hash}</code>
        <button type="button" title="Copy commit hash" aria-label="Copy commit hash" onClick={copyHash}>
          Copy
        </button>
        {d.refs.map((r) => (
          <span key={r} class="git-ref">
            {r}
          </span>
        ))}
      </div>
      {d.parents.length > 0 && (
        <div class="git-commit-parents">
          Parents:
          {d.parents.map((p) => (
            <button key={p} type="button" class="git-commit-parent" onClick={() => openCommitTab(root, p, "Parent commit")}>
              {p.slice(0, 7)}
            </button>
          ))}
        </div>
      )}
      {isGithubCommitUrl(d.githubUrl) && (
        <button type="button" class="git-commit-github" onClick={() => viewOnGithub(d.githubUrl!)}>
          View on GitHub
        </button>
      )}
      <div class="git-commit-message">
        <div class="git-commit-title">{subject}</div>
        {body && <pre class="git-commit-body">{body}</pre>}
      </div>
      {d.files.length === 0 ? (
        <p class="git-view-note">This commit has no changed files relative to its first parent.</p>
      ) : (
        <>
          <div class="git-files-bar">
            <span>{d.files.length} changed files</span>
            <span class="git-diff-added">+{totals.added}</span>
            <span class="git-diff-removed">−{totals.removed}</span>
            <Segmented className="git-files-layout" options={LAYOUTS} value={layout} onChange={setLayout} />
          </div>
          <Files files={d.files} layout={layout} selected={inspector ? null : selected} onPick={pick} />
          {!inspector && pickedFile && <HistoricalDiff key={pickedFile.path} root={root} hash={d.hash} file={pickedFile} />}
        </>
      )}
    </div>
  );
}

export function CommitTab({ content }: { content: string | undefined }) {
  const ref = commitTabContent(content);
  if (!ref) return <p class="git-view-note">Invalid commit reference. Open the commit again from History.</p>;
  return <CommitDetail {...ref} />;
}
