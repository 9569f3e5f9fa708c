// The Git Graph tab: the history in lanes, a page of commits at a time, with search and an
// inspector for the selected commit. Only the rows on screen are drawn, so long histories scroll
// as smoothly as short ones.

import { useEffect, useLayoutEffect, useMemo, useState } from "preact/hooks";

import { invoke } from "../../native";
import { graphTabContent, openCommitTab } from "../gitTabs";
import type { GitCommit } from "../gitStore";
import { commitAge } from "../historyRow";
import { Avatar } from "../history/Avatar";
import { CommitDetail } from "../history/CommitDetail";
import { EMPTY_GRAPH, GRAPH_PAGE, GraphPages, type GraphView } from "./graphPages";
import { graphWidth, laneColour, laneX, NODE_Y, ROW_PX, type LaneRow } from "./lanes";
import { isHead, matchesQuery, refChip, shownRefs, stepMatch } from "./rowRules";
import "./graph.css";

// Rows drawn above and below the visible ones.
const OVERSCAN_ROWS = 10;
// From this width the inspector sits beside the list, below it otherwise.
const SIDE_INSPECTOR_PX = 860;
const GRAPH_TITLE_PX = 50;

function Lanes({ row, width, head }: { row: LaneRow; width: number; head: boolean }) {
  const x = laneX(row.lane);
  const colour = laneColour(row.lane);
  const lines = [];
  for (const k of row.occupied) {
    if (k === row.lane || row.merges.includes(k)) continue;
    lines.push(<line key={"t" + k} x1={laneX(k)} y1={0} x2={laneX(k)} y2={ROW_PX} stroke={laneColour(k)} />);
  }
  if (row.up) lines.push(<line key="up" x1={x} y1={0} x2={x} y2={NODE_Y} stroke={colour} />);
  if (row.down) lines.push(<line key="down" x1={x} y1={NODE_Y} x2={x} y2={ROW_PX} stroke={colour} />);
  for (const m of row.merges) {
    const from = laneX(m);
    lines.push(<path key={"m" + m} d={`M${from} 0C${from} ${NODE_Y * 0.7} ${x} ${NODE_Y * 0.3} ${x} ${NODE_Y}`} stroke={laneColour(m)} />);
  }
  for (const f of row.forks) {
    const to = laneX(f);
    lines.push(<path key={"f" + f} d={`M${x} ${NODE_Y}C${x} ${NODE_Y + 12} ${to} ${ROW_PX - 12} ${to} ${ROW_PX}`} stroke={laneColour(f)} />);
  }
  return (
    <svg class="git-graph-lanes" width={width} height={ROW_PX} aria-hidden="true">
      <g fill="none" stroke-width={2} stroke-opacity={0.6}>
        {lines}
      </g>
      {head && <circle cx={x} cy={NODE_Y} r={8} fill="none" stroke={colour} stroke-width={2} />}
      <circle cx={x} cy={NODE_Y} r={4.5} fill={colour} />
    </svg>
  );
}

function Refs({ refs, colour }: { refs: readonly string[]; colour: string }) {
  const shown = shownRefs(refs);
  if (shown.length === 0) return null;
  const chip = refChip(shown[0]);
  return (
    <>
      <span class={`git-graph-ref${chip.neutral ? " git-graph-ref-neutral" : ""}`} style={chip.neutral ? undefined : { background: colour }} title={shown.join(", ")}>
        {chip.text}
      </span>
      {shown.length > 1 && <span class="git-graph-more-refs">+{shown.length - 1}</span>}
    </>
  );
}

