import { describe, expect, it } from "vitest";

import type { GitCommit } from "../gitStore";
import { GRAPH_PAGE, GraphPages, type GraphView } from "./graphPages";
import { graphWidth, layoutLanes, NO_LANES, type LaneCommit } from "./lanes";
import { matchesQuery, refChip, stepMatch } from "./rowRules";

const c = (hash: string, ...parents: string[]): LaneCommit => ({ hash, parents });
const brief = (commits: LaneCommit[]) =>
  layoutLanes(commits, NO_LANES).rows.map(({ lane, up, down, merges, forks }) => ({ lane, up, down, merges, forks }));

describe("lane layout", () => {
  it.each([
    {
      name: "a straight line stays in lane 0",
      commits: [c("c", "b"), c("b", "a"), c("a")],
      rows: [
        { lane: 0, up: false, down: true, merges: [], forks: [] },
        { lane: 0, up: true, down: true, merges: [], forks: [] },
        { lane: 0, up: true, down: false, merges: [], forks: [] },
      ],
      most: 1,
    },
    {
      name: "a merge forks its second parent into a new lane, which merges back at the common parent",
      commits: [c("m", "b", "x"), c("x", "a"), c("b", "a"), c("a")],
      rows: [
        { lane: 0, up: false, down: true, merges: [], forks: [1] },
        { lane: 1, up: true, down: true, merges: [], forks: [] },
        { lane: 0, up: true, down: true, merges: [], forks: [] },
        { lane: 0, up: true, down: false, merges: [1], forks: [] },
      ],
      most: 2,
    },
    {
      name: "a second parent already expected by a lane forks into that lane",
      commits: [c("t", "p"), c("m", "q", "p"), c("q", "p"), c("p")],
      rows: [
        { lane: 0, up: false, down: true, merges: [], forks: [] },
        { lane: 1, up: false, down: true, merges: [], forks: [0] },
        { lane: 1, up: true, down: true, merges: [], forks: [] },
        { lane: 0, up: true, down: false, merges: [1], forks: [] },
      ],
      most: 2,
    },
    {
      name: "a lane freed in the middle is taken before a new one opens",
      commits: [c("a3", "a1"), c("b3", "b1"), c("c3", "c1"), c("b1"), c("d2", "a1"), c("c1"), c("a1")],
      rows: [
        { lane: 0, up: false, down: true, merges: [], forks: [] },
        { lane: 1, up: false, down: true, merges: [], forks: [] },
        { lane: 2, up: false, down: true, merges: [], forks: [] },
        { lane: 1, up: true, down: false, merges: [], forks: [] },
        { lane: 1, up: false, down: true, merges: [], forks: [] },
        { lane: 2, up: true, down: false, merges: [], forks: [] },
        { lane: 0, up: true, down: false, merges: [1], forks: [] },
      ],
      most: 3,
    },
  ])("$name", ({ commits, rows, most }) => {
    expect(brief(commits)).toEqual(rows);
    expect(layoutLanes(commits, NO_LANES).state.most).toBe(most);
  });

  it("passes through the lanes that expect other commits and drops free lanes at the end", () => {
    const { rows, state } = layoutLanes([c("m", "b", "x"), c("b", "a"), c("x")], NO_LANES);
    expect(rows.map((r) => r.occupied)).toEqual([[], [0, 1], [0, 1]]);
    expect(state.lanes).toEqual(["a"]);
  });

  it("lays out page by page exactly as in one pass", () => {
    // branches that fork off, merge back and run side by side, newest first
    const commits: LaneCommit[] = [];
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const total = 600;
    for (let i = 0; i < total; i++) {
      const parents: string[] = [];
      if (i < total - 1) parents.push(String(i + 1 + Math.floor(random() * 3)));
      if (random() < 0.3 && i < total - 10) parents.push(String(i + 2 + Math.floor(random() * 8)));
      commits.push(c(String(i), ...parents.filter((p) => Number(p) < total)));
    }
    const whole = layoutLanes(commits, NO_LANES);
    let state = NO_LANES;
    const paged = [];
    for (let start = 0; start < total; start += 100) {
      const page = layoutLanes(commits.slice(start, start + 100), state);
      paged.push(...page.rows);
      state = page.state;
    }
    expect(paged).toEqual(whole.rows);
    expect(state).toEqual(whole.state);
    expect(whole.state.most).toBeGreaterThan(2);
  });

  it("sizes the graph by its most lanes", () => {
    expect([0, 1, 2, 5].map(graphWidth)).toEqual([30, 30, 46, 94]);
  });
});

