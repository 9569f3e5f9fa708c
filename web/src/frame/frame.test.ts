import { describe, expect, it } from "vitest";

import { emptyHistory, MAX_ENTRIES, record, stepTarget, stepTo, type Place } from "./history";
import { emblemModel, project } from "../projects/emblem";
import { CUTS, defaultStone, fnv1a, projectStone, restingYaw } from "../projects/stones";

const at = (tabId: string, groupId = "g", view: Place["view"] = "chat"): Place => ({ view, groupId, tabId });

describe("back and forward", () => {
  it("records new places, ignores repeats and keeps at most 60", () => {
    let h = emptyHistory();
    h = record(h, at("1"));
    h = record(h, at("1"));
    h = record(h, at("2"));
    expect(h.entries.map((p) => p.tabId)).toEqual(["1", "2"]);
    for (let i = 0; i < 100; i++) h = record(h, at(`x${i}`));
    expect(h.entries).toHaveLength(MAX_ENTRIES);
    expect(h.entries.at(-1)!.tabId).toBe("x99");
    expect(h.index).toBe(MAX_ENTRIES - 1);
  });

  it("skips gone entries and the current place, and replaces after a step", () => {
    let h = emptyHistory();
    for (const id of ["1", "gone", "2", "3"]) h = record(h, at(id));
    const usable = (p: Place) => p.tabId !== "gone";
    expect(stepTarget(h, -1, usable, at("3"))).toBe(2);
    h = stepTo(h, 2);
    expect(stepTarget(h, -1, usable, at("2"))).toBe(0);
    expect(stepTarget(h, 1, usable, at("2"))).toBe(3);
    expect(stepTarget(h, -1, usable, at("1"))).toBe(-1);
    // the settled place after a step replaces that entry; forward history stays
    h = record(h, at("2b"));
    expect(h.entries.map((p) => p.tabId)).toEqual(["1", "gone", "2b", "3"]);
    // an ordinary change then drops the forward entries
    h = record(h, at("4"));
    expect(h.entries.map((p) => p.tabId)).toEqual(["1", "gone", "2b", "4"]);
  });
});

describe("stones", () => {
  it("hashes like 32-bit FNV-1a over UTF-16 units", () => {
    expect(fnv1a("")).toBe(2166136261 | 0);
    expect(fnv1a("a") >>> 0).toBe(0xe40c292c);
    expect(fnv1a("foobar") >>> 0).toBe(0xbf9cf968);
  });

  it("picks the default stone and yaw from the id; a preset wins", () => {
    // "a" hashes to 0xe40c292c: as signed -468965076, absolute value mod 9 = 6 (aquamarine).
    expect(defaultStone("a").id).toBe("aquamarine");
    let zero = "";
    for (let i = 0; !zero; i++) if (Math.abs(fnv1a(`p${i}`)) % 9 === 0) zero = `p${i}`;
    expect(defaultStone(zero).name).toBe("Smoky Quartz");
    expect(projectStone({ id: zero, background: "preset:lapis" }).id).toBe("lapis");
    expect(projectStone({ id: zero, background: "none" }).id).toBe("quartz");
    const yaw = restingYaw("a");
    expect(yaw).toBeGreaterThanOrEqual(0);
    expect(yaw).toBeLessThan(1);
    expect(yaw * 360).toBe(Math.abs(fnv1a("a#yaw")) % 360);
  });

  it("builds a model for every cut with finite points", () => {
    for (const cut of CUTS) {
      for (const small of [true, false]) {
        const model = emblemModel(cut, small);
        expect(model.points.length).toBe(small ? 17 : 58);
        expect(model.points.flat().every(Number.isFinite)).toBe(true);
        expect(model.faces.every((f) => f.every((i) => i >= 0 && i < model.points.length))).toBe(true);
        expect(project(model, 1).length).toBe(model.faces.length);
      }
    }
  });
});
