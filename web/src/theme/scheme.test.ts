import { describe, expect, it } from "vitest";

import { DEFAULT_APPEARANCE, parseAppearance, parseTransparency, partAlphas, type Appearance } from "./appearance";
import { computeScheme, contrastRatio, hslTriple, mix, schemeVariables, shade, terminalTheme } from "./scheme";

const look = (change: Partial<Appearance>) => ({ ...DEFAULT_APPEARANCE, ...change });

describe("colour operations", () => {
  it("mixes and shades per channel", () => {
    expect(mix("#000000", "#ffffff", 0.5)).toBe("#808080");
    expect(mix("#102030", "#ffffff", 2)).toBe("#ffffff");
    expect(shade("#808080", 100)).toBe("#808080");
    expect(shade("#ffffff", 50)).toBe(mix("#ffffff", "#000000", 0.325));
    expect(shade("#000000", 120)).toBe(mix("#000000", "#ffffff", 0.13));
    expect(contrastRatio("#ffffff", "#000000")).toBeCloseTo(21);
    expect(hslTriple("#3659c9")).toBe("225.7 57.6% 50.0%");
  });
});

describe("stored appearance", () => {
  it("clamps numbers, counts unreadable ones as 100 and drops bad colours", () => {
    const a = parseAppearance({
      preset: "unknown",
      mode: "sideways",
      contrast: 300,
      surfaceBrightness: 10,
      textBrightness: "bright",
      iconBrightness: null,
      borderVisibility: 1e9,
      colors: { background: "#ABCDEF", foreground: "red", accent: "#12345", icons: 7, border: "#0000000" },
    });
    expect(a).toEqual({ ...DEFAULT_APPEARANCE, preset: "unknown", contrast: 150, surfaceBrightness: 80, borderVisibility: 200, colors: { background: "#abcdef" } });
    expect(parseAppearance("not an object")).toEqual(DEFAULT_APPEARANCE);
    // An unknown preset is the first one.
    const s = computeScheme(a);
    expect(s.themeId).toBe("quillmark");
    expect(s.foreground).toBe(shade(mix(s.background, "#fafafa", 1.5), 100));
  });
});

