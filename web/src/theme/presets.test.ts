import { describe, expect, it } from "vitest";

import { DEFAULT_APPEARANCE } from "./appearance";
import { presets, presetById } from "./presets";
import { computeScheme, contrastRatio } from "./scheme";

// [first, last, size, modes]: the groups of the library in order.
const GROUPS: Array<[string, string, number, string]> = [
  ["Quillmark", "Black Contrast", 28, "dark" + " light".repeat(14) + " dark".repeat(13)],
  ["Cloud", "Paperwhite", 72, "light"],
  ["Obsidian", "Bonfire", 76, "dark"],
  ["Diamond", "Hemimorphite", 35, "light"],
  ["Black Diamond", "Neptunite", 47, "dark"],
];

const slug = (name: string) =>
  name
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-|-$/g, "");

describe("theme library", () => {
  it("holds 258 presets in their groups and modes", () => {
    expect(presets()).toHaveLength(258);
    let at = 0;
    for (const [first, last, size, modes] of GROUPS) {
      const group = presets().slice(at, at + size);
      expect([group[0].name, group[size - 1].name]).toEqual([first, last]);
      const expected = modes.includes(" ") ? modes.split(" ") : Array(size).fill(modes);
      expect(group.map((p) => p.mode)).toEqual(expected);
      at += size;
    }
  });

  it("keeps the given rows and unique ids made from the names", () => {
    expect(presets().slice(0, 2)).toEqual([
      { id: "quillmark", name: "Quillmark", mode: "dark", background: "#0a0a0a", card: "#121212", foreground: "#fafafa", muted: "#a5a5ac", border: "#262626", accent: "#d9c4a8" },
      { id: "white", name: "Pure White", mode: "light", background: "#ffffff", card: "#f8f9fb", foreground: "#18181b", muted: "#62636b", border: "#d9dce2", accent: "#3659c9" },
    ]);
    expect(new Set(presets().map((p) => p.id)).size).toBe(258);
    expect(presets().slice(2, 28).map((p) => p.id)).toContain("tokyo");
    for (const p of presets().slice(28)) expect(p.id).toBe(slug(p.name));
    expect(["rose-pine-dawn", "tiger-s-eye", "catppuccin-frappe"].map((id) => presetById(id).id)).toEqual(["rose-pine-dawn", "tiger-s-eye", "catppuccin-frappe"]);
    expect(presetById("unknown").id).toBe("quillmark");
    // A lookup reads the row itself; it must agree with the library and match whole ids only.
    for (const p of presets()) expect(presetById(p.id)).toEqual(p);
    expect(["", "white|Pure White", "whit"].map((id) => presetById(id).id)).toEqual(["quillmark", "quillmark", "quillmark"]);
  });

  it("makes every preset legible and as dark as its mode says", () => {
    for (const p of presets()) {
      for (const colour of [p.background, p.card, p.foreground, p.muted, p.border, p.accent]) expect(colour, p.id).toMatch(/^#[0-9a-f]{6}$/);
      const s = computeScheme({ ...DEFAULT_APPEARANCE, preset: p.id });
      expect(s.themeId).toBe(p.id);
      expect(s.dark, p.id).toBe(p.mode === "dark");
      for (const surface of [s.background, s.card]) {
        expect(contrastRatio(s.foreground, surface), p.id).toBeGreaterThanOrEqual(7);
        expect(contrastRatio(s.muted, surface), p.id).toBeGreaterThanOrEqual(4.5);
      }
      expect(contrastRatio(s.accent, s.background), p.id).toBeGreaterThanOrEqual(3);
    }
  });
});
