// The Git Graph's history, loaded a page at a time. Every load carries a sequence number, so the
// answer of a load that a newer one (a refresh) overtook is dropped. Older pages are laid out from
// the lanes the loaded ones left.

import type { GitCommit } from "../gitStore";
import { layoutLanes, NO_LANES, type LaneRow, type LaneState } from "./lanes";

export const GRAPH_PAGE = 100;

export type FetchPage = (skip: number) => Promise<GitCommit[]>;

export interface GraphView {
  commits: readonly GitCommit[];
  rows: readonly LaneRow[];
  most: number;
  // the last page was full, so older commits may follow
  more: boolean;
  loading: "first" | "older" | null;
  failed: boolean;
}

export const EMPTY_GRAPH: GraphView = { commits: [], rows: [], most: 0, more: false, loading: "first", failed: false };

export class GraphPages {
  view: GraphView = EMPTY_GRAPH;
  private lanes: LaneState = NO_LANES;
  private known = new Set<string>();
  private sequence = 0;

  constructor(
    private fetchPage: FetchPage,
    private changed: (view: GraphView) => void,
  ) {}

  reload(): Promise<void> {
    return this.load(0, true);
  }

  loadOlder(): Promise<void> {
    return this.load(this.view.commits.length, false);
  }

  private set(view: GraphView): void {
    this.view = view;
    this.changed(view);
  }

  private async load(skip: number, fromStart: boolean): Promise<void> {
    const seq = ++this.sequence;
    this.set({ ...this.view, loading: fromStart ? "first" : "older", failed: false });
    let page: GitCommit[];
    try {
      page = await this.fetchPage(skip);
    } catch {
      if (seq === this.sequence) this.set({ ...this.view, loading: null, failed: true });
      return;
    }
    if (seq !== this.sequence) return;
    if (fromStart) {
      this.lanes = NO_LANES;
      this.known = new Set();
    }
    const fresh = page.filter((c) => !this.known.has(c.hash));
    for (const c of fresh) this.known.add(c.hash);
    const { rows, state } = layoutLanes(fresh, this.lanes);
    this.lanes = state;
    const base = fromStart ? EMPTY_GRAPH : this.view;
    this.set({
      commits: [...base.commits, ...fresh],
      rows: [...base.rows, ...rows],
      most: state.most,
      more: page.length === GRAPH_PAGE,
      loading: null,
      failed: false,
    });
  }
}
