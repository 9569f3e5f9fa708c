// A terminal's test view: the run's header, and the App (browser pages, walkthrough, run report),
// Results, Output and Browser (preview) views. Texts that come from tests are shown as text only.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import { focusWindow, invoke } from "../native";
import type { WorkspaceStore } from "../workspace/store";
import type { Tab } from "../records/workspace";
import { frameSource, type BrowserAction, type PageStream } from "./browserEvents";
import { BrowserPreview } from "./BrowserPreview";
import { pendingView } from "./observation";
import { resultKeys, type TestResult, type TestRun } from "./runs";
import { runChange, setSidebarVisible, sidebarVisible, viewStateChanges, viewStates, type TestViewKind, type ViewState } from "./stores";
import { chipText, executionText, executionTitle, noResultsText, progressText, runErrors, seconds, summaryText } from "./summary";
import { useActions, usePages, useRun, useShortWindow, useTick } from "./useTests";
import "./tests.css";

const STALE_MS = 5000;
const FOLLOW_SLACK_PX = 40;
const WALK_SLACK_PX = 32;
const ROWS_PER_FRAME = 100;
const BROWSER_LABEL: Record<string, string> = { chromium: "Chromium", firefox: "Firefox", webkit: "WebKit" };

function initialState(run: TestRun | undefined, pages: PageStream[], sessionId: string): ViewState {
  const asked = pendingView.get(sessionId);
  pendingView.delete(sessionId);
  return {
    runId: run?.id ?? null,
    view: asked ?? (!run ? "preview" : pages.length ? "app" : "results"),
    selectedPage: null,
    filter: "all",
    query: "",
    follow: true,
    scrollTop: 0,
    frozen: null,
    pauseError: null,
    heldAt: 0,
  };
}

// The view state of the session, kept in page memory across re-mounts.
function useViewState(sessionId: string, run: TestRun | undefined, pages: PageStream[]): [ViewState, (change: Partial<ViewState>) => void] {
  const [, redraw] = useState(0);
  useEffect(() => {
    const on = () => redraw((n) => n + 1);
    viewStateChanges.addEventListener(sessionId, on);
    return () => viewStateChanges.removeEventListener(sessionId, on);
  }, [sessionId]);
  let state = viewStates.get(sessionId);
  if (!state) {
    state = initialState(run, pages, sessionId);
    viewStates.set(sessionId, state);
  }
  const update = (change: Partial<ViewState>) => {
    const current = viewStates.get(sessionId);
    if (!current) return;
    Object.assign(current, change);
    redraw((n) => n + 1);
  };
  return [state, update];
}

export const pageLabel = (page: PageStream, index: number) =>
  [BROWSER_LABEL[page.browserName ?? ""] ?? "Browser", page.projectName, page.title || `Page ${index + 1}`].filter(Boolean).join(" · ");

// The selected page, else the newest with a frame, else the newest.
function shownPage(pages: PageStream[], selected: string | null): PageStream | undefined {
  return pages.find((p) => p.pageId === selected) ?? [...pages].reverse().find((p) => p.type === "frame") ?? pages[pages.length - 1];
}

function Header({ run, tab, store, now }: { run: TestRun | undefined; tab: Tab; store: WorkspaceStore; now: number }) {
  const back = () => {
    const terminal = store.current.tabs.find((t) => t.id === tab.testSourceTabId);
    if (!terminal) return;
    if (terminal.detached && terminal.detachedWindowLabel) void focusWindow(terminal.detachedWindowLabel).catch(() => undefined);
    else store.setActiveTab(terminal.id);
  };
  return (
    <header class="test-header">
      <strong class="test-runner">{run?.runner ?? "Test browser"}</strong>
      <span class={`test-chip test-chip-${run?.status ?? "waiting"}`}>{chipText(run)}</span>
      {run && <span class="test-duration">{seconds((run.endedAt ?? now) - run.startedAt)}s</span>}
      {run && (
        <span class="test-counts">
          {([
            [run.passed, "passed"],
            [run.failed, "failed"],
            [run.skipped, "skipped"],
          ] as const).map(([n, word]) => (
            // a zero count is neutral: only what happened takes its colour
            <span class={n > 0 ? `test-${word}` : "test-count-zero"}>{`${n} ${word}`}</span>
          ))}
        </span>
      )}
      {run && <span class="test-progress">{progressText(run)}</span>}
      <span class="test-header-gap" />
      <button type="button" onClick={back}>
        Return to terminal
      </button>
    </header>
  );
}

