// The Skills page's logic: the filter, the count line, the folder tabs and the new skill's name
// rule. No DOM.

export interface Skill {
  name: string;
  description: string;
  harness: string;
  harnessName: string;
  linkedFrom: string[];
  dir: string;
  file: string;
  enabled: boolean;
}

export interface SkillRoot {
  id: string;
  name: string;
  path: string;
  exists: boolean;
}

const TOOL_LABELS: Record<string, string> = {
  agents: "Agents",
  claude: "Claude Code",
  codex: "Codex",
  opencode: "opencode",
  droid: "Droid",
  cursor: "Cursor",
  copilot: "Copilot",
  gemini: "Gemini CLI",
};

export const NAME_PATTERN = /^[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?$/;
export const NAME_RULE = "Use lowercase letters, digits and hyphens (up to 64 characters)";

export function toolLabel(id: string): string {
  return TOOL_LABELS[id] ?? id;
}

export function linkedText(skill: Skill): string {
  return skill.linkedFrom.length ? `also in ${skill.linkedFrom.map(toolLabel).join(", ")}` : "";
}

export function matchesFilter(skill: Skill, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  if (!needle) return true;
  return [skill.name, skill.description, skill.harnessName].some((text) => text.toLowerCase().includes(needle));
}

// A tab keeps the skills of its tool and those linked from it.
export function inTab(skill: Skill, tab: string): boolean {
  return tab === "all" || skill.harness === tab || skill.linkedFrom.includes(tab);
}

export interface Tab {
  id: string;
  label: string;
  count: number;
}

// "All" and one tab per tool with skills, shown only when more than one tool has skills.
export function folderTabs(skills: Skill[]): Tab[] {
  const tools: string[] = [];
  for (const skill of skills) for (const id of [skill.harness, ...skill.linkedFrom]) if (!tools.includes(id)) tools.push(id);
  const owners = new Set(skills.map((s) => s.harness));
  if (owners.size < 2 && tools.length < 2) return [];
  return [
    { id: "all", label: "All", count: skills.length },
    ...tools.map((id) => ({ id, label: toolLabel(id), count: skills.filter((s) => inTab(s, id)).length })),
  ];
}

export function countText(skills: Skill[]): string {
  const off = skills.filter((s) => !s.enabled).length;
  return `${skills.length} skills` + (off ? ` · ${off} off` : "");
}

// The folder the new-skill dialog selects first: the first that exists, else "agents".
export function defaultFolder(roots: SkillRoot[]): string {
  return roots.find((r) => r.exists)?.id ?? "agents";
}
