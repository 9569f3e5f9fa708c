// The Git Graph's lane layout over a long, busy history: 50,000 commits on dozens of concurrent
// branches with frequent merges, fed in pages of 100 as the view receives them. Reference, in the
// same run: a plain pass over the same commits that reads each hash and its parents into a map.
// Figures: whole history against the reference (target at most 5), and the last page's layout
// against the first page's (target at most 2: a page does not grow with what is loaded).
//
// Run: cd web && npx vite-node ../bench/git_graph_bench.ts   (QM_BENCH_SMOKE=1: a quick run)

import { layoutLanes, NO_LANES, type LaneCommit, type LaneState } from "../web/src/git/graph/lanes";

const SMOKE = process.env.QM_BENCH_SMOKE === "1";
const COMMITS = SMOKE ? 2_000 : 50_000;
const PAGE = 100;
const ROUNDS = SMOKE ? 1 : 9;
const PAGE_REPEATS = SMOKE ? 5 : 3_000;
const BRANCHES = 40;

// A deterministic history, made oldest first and handed out newest first as git log does.
function history(): LaneCommit[] {
  let seed = 20261214;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const hashOf = (i: number) => (Math.imul(i + 1, 2654435761) >>> 0).toString(16).padStart(8, "0");
  const made: LaneCommit[] = [{ hash: hashOf(0), parents: [] }];
  let tips = [made[0].hash];
  while (made.length < COMMITS) {
    const hash = hashOf(made.length);
    const roll = random();
    if (roll < 0.12 && tips.length > 1) {
      // a merge of one branch into another; half of the merged branches end there
      const into = Math.floor(random() * tips.length);
      let from = Math.floor(random() * (tips.length - 1));
      if (from >= into) from++;
      made.push({ hash, parents: [tips[into], tips[from]] });
      tips[into] = hash;
      if (random() < 0.5) tips = tips.filter((_, k) => k !== from);
    } else if (roll < (tips.length < BRANCHES / 2 ? 0.7 : 0.2) && tips.length < BRANCHES) {
      // branches open quickly at the start, so even the oldest page runs beside dozens of them
      made.push({ hash, parents: [pick(tips)] });
      tips.push(hash);
    } else {
      const on = Math.floor(random() * tips.length);
      made.push({ hash, parents: [tips[on]] });
      tips[on] = hash;
    }
  }
  // through JSON, as the page receives it: hashes and parents are separate strings
  return JSON.parse(JSON.stringify(made.reverse()));
}

function pagesOf(commits: LaneCommit[]): LaneCommit[][] {
  const pages = [];
  for (let i = 0; i < commits.length; i += PAGE) pages.push(commits.slice(i, i + PAGE));
  return pages;
}

function layoutAll(pages: LaneCommit[][]): { rows: number; states: LaneState[] } {
  let state = NO_LANES;
  const states: LaneState[] = [];
  let rows = 0;
  for (const page of pages) {
    states.push(state);
    const out = layoutLanes(page, state);
    rows += out.rows.length;
    state = out.state;
  }
  states.push(state);
  return { rows, states };
}

function mapAll(pages: LaneCommit[][]): number {
  const map = new Map<string, string[]>();
  for (const page of pages) {
    for (const c of page) {
      const parents: string[] = [];
      for (const p of c.parents) parents.push(p);
      map.set(c.hash, parents);
    }
  }
  return map.size;
}

const time = (run: () => unknown) => {
  const start = performance.now();
  run();
  return performance.now() - start;
};
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const pages = pagesOf(history());
const { states } = layoutAll(pages);
const mostLanes = states[states.length - 1].most;

const layoutTimes: number[] = [];
const mapTimes: number[] = [];
for (let round = 0; round < ROUNDS + 1; round++) {
  const l = time(() => layoutAll(pages));
  const m = time(() => mapAll(pages));
  if (round === 0 && ROUNDS > 1) continue; // warm-up
  layoutTimes.push(l);
  mapTimes.push(m);
}

const pageTime = (index: number) => {
  const runs: number[] = [];
  for (let round = 0; round < 5; round++) runs.push(time(() => {
    for (let r = 0; r < PAGE_REPEATS; r++) layoutLanes(pages[index], states[index]);
  }) / PAGE_REPEATS);
  return median(runs);
};
const first = pageTime(0);
const last = pageTime(pages.length - 1);

const layout = median(layoutTimes);
const reference = median(mapTimes);
const lanesNow = (i: number) => states[i].lanes.filter((l) => l !== null).length;
console.log(`git graph layout: ${COMMITS} commits in pages of ${PAGE}, ${mostLanes} lanes at most, ${lanesNow(pages.length - 1)} open before the last page`);
console.log(`  layout, whole history      ${layout.toFixed(2)} ms`);
console.log(`  map pass (reference)       ${reference.toFixed(2)} ms`);
console.log(`  ratio                      ${(layout / reference).toFixed(2)}  (target <= 5)`);
console.log(`  first page                 ${(first * 1000).toFixed(1)} us`);
console.log(`  last page                  ${(last * 1000).toFixed(1)} us`);
console.log(`  last / first               ${(last / first).toFixed(2)}  (target <= 2)`);
