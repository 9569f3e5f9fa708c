// A small line icon for each agent tool whose skill folder the Skills page lists, tinted per tool
// so the badges tell the folders apart at a glance; an unknown tool gets a plain ring.

const GLYPHS: Record<string, { d: string; color: string }> = {
  agents: { d: "M2.4 5a1.6 1.6 0 1 0 3.2 0a1.6 1.6 0 1 0-3.2 0M10.4 5a1.6 1.6 0 1 0 3.2 0a1.6 1.6 0 1 0-3.2 0M6.4 12a1.6 1.6 0 1 0 3.2 0a1.6 1.6 0 1 0-3.2 0M5.6 5h4.8M4.8 6.4l2.4 4.2M11.2 6.4l-2.4 4.2", color: "#94a3b8" },
  claude: { d: "M8 2v12M2 8h12M3.8 3.8l8.4 8.4M12.2 3.8l-8.4 8.4", color: "#d97757" },
  codex: { d: "M2.5 3.5h11v9h-11zM5 6.5l2 1.5-2 1.5M8.5 10h2.5", color: "#10a37f" },
  opencode: { d: "M5.5 4.5 2 8l3.5 3.5M10.5 4.5 14 8l-3.5 3.5M9 3 7 13", color: "#737373" },
  droid: { d: "M3.5 6h9v7h-9zM8 6V3M8 3h.01M6 9h.01M10 9h.01M6.5 11.5h3", color: "#f97316" },
  cursor: { d: "M4 2.5l8.5 5-3.8 1.1L7 12.5z", color: "#64748b" },
  copilot: { d: "M2 8.5l12-5.5-4.5 11-2.2-4.3zM7.3 9.7 14 3", color: "#8b5cf6" },
  gemini: { d: "M8 1.5C8.6 5.5 10.5 7.4 14.5 8 10.5 8.6 8.6 10.5 8 14.5 7.4 10.5 5.5 8.6 1.5 8 5.5 7.4 7.4 5.5 8 1.5z", color: "#4f8ef7" },
};
const OTHER = { d: "M8 2.5a5.5 5.5 0 1 0 0 11 5.5 5.5 0 1 0 0-11z", color: "currentColor" };

export function ToolIcon({ tool }: { tool: string }) {
  const { d, color } = GLYPHS[tool] ?? OTHER;
  return (
    <svg class="tool-icon" viewBox="0 0 16 16" width="12" height="12" aria-hidden="true" fill="none" stroke={color} stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round">
      <path d={d} />
    </svg>
  );
}