function Switch({ view, run, hasPages, onView }: { view: TestViewKind; run: TestRun | undefined; hasPages: boolean; onView: (v: TestViewKind) => void }) {
  const showApp = hasPages || !run || run.runner === "Playwright";
  const items: Array<[TestViewKind, string, boolean]> = [
    ...(showApp ? [["app", "App", false] as [TestViewKind, string, boolean]] : []),
    ["results", "Results", !run],
    ["output", "Output", !run],
    ["preview", "Browser", false],
  ];
  return (
    <div class="test-switch" role="tablist" aria-label="Test view">
      {items.map(([id, label, disabled]) => (
        <button type="button" role="tab" aria-selected={view === id} class={view === id ? "test-switch-on" : ""} disabled={disabled} onClick={() => onView(id)}>
          {label}
        </button>
      ))}
    </div>
  );
}

function Waiting({ title }: { title: string }) {
  return <p class="test-empty">{`Waiting for test output from ${title}. Run your tests in that terminal to follow them here.`}</p>;
}

const RESULT_ICON: Record<TestResult["status"], string> = { passed: "✓", failed: "✗", skipped: "○" };

// Rows keyed by name (a name appears once in a run; a repeat gets its ordinal), so a notice that
// shifts the newest 500 results adds and removes rows at the ends instead of rewriting every row.
// A run's list is built a slice per frame: a view opening on a flood of results draws its first
// rows at once instead of holding the frame for all of them.
function ResultList({ results }: { results: TestResult[] }) {
  const [limit, setLimit] = useState(ROWS_PER_FRAME);
  // effects run after the frame is painted: one more slice per frame until every row is there
  useEffect(() => {
    if (limit < results.length) setLimit(limit + ROWS_PER_FRAME);
  }, [limit, results.length]);
  const rows = results.length > limit ? results.slice(0, limit) : results;
  const keys = resultKeys(rows);
  return (
    <ul class="test-result-list">
      {rows.map((r, i) => (
        <li key={keys[i]} class={`test-result test-result-${r.status}`}>
          <span class="test-icon" aria-hidden="true">
            {RESULT_ICON[r.status]}
          </span>
          <span class="test-name">{r.name}</span>
          <span class="test-status">{r.status}</span>
        </li>
      ))}
    </ul>
  );
}

function ResultsView({ run, actions, state, update }: { run: TestRun; actions: BrowserAction[]; state: ViewState; update: (c: Partial<ViewState>) => void }) {
  const query = state.query.toLowerCase();
  const shown = useMemo(
    () => run.results.filter((r) => (state.filter === "all" || r.status === "failed") && r.name.toLowerCase().includes(query)),
    [run.results, state.filter, query],
  );
  // the same element while the rows are unchanged: the second's tick and the header leave them alone
  const list = useMemo(() => <ResultList key={run.id} results={shown} />, [shown, run.id]);
  return (
    <div class="test-results">
      <section class="test-execution">
        <h3>{executionTitle(run)}</h3>
        {run.command && <code class="test-command">{run.command}</code>}
        <p>{executionText(run, actions)}</p>
        {!run.results.length && (
          <>
            <p class="test-muted">{noResultsText(run)}</p>
            {run.output.length > 0 && <pre class="test-tail">{run.output.slice(-8).join("\n")}</pre>}
          </>
        )}
      </section>
      <div class="test-filters">
        <button type="button" aria-pressed={state.filter === "failed"} onClick={() => update({ filter: state.filter === "failed" ? "all" : "failed" })}>
          Failed only
        </button>
        <input type="search" placeholder="Filter tests…" aria-label="Filter tests…" value={state.query} onInput={(e) => update({ query: (e.target as HTMLInputElement).value })} />
      </div>
      {list}
      {run.results.length > 0 && !shown.length && <p class="test-muted">No matching results.</p>}
    </div>
  );
}