describe("scheme", () => {
  it("follows the system only in system mode, with quillmark and white as stand-ins", () => {
    const cases: Array<[Partial<Appearance>, boolean, string]> = [
      [{ preset: "nord" }, false, "nord"],
      [{ preset: "nord", mode: "system" }, false, "white"],
      [{ preset: "nord", mode: "system" }, true, "nord"],
      [{ preset: "paper", mode: "system" }, true, "quillmark"],
      [{ preset: "paper", mode: "system" }, false, "paper"],
    ];
    for (const [change, systemDark, theme] of cases) expect(computeScheme(look(change), systemDark).themeId).toBe(theme);
    expect(computeScheme(look({ preset: "nord", mode: "system" }), false)).toEqual(computeScheme(look({ preset: "white" }), false));
  });

  it("turns light under a white custom background, the card 3.5 % towards black", () => {
    const s = computeScheme(look({ colors: { background: "#ffffff" } }));
    expect([s.dark, s.background, s.card, s.themeId]).toEqual([false, "#ffffff", mix("#ffffff", "#000000", 0.035), "quillmark"]);
    expect(s.syntax.keyword).toBe("#7c3ab0");
  });

  it("moves muted text towards the foreground only at full contrast or more", () => {
    // Brightened text on white: muted is pulled towards the text until it reads everywhere.
    const bright = computeScheme(look({ preset: "white", textBrightness: 130 }));
    const base = shade("#62636b", 130);
    expect(contrastRatio(base, "#ffffff")).toBeLessThan(4.55);
    expect(bright.muted).not.toBe(base);
    for (const c of [bright.background, bright.card, bright.secondary]) expect(contrastRatio(bright.muted, c)).toBeGreaterThanOrEqual(4.55);
    // Where no step reaches it, muted stops 85 % of the way.
    const dim = computeScheme(look({ preset: "sand", surfaceBrightness: 80, textBrightness: 130 }));
    expect(dim.muted).toBe(mix(shade(mix(dim.background, "#6e6350", 1), 130), dim.foreground, 0.85));
    const low = computeScheme(look({ contrast: 75 }));
    expect(low.muted).toBe(shade(mix(low.background, "#a5a5ac", 0.75), 100));
  });

  it("applies custom colours, sliders and the text on the accent", () => {
    const s = computeScheme(look({ preset: "white", borderVisibility: 200, contrast: 75, textBrightness: 70, colors: { accent: "#ffd166", icons: "#ff0000", border: "#000000" } }));
    expect(s.accent).toBe("#ffd166");
    expect(s.accentText).toBe("#000000");
    expect(computeScheme().accentText).toBe("#000000");
    expect(computeScheme(look({ preset: "white" })).accentText).toBe("#ffffff");
    expect(s.border).toBe(mix("#ffffff", "#000000", 1.5));
    expect(s.icon).toBe(mix("#ffffff", "#ff0000", 0.75));
    expect(s.syntax.string).toBe(shade("#276a36", 70));
    const vars = schemeVariables(s);
    expect(vars).toMatchObject({
      "--primary": hslTriple("#ffd166"),
      "--primary-foreground": "0.0 0.0% 0.0%",
      "--ui-icon-color": s.icon,
      "--ui-accent-color": "#ffd166",
      "--destructive": hslTriple("#be2633"),
      "--syntax-string": s.syntax.string,
      "--terminal-background": "#ffffff",
    });
    expect(schemeVariables(computeScheme())["--ui-icon-color"]).toBe("currentColor");
    expect(Object.keys(vars)).toHaveLength(19 + 4 + 6);
  });
});

describe("terminal palette", () => {
  it("gives the default dark palette with a readable muted colour", () => {
    const scheme = computeScheme();
    const t = terminalTheme(scheme);
    expect(t).toMatchObject({ background: "#0a0a0a", foreground: "#fafafa", cursor: "#d9c4a8", black: "#0a0a0a", red: "#ef646c", brightWhite: "#ffffff" });
    expect(t.selectionBackground).toBe(mix("#0a0a0a", "#d9c4a8", 0.3));
    expect(terminalTheme(scheme, true).background).toBe("#00000000");
  });

  it("uses the light palette on a light theme", () => {
    const t = terminalTheme(computeScheme(look({ preset: "white" })));
    expect(t).toMatchObject({ black: "#20242b", red: "#b42332", brightWhite: "#18181b" });
  });
});

describe("transparency", () => {
  it("clamps the stored levels", () => {
    const t = parseTransparency({ enabled: true, material: "glass", priority: "global", overall: 3.4, surfaces: { header: -5, overlays: 2, panels: 140, tabs: 55.6, sidebar: "x" }, headerFollowsSidebar: false });
    expect(t).toEqual({ enabled: true, material: "blur", priority: "global", overall: 10, surfaces: { header: 0, sidebar: 75, tabs: 56, terminal: 75, panels: 100, overlays: 30 }, headerFollowsSidebar: false });
  });

  it("gives each part its opacity by priority, the title bar following the sidebar", () => {
    const base = parseTransparency({ enabled: true, overall: 40, surfaces: { header: 90, sidebar: 60 } });
    expect(partAlphas(base)).toEqual({ header: 0.6, sidebar: 0.6, tabs: 0.8, terminal: 0.75, panels: 0.88, overlays: 0.92 });
    expect(partAlphas({ ...base, headerFollowsSidebar: false }).header).toBe(0.9);
    expect(Object.values(partAlphas({ ...base, priority: "global" }))).toEqual(Array(6).fill(0.4));
    expect(Object.values(partAlphas({ ...base, enabled: false }))).toEqual(Array(6).fill(1));
  });
});
