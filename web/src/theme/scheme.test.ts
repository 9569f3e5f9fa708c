import { describe, expect, it } from "vitest";

import { PRESETS, computeScheme, contrastRatio, mix, shade, terminalTheme } from "./scheme";

describe("colour scheme", () => {
  it("mixes and shades per channel", () => {
    expect(mix("#000000", "#ffffff", 0.5)).toBe("#808080");
    expect(shade("#808080", 100)).toBe("#808080");
    expect(shade("#ffffff", 50)).toBe(mix("#ffffff", "#000000", 0.325));
  });

  it("gives the default dark terminal palette with a readable muted colour", () => {
    const scheme = computeScheme();
    expect(scheme.dark).toBe(true);
    const t = terminalTheme(scheme);
    expect(t).toMatchObject({ background: "#0a0a0a", foreground: "#fafafa", cursor: "#d9c4a8", black: "#0a0a0a", red: "#ef646c", brightWhite: "#ffffff" });
    expect(t.selectionBackground).toBe(mix("#0a0a0a", "#d9c4a8", 0.3));
    expect(contrastRatio(scheme.muted, scheme.card)).toBeGreaterThanOrEqual(4.55);
    expect(terminalTheme(scheme, true).background).toBe("#00000000");
  });

  it("uses the light palette on a light theme", () => {
    const t = terminalTheme(computeScheme(PRESETS[1]));
    expect(t).toMatchObject({ black: "#20242b", red: "#b42332", brightWhite: "#18181b" });
  });
});