// An element's size, followed as it changes; the callback ref also catches an element that mounts
// later than its component.
function useSize(): [(el: HTMLDivElement | null) => void, HTMLDivElement | null, { width: number; height: number }] {
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    if (!el) return;
    const observer = new ResizeObserver(() => setSize({ width: el.clientWidth, height: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, [el]);
  return [setEl, el, size];
}

function GitGraph({ root }: { root: string }) {
  const [view, setView] = useState<GraphView>(EMPTY_GRAPH);
  const [selected, setSelected] = useState(0);
  const [query, setQuery] = useState("");
  const [scrollTop, setScrollTop] = useState(0);
  const [boxRef, , box] = useSize();
  const [listRef, listEl, list] = useSize();
  const pages = useMemo(
    () => new GraphPages((skip) => invoke<GitCommit[]>("git_log", { root, max: GRAPH_PAGE, skip }), setView),
    [root],
  );
  const reload = () => {
    setSelected(0);
    void pages.reload();
  };
  useEffect(reload, [pages]);

  const { commits, rows } = view;
  const matches = useMemo(() => (query ? commits.flatMap((c, i) => (matchesQuery(c, query) ? [i] : [])) : []), [commits, query]);
  const matching = useMemo(() => new Set(matches), [matches]);
  const width = graphWidth(view.most);
  // the column keeps room for its title when the graph is a single lane
  const columns = { gridTemplateColumns: `${Math.max(width, GRAPH_TITLE_PX)}px minmax(0, 1fr) 56px 150px 64px` };

  const reveal = (i: number) => {
    const el = listEl;
    if (!el || i < 0) return;
    const top = i * ROW_PX;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_PX > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_PX - el.clientHeight;
  };
  const step = (back: boolean) => {
    const next = stepMatch(matches, selected, back);
    if (next < 0) return;
    setSelected(next);
    reveal(next);
  };

  const first = Math.max(0, Math.floor(scrollTop / ROW_PX) - OVERSCAN_ROWS);
  const last = Math.min(commits.length, Math.ceil((scrollTop + list.height) / ROW_PX) + OVERSCAN_ROWS);
  const now = Date.now() / 1000;
  const chosen = commits[selected];

  let note: string | null = null;
  if (commits.length === 0) {
    if (view.loading) note = "Loading graph…";
    else if (view.failed) note = "Could not load history. Use Refresh graph to retry.";
    else note = "No commits yet";
  }

  return (
    <div ref={boxRef} class={`git-graph${box.width >= SIDE_INSPECTOR_PX ? " git-graph-side" : ""}`} data-testid="git-graph-view">
      <div class="git-graph-main">
        <div class="git-graph-toolbar">
          <button type="button" title="Refresh graph" aria-label="Refresh graph" onClick={reload}>
            ⟳
          </button>
          <input
            class="git-graph-search"
            type="search"
            placeholder="Search commits…"
            value={query}
            onInput={(e) => setQuery(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              step(e.shiftKey);
            }}
          />
          <span class="git-graph-count">{query ? `${matches.length} matches` : `${commits.length} commits`}</span>
          <button type="button" title="Previous matching commit" aria-label="Previous matching commit" disabled={matches.length === 0} onClick={() => step(true)}>
            ↑
          </button>
          <button type="button" title="Next matching commit" aria-label="Next matching commit" disabled={matches.length === 0} onClick={() => step(false)}>
            ↓
          </button>
        </div>
        <div class="git-graph-row git-graph-columns" style={columns}>
          <span>Graph</span>
          <span>Description</span>
          <span>Date</span>
          <span>Author</span>
          <span>Commit</span>
        </div>
        {note ? (
          <p class="git-view-note">{note}</p>
        ) : (
          <div ref={listRef} class="git-graph-list" onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
            <div class="git-graph-rows" style={{ height: `${commits.length * ROW_PX}px` }}>
              {commits.slice(first, last).map((c, n) => {
                const i = first + n;
                const row = rows[i];
                const dim = query !== "" && !matching.has(i);
                return (
                  <div
                    key={c.hash}
                    class={`git-graph-row${i === selected ? " git-graph-selected" : ""}${dim ? " git-graph-dim" : ""}`}
                    style={{ ...columns, top: `${i * ROW_PX}px` }}
                    data-hash={c.hash}
                    onClick={() => setSelected(i)}
                    onDblClick={() => openCommitTab(root, c.hash, c.subject)}
                  >
                    <Lanes row={row} width={width} head={isHead(c.refs)} />
                    <span class="git-graph-desc">
                      <Refs refs={c.refs} colour={laneColour(row.lane)} />
                      <span class="git-graph-subject">{c.subject}</span>
                    </span>
                    <span class="git-graph-date" title={c.time}>
                      {commitAge(c, now)}
                    </span>
                    <span class="git-graph-author" title={c.email}>
                      <Avatar email={c.email} author={c.author} />
                      <span>{c.author}</span>
                    </span>
                    <code class="git-graph-hash">{c.hash.slice(0, 7)}</code>
                  </div>
                );
              })}
            </div>
            {view.loading === "older" ? (
              <p class="git-view-note">Loading…</p>
            ) : view.failed ? (
              <p class="git-view-note">Could not load history. Use Refresh graph to retry.</p>
            ) : (
              view.more && (
                <button type="button" class="git-graph-older" onClick={() => void pages.loadOlder()}>
                  Load older commits
                </button>
              )
            )}
          </div>
        )}
      </div>
      {chosen && (
        <div class="git-graph-inspector">
          <CommitDetail key={chosen.hash} root={root} hash={chosen.hash} inspector />
        </div>
      )}
    </div>
  );
}

export function GitGraphTab({ content }: { content: string | undefined }) {
  const ref = graphTabContent(content);
  if (!ref) return <p class="git-view-note">Invalid Git Graph reference. Reopen it from Git.</p>;
  return <GitGraph root={ref.root} />;
}
