import { describe, expect, it } from "vitest";

import { countText, defaultFolder, folderTabs, inTab, linkedText, matchesFilter, NAME_PATTERN, type Skill } from "./skills";

function skill(partial: Partial<Skill>): Skill {
  return {
    name: "s",
    description: "",
    harness: "agents",
    harnessName: "Agents",
    linkedFrom: [],
    dir: "/h/.agents/skills/s",
    file: "/h/.agents/skills/s/SKILL.md",
    enabled: true,
    ...partial,
  };
}

describe("skills page", () => {
  it.each([
    ["a".repeat(64), true],
    ["a".repeat(65), false],
    ["a-", false],
    ["-a", false],
    ["a--b", true],
    ["x", true],
    ["A", false],
  ])("checks the name %s", (name, ok) => {
    expect(NAME_PATTERN.test(name)).toBe(ok);
  });

  it("filters by name, description or tool name, ignoring case", () => {
    const s = skill({ name: "Review", description: "Checks migrations", harnessName: "Claude Code" });
    expect(["review", "MIGRATION", "claude", ""].map((f) => matchesFilter(s, f))).toEqual([true, true, true, true]);
    expect(matchesFilter(s, "codex")).toBe(false);
  });

  it("counts the skills that are off", () => {
    expect(countText([skill({}), skill({})])).toBe("2 skills");
    expect(countText([skill({}), skill({ enabled: false })])).toBe("2 skills · 1 off");
  });

  it("shows a linked skill under the tool it is linked from too", () => {
    const shared = skill({ name: "shared", linkedFrom: ["claude"] });
    const own = skill({ name: "own", harness: "codex", harnessName: "Codex" });
    expect(inTab(shared, "claude")).toBe(true);
    expect(linkedText(shared)).toBe("also in Claude Code");
    expect(folderTabs([shared, own])).toEqual([
      { id: "all", label: "All", count: 2 },
      { id: "agents", label: "Agents", count: 1 },
      { id: "claude", label: "Claude Code", count: 1 },
      { id: "codex", label: "Codex", count: 1 },
    ]);
    expect(folderTabs([own])).toEqual([]);
  });

  it("selects the first folder that exists for a new skill", () => {
    const root = (id: string, exists: boolean) => ({ id, name: id, path: `/h/${id}`, exists });
    expect(defaultFolder([root("agents", false), root("claude", true)])).toBe("claude");
    expect(defaultFolder([root("agents", false)])).toBe("agents");
  });
});
