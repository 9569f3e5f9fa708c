import { describe, expect, it } from "vitest";

import { emptyState } from "./reducer";
import { scrollToShow, tabBarEntries } from "./tabOrder";
import type { Grid, Tab } from "../records/workspace";

const tab = (id: string, over: Partial<Tab> = {}): Tab => ({ id, title: id, profile: "code-assistant", sessionId: `s${id}`, status: "running", openedAt: 0, ...over });
const row = (color: string, ...ids: string[]): Grid => ({
  cells: ids.map((tabId, i) => ({ id: `c${tabId}`, tabId, col: ids.length - 1 - i, row: 0, colSpan: 1, rowSpan: 1 })),
  columnCount: ids.length,
  columnRatios: ids.map(() => 1),
  color,
});

describe("the tab bar's order", () => {
  it("gathers each grid's members in reading order behind a numbered chip where its first member stands", () => {
    const state = {
      ...emptyState(),
      tabs: [tab("1"), tab("2"), tab("3"), tab("4"), tab("5", { hidden: true }), tab("6", { groupId: "g2" }), tab("7")],
      layout: row("clay", "2", "4"),
      parkedLayouts: [row("rose", "3", "7")],
    };
    const shown = tabBarEntries(state).map((e) => (e.kind === "chip" ? `chip ${e.n}${e.onScreen ? " on screen" : ""}` : e.tab.id));
    expect(shown).toEqual(["1", "chip 1 on screen", "4", "2", "chip 2", "7", "3"]);
  });
});

describe("scrolling the tab strip to the active tab", () => {
  const strip = { left: 100, right: 500 };
  it.each([
    ["visible: no scroll", { left: 200, right: 300 }, 40],
    ["cut at the left: its left edge to the strip's", { left: 80, right: 180 }, 20],
    ["cut at the right: its right edge to the strip's", { left: 450, right: 560 }, 100],
    ["wider than the strip: its left edge shows", { left: 600, right: 1100 }, 540],
  ])("%s", (_name, tab, scroll) => {
    expect(scrollToShow(40, strip, tab)).toBe(scroll);
  });
});