describe("rows", () => {
  it.each([
    ["tag: v1.0", { text: "v1.0", neutral: true }],
    ["origin/main", { text: "origin/main", neutral: true }],
    ["HEAD -> feature/x", { text: "HEAD -> feature/x", neutral: false }],
    ["main", { text: "main", neutral: false }],
  ])("chip of %s", (ref, chip) => expect(refChip(ref)).toEqual(chip));

  it("matches subject, author, hash or a ref without case", () => {
    const commit: GitCommit = { hash: "abc1234", author: "Ada Lovelace", email: "ada@example.org", time: "", subject: "Fix the parser", parents: [], refs: ["tag: v2"], at: 0 };
    expect(["PARSER", "lovelace", "ABC12", "V2", "ada@"].map((q) => matchesQuery(commit, q))).toEqual([true, true, true, true, false]);
  });

  it.each([
    [[2, 5, 9], 0, false, 2],
    [[2, 5, 9], 5, false, 9],
    [[2, 5, 9], 9, false, 2],
    [[2, 5, 9], 5, true, 2],
    [[2, 5, 9], 2, true, 9],
    [[], 3, false, -1],
  ])("steps through matches %j from %i (back: %s)", (matches, selected, back, next) => expect(stepMatch(matches, selected, back)).toBe(next));
});

describe("graph pages", () => {
  const commit = (hash: string, parent?: string): GitCommit => ({ hash, author: "A", email: "", time: "", subject: hash, parents: parent ? [parent] : [], refs: [], at: 0 });
  const chain = (from: number, count: number) => Array.from({ length: count }, (_, i) => commit(`h${from + i}`, `h${from + i + 1}`));

  it("offers older commits only after a full page, appends only new hashes and continues the lanes", async () => {
    const asked: number[] = [];
    const answers = [chain(0, GRAPH_PAGE), [...chain(99, 5)]];
    const pages = new GraphPages(async (skip) => (asked.push(skip), answers.shift()!), () => undefined);
    await pages.reload();
    expect(pages.view.more).toBe(true);
    await pages.loadOlder();
    expect(asked).toEqual([0, GRAPH_PAGE]);
    expect(pages.view.commits.map((c) => c.hash).slice(98)).toEqual(["h98", "h99", "h100", "h101", "h102", "h103"]);
    expect(pages.view.rows.every((r) => r.lane === 0)).toBe(true);
    expect(pages.view.more).toBe(false);
  });

  it("drops the answer of a load that a refresh overtook", async () => {
    const pending: ((page: GitCommit[]) => void)[] = [];
    const views: GraphView[] = [];
    const pages = new GraphPages(() => new Promise((resolve) => pending.push(resolve)), (v) => views.push(v));
    const first = pages.reload();
    const second = pages.reload();
    pending[1]([commit("new")]);
    pending[0]([commit("old")]);
    await Promise.all([first, second]);
    expect(pages.view.commits.map((c) => c.hash)).toEqual(["new"]);
    expect(views.some((v) => v.commits.some((c) => c.hash === "old"))).toBe(false);
  });

  it("marks a failed load", async () => {
    const pages = new GraphPages(() => Promise.reject(new Error("not a repository")), () => undefined);
    await pages.reload();
    expect(pages.view).toMatchObject({ failed: true, loading: null, commits: [] });
  });
});
