// The Git Graph's lanes. Commits come newest first; `lanes` lists the hash each lane waits for
// (null for a free lane). A page is laid out from the lanes the previous page left, so loading
// older commits never lays out the ones already shown again.
//
// For each commit, in order:
//   1. its lane is the first lane expecting it (a line comes from above), else the first free
//      lane, else a new lane at the end;
//   2. other lanes expecting it merge into it (curves from above) and become free;
//   3. its lane now expects its first parent (a line goes down), or becomes free;
//   4. each further parent goes to the lane already expecting it, else the first free or a new
//      lane (a fork curve from the node downward);
//   5. free lanes at the end are dropped.

export interface LaneCommit {
  hash: string;
  parents: readonly string[];
}

export interface LaneState {
  lanes: readonly (string | null)[];
  // the most lanes any row has used so far: the graph's width
  most: number;
}

export interface LaneRow {
  lane: number;
  up: boolean;
  down: boolean;
  merges: readonly number[];
  forks: readonly number[];
  // the lanes holding an expected hash above the row; every one but the row's own lane and its
  // merges passes through. Shared between rows while it does not change (most rows in a history).
  occupied: readonly number[];
}

export const NO_LANES: LaneState = { lanes: [], most: 0 };

const NONE: readonly number[] = Object.freeze([]);

function occupiedOf(lanes: readonly (string | null)[]): number[] {
  const out: number[] = [];
  for (let k = 0; k < lanes.length; k++) if (lanes[k] !== null) out.push(k);
  return out;
}

function takeFree(lanes: (string | null)[]): number {
  const free = lanes.indexOf(null);
  if (free >= 0) return free;
  lanes.push(null);
  return lanes.length - 1;
}

export function layoutLanes(commits: readonly LaneCommit[], from: LaneState): { rows: LaneRow[]; state: LaneState } {
  const lanes = from.lanes.slice();
  let most = from.most;
  let occupied: readonly number[] = occupiedOf(lanes);
  const rows: LaneRow[] = new Array(commits.length);
  for (let i = 0; i < commits.length; i++) {
    const { hash, parents } = commits[i];
    let lane = -1;
    let merges: number[] | null = null;
    let changed = false;
    for (let k = 0; k < lanes.length; k++) {
      if (lanes[k] !== hash) continue;
      if (lane < 0) {
        lane = k;
      } else {
        (merges ??= []).push(k);
        lanes[k] = null;
        changed = true;
      }
    }
    const up = lane >= 0;
    if (!up) lane = takeFree(lanes);
    const first = parents.length > 0 ? parents[0] : null;
    if (up === (first === null)) changed = true;
    lanes[lane] = first;
    let forks: number[] | null = null;
    for (let p = 1; p < parents.length; p++) {
      let target = lanes.indexOf(parents[p]);
      if (target < 0) {
        target = takeFree(lanes);
        lanes[target] = parents[p];
        changed = true;
      }
      (forks ??= []).push(target);
    }
    if (lanes.length > most) most = lanes.length;
    while (lanes.length > 0 && lanes[lanes.length - 1] === null) lanes.pop();
    rows[i] = { lane, up, down: first !== null, merges: merges ?? NONE, forks: forks ?? NONE, occupied };
    if (changed) occupied = occupiedOf(lanes);
  }
  return { rows, state: { lanes, most } };
}

// Drawing measures, in pixels.
export const ROW_PX = 36;
export const NODE_Y = 18;
export const LANE_PX = 16;
const FIRST_LANE_X = 12;
export const LANE_COLOURS = ["#a78bfa", "#3b82f6", "#10b981", "#f59e0b", "#f43f5e"];

export const laneX = (lane: number) => FIRST_LANE_X + LANE_PX * lane;
export const laneColour = (lane: number) => LANE_COLOURS[lane % LANE_COLOURS.length];
export const graphWidth = (most: number) => 30 + LANE_PX * (Math.max(1, most) - 1);
