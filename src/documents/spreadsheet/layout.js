// Grid geometry: row height, column offsets as running sums, and the grid's extent.

import { MAX_COLS, MAX_ROWS } from "./cells.js";

export const ROW_HEIGHT = 26;
export const DEFAULT_WIDTH = 88;

// The number of rows and columns the grid shows for a sheet's data.
export function extent(data) {
  return {
    rows: Math.min(MAX_ROWS, Math.max(data.rows + 50, 100)),
    cols: Math.min(MAX_COLS, Math.max(data.cols + 8, 26)),
  };
}

export class Columns {
  constructor(count, widths = new Map()) {
    this.count = count;
    this.offsets = new Float64Array(count + 1);
    for (let c = 0; c < count; c++) this.offsets[c + 1] = this.offsets[c] + (widths.get(c) ?? DEFAULT_WIDTH);
  }

  width(col) {
    return this.offsets[col + 1] - this.offsets[col];
  }

  left(col) {
    return this.offsets[col];
  }

  total() {
    return this.offsets[this.count];
  }

  // The last column whose left edge is at or left of x.
  at(x) {
    let lo = 0;
    let hi = this.count - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.offsets[mid] <= x) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
}
