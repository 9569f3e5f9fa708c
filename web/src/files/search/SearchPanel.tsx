// The Files view's search mode: the query and its options, the summary line and the virtual list
// of results grouped by file. Opening a match reads the file as text and asks the workspace to
// open it at the match's line.

import { memo } from "preact/compat";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import { extensionOf, fileName, type EditorOpenFile } from "../drops";
import { readTextFile, type DiskText } from "../textFile";
import { FileIcon, useIconStyle } from "../icons/FileIcon";
import type { IconStyle } from "../icons/iconMap";
import { searchStore } from "./search";
import { matchParts, relativeTo, summaryLine, type SearchMatch, type SearchOptions } from "./searchRules";
import type { SearchState } from "./searchStore";
import { useBusy } from "./useBusy";
import { ResultRows, visibleRange, type ResultLayout, type Row } from "./virtualList";
import "./search.css";

export interface OpenMatchRequest extends EditorOpenFile {
  line: number;
  highlightText: string;
}

function useSearchState(): SearchState {
  const [state, setState] = useState(searchStore.current);
  useEffect(() => searchStore.subscribe(setState), []);
  return state;
}

export async function openMatch(match: SearchMatch, query: string): Promise<void> {
  const name = fileName(match.path);
  let read: DiskText;
  try {
    read = await readTextFile(match.path);
  } catch (error) {
    searchStore.showError(`Could not open ${name}: ${String(error)}`);
    return;
  }
  const detail: OpenMatchRequest = {
    title: name,
    path: relativeTo(searchStore.searchRoot, match.path),
    fullPath: match.path,
    ...read,
    extension: extensionOf(name),
    line: match.line,
    highlightText: query,
  };
  window.dispatchEvent(new CustomEvent("editor-open-file", { detail }));
}

function Toggle(p: { label: string; title: string; on: boolean; flip(): void }) {
  return (
    <button type="button" class="search-toggle" title={p.title} aria-label={p.title} aria-pressed={p.on} onClick={p.flip}>
      {p.label}
    </button>
  );
}

interface RowProps {
  row: Row;
  top: number;
  // a file row's match count, which grows while its row stays the same
  count: number;
  // a file row's pulse while its run is busy
  busy: boolean;
  icons: IconStyle;
}

// Drawn again only when its props change: a scroll step or a flush then touches the rows that came
// into view, not every row of the window; typing in the query field touches none (a click reads the
// query then).
const RowView = memo(function RowView({ row, top, count, busy, icons }: RowProps) {
  if (row.kind === "file") {
    const { group, expanded } = row;
    return (
      <div
        class="search-row search-file"
        style={{ top: `${top}px` }}
        role="treeitem"
        aria-expanded={expanded}
        title={relativeTo(searchStore.searchRoot, group.path)}
        onClick={() => searchStore.toggleFile(group.path)}
      >
        <span class="search-chevron">{expanded ? "▾" : "▸"}</span>
        <FileIcon name={fileName(group.path)} folder={false} style={icons} />
        <span class="search-file-name">{fileName(group.path)}</span>
        <span class="search-count">{count}</span>
        {busy && <span class="search-pulse" aria-hidden="true" />}
      </div>
    );
  }
  const [before, hit, after] = matchParts(row.match);
  return (
    <div class="search-row search-match" style={{ top: `${top}px` }} role="treeitem" onClick={() => void openMatch(row.match, searchStore.current.query)}>
      <span class="search-line">{row.match.line}</span>
      <span class="search-text">
        {before}
        <mark>{hit}</mark>
        {after}
      </span>
    </div>
  );
});

// Laid out but never painted: the rows' fonts are found when the panel opens rather than in the
// frame that draws a search's first results, a long pause otherwise.
const FontSample = memo(function FontSample() {
  return (
    <div class="search-font-sample" aria-hidden="true">
      <div class="search-font-file">
        <span class="search-chevron">▾</span>
        <span class="search-file-name">sample.txt</span>
        <span class="search-count">12</span>
      </div>
      <div>
        <span class="search-line">34</span>
        <span class="search-text">
          sample <mark>56</mark>
        </span>
      </div>
    </div>
  );
});

