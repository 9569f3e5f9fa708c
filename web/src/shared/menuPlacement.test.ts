import { describe, expect, it } from "vitest";

import { placeMenu } from "./menuPlacement";

describe("menu placement", () => {
  const window = { width: 800, height: 600 };
  const menu = { width: 200, height: 150 };
  it.each([
    ["room below and right: at the point", { x: 100, y: 100 }, menu, { left: 100, top: 100 }],
    ["near the bottom edge: flips above the point", { x: 100, y: 560 }, menu, { left: 100, top: 410 }],
    ["hung below a button near the bottom: ends at the button's top", { x: 100, y: 562, above: 530 }, menu, { left: 100, top: 380 }],
    ["near the right edge: opens left of the point", { x: 700, y: 100 }, menu, { left: 500, top: 100 }],
    ["in the bottom right corner: both", { x: 790, y: 590 }, menu, { left: 590, top: 440 }],
    ["fits neither way: pushed to the bottom margin", { x: 100, y: 300 }, { width: 200, height: 400 }, { left: 100, top: 196 }],
    ["taller than the window: starts at the top margin", { x: 100, y: 300 }, { width: 200, height: 900 }, { left: 100, top: 4 }],
    ["exactly fitting at the margin stays", { x: 596, y: 446 }, menu, { left: 596, top: 446 }],
  ])("%s", (_name, at, size, expected) => {
    expect(placeMenu(at, size, window)).toEqual(expected);
  });
});