function OutputView({ run, state, update }: { run: TestRun; state: ViewState; update: (c: Partial<ViewState>) => void }) {
  const ref = useRef<HTMLPreElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (state.follow) el.scrollTop = el.scrollHeight;
    else el.scrollTop = state.scrollTop;
  }, [run.output, state.follow]);
  const onScroll = () => {
    const el = ref.current;
    if (!el) return;
    const away = el.scrollHeight - el.clientHeight - el.scrollTop > FOLLOW_SLACK_PX;
    state.scrollTop = el.scrollTop;
    if (away && state.follow) update({ follow: false });
  };
  return (
    <div class="test-output">
      <div class="test-filters">
        <button type="button" aria-pressed={state.follow} onClick={() => update({ follow: !state.follow })}>
          Follow output
        </button>
      </div>
      <pre ref={ref} class="test-output-lines" onScroll={onScroll}>
        {run.output.join("\n")}
      </pre>
    </div>
  );
}

function stepTime(action: BrowserAction): string {
  if (action.status === "running") return "Now";
  if (action.status === "failed") return "Failed";
  if (action.status === "interrupted") return "Stopped";
  return `${seconds(action.timestamp - action.startedAt)}s`;
}

function Walkthrough({ actions, run, short }: { actions: BrowserAction[]; run: TestRun; short: boolean }) {
  const [open, setOpen] = useState(!short);
  const list = useRef<HTMLOListElement>(null);
  const atEnd = useRef(true);
  useLayoutEffect(() => {
    if (atEnd.current && list.current) list.current.scrollTop = list.current.scrollHeight;
  }, [actions, open]);
  const done = actions.filter((a) => a.status === "completed").length;
  return (
    <aside class="test-walkthrough">
      <button type="button" class="test-bar" aria-expanded={open} onClick={() => setOpen(!open)}>
        <strong>Walkthrough</strong>
        <span>{done} done</span>
      </button>
      {open &&
        (actions.length ? (
          <ol
            ref={list}
            class="test-steps"
            onScroll={(e) => {
              const el = e.currentTarget;
              atEnd.current = el.scrollHeight - el.clientHeight - el.scrollTop <= WALK_SLACK_PX;
            }}
          >
            {actions.map((a) => (
              <li class={`test-step test-step-${a.status}`}>
                <span class="test-icon" aria-hidden="true">
                  {a.status === "completed" ? "✓" : a.status === "failed" ? "✗" : a.status === "running" ? "●" : "■"}
                </span>
                <span class="test-step-label">{a.label}</span>
                <span class="test-muted">+{seconds(a.startedAt - run.startedAt)}s</span>
                <span class="test-step-time">{stepTime(a)}</span>
              </li>
            ))}
          </ol>
        ) : (
          <p class="test-muted">Navigation, clicks and form actions appear here as the test runs.</p>
        ))}
    </aside>
  );
}