function ResultList({ state, layout, busy }: { state: SearchState; layout: ResultLayout; busy: boolean }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(0);
  const icons = useIconStyle();
  const { rows, tops } = layout;
  useLayoutEffect(() => {
    const el = scroller.current!;
    const measure = () => setHeight(el.clientHeight);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const [start, end] = visibleRange(tops, scrollTop, height);
  const shown = [];
  for (let i = start; i < end; i++) {
    const row = rows[i];
    const file = row.kind === "file";
    // Match rows take neither, so the end of a run leaves them alone.
    const count = file ? row.group.matches.length : 0;
    shown.push(<RowView key={i} row={row} top={tops[i]} count={count} busy={file && busy} icons={icons} />);
  }
  return (
    <div
      class="search-results"
      ref={scroller}
      role="tree"
      aria-label="Search results"
      aria-busy={state.loading}
      onScroll={(e) => setScrollTop((e.currentTarget as HTMLElement).scrollTop)}>
      <div class="search-results-body" style={{ height: `${tops[rows.length]}px` }}>
        <FontSample />
        {shown}
      </div>
    </div>
  );
}

function Summary({ state, files, busy }: { state: SearchState; files: number; busy: boolean }) {
  const line = summaryLine(state.results.length, files, busy, state.finished);
  return line ? <div class="search-summary">{line}</div> : null;
}

interface FieldsProps extends SearchOptions {
  error: string | null;
  onLeave(): void;
}

// The query, its toggles and the path patterns; apart from the results, so that the flushes of a
// running search leave them alone.
const SearchFields = memo(function SearchFields({ onLeave, error, ...options }: FieldsProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    searchStore.open();
    field.current?.focus();
  }, []);
  const text = (key: "query" | "includePattern" | "excludePattern") => (e: Event) =>
    searchStore.change({ [key]: (e.currentTarget as HTMLInputElement).value });
  return (
    <div class="search-fields">
      <div class="search-query">
        <input
          ref={field}
          type="text"
          placeholder="Search in files…"
          aria-label="Search in files"
          value={options.query}
          onInput={text("query")}
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            e.preventDefault();
            e.stopPropagation();
            searchStore.close();
            onLeave();
          }}
        />
        {options.query && (
          <button
            type="button"
            class="search-clear"
            title="Clear search"
            aria-label="Clear search"
            onClick={() => {
              searchStore.change({ query: "" });
              field.current?.focus();
            }}
          >
            ×
          </button>
        )}
        <Toggle label="Aa" title="Match case" on={options.caseSensitive} flip={() => searchStore.change({ caseSensitive: !options.caseSensitive })} />
        <Toggle label="ab" title="Whole word" on={options.wholeWord} flip={() => searchStore.change({ wholeWord: !options.wholeWord })} />
        <Toggle label=".*" title="Regular expression" on={options.useRegex} flip={() => searchStore.change({ useRegex: !options.useRegex })} />
      </div>
      <label class="search-pattern">
        <span>in</span>
        <input type="text" placeholder="include… (*.ts, src)" value={options.includePattern} onInput={text("includePattern")} />
      </label>
      <label class="search-pattern">
        <span>ex</span>
        <input type="text" placeholder="exclude… (*.min.js)" value={options.excludePattern} onInput={text("excludePattern")} />
      </label>
      {error && (
        <div class="search-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
});

// `onLeave` ends the view's search mode (Escape in the query field).
export function SearchPanel({ onLeave }: { onLeave(): void }) {
  const state = useSearchState();
  const busy = useBusy(state.loading);
  const rowsOf = useRef<ResultRows | null>(null);
  rowsOf.current ??= new ResultRows();
  const layout = useMemo(() => rowsOf.current!.update(state.results, state.expandedFiles), [state.results, state.expandedFiles]);
  const { query, includePattern, excludePattern, caseSensitive, wholeWord, useRegex, error } = state;
  return (
    <div class="search-panel" data-testid="search-panel">
      <SearchFields
        onLeave={onLeave}
        error={error}
        query={query}
        includePattern={includePattern}
        excludePattern={excludePattern}
        caseSensitive={caseSensitive}
        wholeWord={wholeWord}
        useRegex={useRegex}
      />
      <Summary state={state} files={layout.groups.length} busy={busy} />
      <ResultList state={state} layout={layout} busy={busy} />
    </div>
  );
}
