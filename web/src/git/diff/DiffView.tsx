// A diff: side by side (Before / After) or unified, hunks collapsible by their header, with the
// count of the unchanged lines between them. Text without a hunk is shown as it is.

import { Fragment } from "preact";
import { useMemo, useState } from "preact/hooks";

import { Avatar } from "../history/Avatar";
import { Segmented } from "./Segmented";
import { useCurrentDiff } from "./useCurrentDiff";
import { pairSides, parseDiff, unchangedBetween, type DiffLine, type Hunk } from "./parse";
import "./diff.css";

type Mode = "split" | "unified";

const MODES = [
  ["split", "Side by side"],
  ["unified", "Unified"],
] as const;

const SIGN = { add: "+", del: "-", ctx: " " } as const;

function LineText({ line }: { line: DiffLine }) {
  if (!line.mark) return <span class="git-diff-text">{line.text}</span>;
  const [start, end] = line.mark;
  return (
    <span class="git-diff-text">
      {line.text.slice(0, start)}
      <mark class="git-diff-word">{line.text.slice(start, end)}</mark>
      {line.text.slice(end)}
    </span>
  );
}

function UnifiedLines({ hunk }: { hunk: Hunk }) {
  return (
    <>
      {hunk.lines.map((line, i) => (
        <div key={i} class={`git-diff-line git-diff-${line.kind}`}>
          <span class="git-diff-no">{line.oldNo ?? ""}</span>
          <span class="git-diff-no">{line.newNo ?? ""}</span>
          <span class="git-diff-sign">{SIGN[line.kind]}</span>
          <LineText line={line} />
        </div>
      ))}
    </>
  );
}

function Side({ line, side }: { line: DiffLine | null; side: "before" | "after" }) {
  if (!line) return <div class="git-diff-cell git-diff-blank" />;
  return (
    <div class={`git-diff-cell git-diff-${line.kind}`}>
      <span class="git-diff-no">{side === "before" ? line.oldNo : line.newNo}</span>
      <LineText line={line} />
    </div>
  );
}

function SplitLines({ hunk }: { hunk: Hunk }) {
  const pairs = useMemo(() => pairSides(hunk.lines), [hunk]);
  return (
    <>
      {pairs.map((pair, i) => (
        <div key={i} class="git-diff-pair">
          <Side line={pair.before} side="before" />
          <Side line={pair.after} side="after" />
        </div>
      ))}
    </>
  );
}

export function DiffView({ text }: { text: string }) {
  const diff = useMemo(() => parseDiff(text), [text]);
  const [mode, setMode] = useState<Mode>("split");
  const [collapsed, setCollapsed] = useState<ReadonlySet<number>>(new Set());
  const toggle = (i: number) => {
    const next = new Set(collapsed);
    if (!next.delete(i)) next.add(i);
    setCollapsed(next);
  };
  const { header } = diff;
  return (
    <div class="git-diff" data-testid="diff-view">
      {header && (
        <div class="git-diff-header">
          <Avatar email={header.email ?? ""} author={header.author} />
          <div class="git-diff-header-text">
            <div class="git-diff-subject">{header.subject}</div>
            <div class="git-diff-meta">
              {header.author} · <code>{header.hash}</code> · {header.age}
            </div>
          </div>
        </div>
      )}
      {diff.hunks.length === 0 ? (
        <pre class="git-diff-raw">{diff.rest.trim() ? diff.rest : "(no diff)"}</pre>
      ) : (
        <>
          <div class="git-diff-toolbar">
            <Segmented options={MODES} value={mode} onChange={setMode} />
            <span class="git-diff-added">+{diff.added}</span>
            <span class="git-diff-removed">−{diff.removed}</span>
          </div>
          <div class={`git-diff-body git-diff-${mode}`}>
            {mode === "split" && (
              <div class="git-diff-pair git-diff-columns">
                <div class="git-diff-cell">Before</div>
                <div class="git-diff-cell">After</div>
              </div>
            )}
            {diff.hunks.map((hunk, i) => {
              const gap = i > 0 ? unchangedBetween(diff.hunks[i - 1], hunk) : 0;
              return (
                <Fragment key={i}>
                  {gap > 0 && <div class="git-diff-gap">{gap} unchanged lines</div>}
                  <button type="button" class="git-diff-hunk" aria-expanded={!collapsed.has(i)} onClick={() => toggle(i)}>
                    {hunk.header}
                  </button>
                  {!collapsed.has(i) && (mode === "split" ? <SplitLines hunk={hunk} /> : <UnifiedLines hunk={hunk} />)}
                </Fragment>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}

// A working-tree diff tab: what its file's diff is now.
export function DiffTab({ content, path }: { content: string | undefined; path?: string }) {
  const text = useCurrentDiff(path, content);
  return <DiffView text={text ?? ""} />;
}