function RunReport({ run, actions, short, onOutput }: { run: TestRun; actions: BrowserAction[]; short: boolean; onOutput: () => void }) {
  const [open, setOpen] = useState(!short);
  const errors = runErrors(run, actions);
  const finished = run.status !== "running" && actions.every((a) => a.status !== "running");
  if (!finished && !errors.length) return null;
  const issues = errors.length;
  return (
    <section class="test-report">
      <div class="test-report-bar">
        <button type="button" class="test-bar" aria-expanded={open} onClick={() => setOpen(!open)}>
          <strong>{finished ? "Run summary" : "Errors"}</strong>
          <span>{issues ? `${issues} reported ${issues === 1 ? "issue" : "issues"}` : run.status === "interrupted" ? "Interrupted walkthrough" : "Completed walkthrough"}</span>
        </button>
        {issues > 0 && (
          <button type="button" class="test-see-output" onClick={onOutput}>
            See Output
          </button>
        )}
      </div>
      {open && (
        <div class="test-report-body">
          {finished && <p>{summaryText(run, actions)}</p>}
          {errors.map((e) => (
            <div class="test-error">
              <div class="test-error-title">{e.title}</div>
              {e.details.length > 0 && <pre>{e.details.join("\n")}</pre>}
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

function AppView(props: { run: TestRun | undefined; pages: PageStream[]; actions: BrowserAction[]; state: ViewState; update: (c: Partial<ViewState>) => void; title: string; now: number }) {
  const { run, pages, actions, state, update, now } = props;
  const short = useShortWindow();
  const [sidebar, setSidebar] = useState(sidebarVisible);
  // While paused, the paused page stays in view: a page opening meanwhile does not replace it.
  const page = shownPage(pages, state.selectedPage ?? state.frozen?.pageId ?? null);
  const src = page ? frameSource(page) : null;
  const picture = state.frozen && state.frozen.pageId === page?.pageId ? state.frozen.src : src;

  const select = (pageId: string | null) => update({ selectedPage: pageId, frozen: null, pauseError: null, heldAt: Date.now() });
  const pause = () => {
    if (!page || !src) return;
    const held = { pageId: page.pageId, src, at: Date.now() };
    update({ frozen: held, pauseError: null, heldAt: held.at });
    if (!page.imageId) return;
    const shot = page.timestamp;
    // An answer counts only while this pause holds (no resume, selection, new run or newer pause).
    invoke<string>("test_browser_freeze", { imageId: page.imageId }).then(
      (copy) => state.frozen === held && update({ frozen: { ...held, src: `test-frame://localhost/${copy}?t=${shot}` } }),
      (error) => state.frozen === held && update({ pauseError: String(error) }),
    );
  };
  const resume = () => update({ frozen: null, pauseError: null });
  const onTabKey = (ev: KeyboardEvent, index: number) => {
    const to = ev.key === "ArrowRight" || ev.key === "ArrowDown" ? index + 1 : ev.key === "ArrowLeft" || ev.key === "ArrowUp" ? index - 1 : ev.key === "Home" ? 0 : ev.key === "End" ? pages.length - 1 : null;
    if (to === null) return;
    ev.preventDefault();
    const next = pages[(to + pages.length) % pages.length];
    select(next.pageId);
    (ev.currentTarget as HTMLElement).parentElement?.querySelectorAll<HTMLElement>("[role=tab]")[(to + pages.length) % pages.length]?.focus();
  };
  const status = state.frozen ? "Paused" : !page ? "Waiting" : page.type === "closed" ? "Finished" : now - page.receivedAt > STALE_MS ? "No recent frames" : "Live";
  if (!run && !pages.length) return <Waiting title={props.title} />;
  return (
    <div class="test-app">
      <div class="test-app-main">
        <div class="test-page-bar">
          <div class="test-page-tabs" role="tablist" aria-label="Browser pages">
            {pages.map((p, i) => (
              <button type="button" role="tab" aria-selected={p.pageId === page?.pageId} tabIndex={p.pageId === page?.pageId ? 0 : -1} onClick={() => select(p.pageId)} onKeyDown={(ev) => onTabKey(ev, i)}>
                <span class={`test-dot ${p.type === "frame" ? "test-dot-live" : ""}`} aria-hidden="true" />
                {pageLabel(p, i)}
              </button>
            ))}
          </div>
          <button type="button" aria-pressed={!state.selectedPage} onClick={() => select(null)}>
            Follow tests
          </button>
          {state.frozen ? (
            <button type="button" onClick={resume}>
              Resume
            </button>
          ) : (
            <button type="button" disabled={!src} onClick={pause}>
              Pause
            </button>
          )}
          {run && (
            <button type="button" onClick={() => (setSidebar(!sidebar), setSidebarVisible(!sidebar))}>
              {sidebar ? "Hide test sidebar" : "Show test sidebar"}
            </button>
          )}
        </div>
        <div class="test-page-status">
          <span class={`test-live test-live-${status.replace(/\s+/g, "-").toLowerCase()}`}>{status}</span>
          <span class="test-address">{page?.url || "Waiting for a browser page"}</span>
          {state.pauseError && <span class="test-error-text">{state.pauseError}</span>}
        </div>
        <div class={picture ? "test-picture" : "test-picture test-picture-empty"}>
          {picture ? (
            <img src={picture} alt={`Application being tested: ${page?.testName || page?.title || page?.url || "Playwright page"}`} />
          ) : (
            <div class="test-empty">
              <strong>Waiting for a browser page</strong>
              <p>The live app appears here when Playwright opens a page in this terminal.</p>
            </div>
          )}
        </div>
        {run && <RunReport run={run} actions={actions} short={short} onOutput={() => update({ view: "output" })} />}
      </div>
      {run && sidebar && <Walkthrough actions={page ? actions.filter((a) => a.pageId === page.pageId) : actions} run={run} short={short} />}
    </div>
  );
}

export function TestPane({ tab, store }: { tab: Tab; store: WorkspaceStore }) {
  const sessionId = tab.testSessionId ?? "";
  const run = useRun(sessionId);
  const pages = usePages(sessionId);
  const actions = useActions(sessionId);
  const [state, update] = useViewState(sessionId, run, pages);
  const now = useTick(run?.status === "running" || pages.some((p) => p.type === "frame"));
  const terminal = store.current.tabs.find((t) => t.id === tab.testSourceTabId);
  const title = terminal?.title ?? tab.title;

  // A new run clears the selection and the pause.
  useEffect(() => {
    const change = run && runChange(state, run);
    if (change) update(change);
  }, [run?.id]);
  // Pages appearing bring the App view; their going takes it away.
  const hasPages = pages.length > 0;
  const hadPages = useRef(hasPages);
  useEffect(() => {
    if (hasPages && !hadPages.current && state.view !== "preview") update({ view: "app" });
    if (!hasPages && hadPages.current && state.view === "app") update({ view: "results" });
    hadPages.current = hasPages;
  }, [hasPages]);

  // A view shown in front of the pane being typed into takes the keyboard: a hidden terminal cannot
  // keep it (the engine drops its focus a moment later, after text but not Enter went in). A pane
  // still on screen beside the view, or a tab of the tab bar, keeps it.
  const root = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const held = document.activeElement;
    if (!held || held === document.body || held.closest(".pane:not(.pane-shown)")) root.current?.focus({ preventScroll: true });
  }, []);

  const page = shownPage(pages, state.selectedPage);
  const view = !run && (state.view === "results" || state.view === "output") ? "app" : state.view;
  return (
    <section class="test-pane" data-testid="test-pane" aria-label="Live test results" tabIndex={-1} ref={root}>
      <Header run={run} tab={tab} store={store} now={now} />
      <Switch view={view} run={run} hasPages={hasPages} onView={(v) => update({ view: v })} />
      <div class="test-body">
        {view === "app" && <AppView run={run} pages={pages} actions={actions} state={state} update={update} title={title} now={now} />}
        {view === "results" && run && <ResultsView run={run} actions={actions} state={state} update={update} />}
        {view === "output" && run && <OutputView run={run} state={state} update={update} />}
        {view === "preview" && <BrowserPreview pageUrl={page?.url} onLive={() => update({ view: "app" })} />}
      </div>
      <footer class="test-footer">
        {view === "output" ? (
          <span title="Full output remains in the terminal">Latest 600 lines</span>
        ) : (
          <>
            <span class="test-footer-name">{page?.testName || page?.title || title}</span>
            {page?.width && page.height && <span title="Test controls the browser">{`${page.width} × ${page.height}`}</span>}
          </>
        )}
      </footer>
    </section>
  );
}
