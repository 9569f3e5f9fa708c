import { describe, expect, it } from "vitest";

import { emblemModel, SCALE, turnPictures } from "./emblem";
import { CUTS } from "./stones";

// The farthest any model point moves on screen, in pixels, between the pictures at yaw and yaw + step.
function largestMove(model: ReturnType<typeof emblemModel>, size: number, yaw: number, step: number): number {
  const at = (angle: number) => model.points.map(([x, , z]) => x * Math.cos(angle) + z * Math.sin(angle));
  const before = at(yaw);
  const after = at(yaw + step);
  const depth = (angle: number) => model.points.map(([x, , z]) => -x * Math.sin(angle) + z * Math.cos(angle));
  const [d0, d1] = [depth(yaw), depth(yaw + step)];
  return Math.max(...before.map((b, i) => Math.hypot(after[i] - b, d1[i] - d0[i]))) * SCALE * size;
}

describe("a spinning emblem's pictures", () => {
  it("cover a whole turn with the rim moving about one pixel from one picture to the next", () => {
    for (const cut of CUTS) {
      for (const size of [24, 36, 40, 64]) {
        const model = emblemModel(cut, size <= 48);
        const { count, step } = turnPictures(model, size);
        expect(count * step).toBeCloseTo(2 * Math.PI);
        let largest = 0;
        for (let i = 0; i < count; i += 7) largest = Math.max(largest, largestMove(model, size, i * step, step));
        expect(largest, `${cut.id} at ${size} px`).toBeLessThanOrEqual(1.0001);
        expect(largest, `${cut.id} at ${size} px`).toBeGreaterThan(0.9);
      }
    }
  });
});
