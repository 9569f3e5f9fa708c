import { describe, expect, it } from "vitest";

import {
  accessText,
  ageText,
  availabilityText,
  cardAction,
  cleanupText,
  discoveredRow,
  groupByCategory,
  grantText,
  matchesSearch,
  rowStatus,
  untrustedText,
  type AgentInfo,
  type PluginInfo,
} from "./plugins";

function plugin(partial: Partial<PluginInfo>): PluginInfo {
  return {
    id: "p",
    name: "P",
    description: "",
    category: "Creativity",
    logo: "",
    homepage: "https://example.com",
    terms: "https://example.com/terms",
    auth: "none",
    enabled: false,
    signedIn: false,
    localApp: false,
    availability: null,
    documentProvider: null,
    ...partial,
  };
}

function agent(partial: Partial<AgentInfo>): AgentInfo {
  return { id: "claude", name: "Claude Code", configPath: "/h/.claude.json", registered: true, lastSeen: null, activity: null, error: null, ...partial };
}

describe("agent and client status", () => {
  const synced = (lastSeen: number) => ({ synced: true, lastSeen });
  it.each<[string, Partial<AgentInfo>, boolean, string, string]>([
    ["seen 599 s ago", { lastSeen: 599, activity: synced(599) }, true, "Connected", "Catalog read · Seen 9 min ago"],
    ["seen 600 s ago", { lastSeen: 600, activity: synced(600) }, true, "Configured", "Seen 10 min ago"],
    ["seen, activity unknown", { lastSeen: 5 }, true, "Connected", "Seen just now"],
    ["never seen", {}, true, "Restart required", "Start or restart it to use plugins"],
    ["out of step", { lastSeen: 5, activity: { synced: false, lastSeen: 5 } }, true, "Refresh required", "Reload if tools do not refresh automatically"],
    ["out of step, nothing enabled", { activity: { synced: false, lastSeen: 5 } }, false, "Refresh required", "Reload if tools do not refresh automatically"],
    ["out of step with an error", { error: "bad file", activity: { synced: false, lastSeen: 5 } }, true, "Not connected", ""],
    ["an error", { error: "bad file", lastSeen: 5 }, true, "Not connected", ""],
    ["nothing enabled", { lastSeen: 5, activity: synced(5) }, false, "Off", ""],
    ["not registered", { registered: false }, true, "Not connected", ""],
    ["a client's age from its activity", { lastSeen: undefined, activity: synced(30) }, true, "Connected", "Catalog read · Seen just now"],
  ])("%s", (_name, row, enabled, label, detail) => {
    const status = rowStatus(agent(row), enabled);
    expect([status.label, status.detail]).toEqual([label, detail]);
  });

  it("reads a discovered client as registered, its path as detected", () => {
    const row = discoveredRow({ id: "x", name: "Other", lastSeen: 3700, synced: true });
    expect(row.configPath).toBe("Detected through MCP");
    expect(rowStatus(row, true)).toEqual({ label: "Configured", detail: "Seen 1 h ago", tone: "ok" });
  });

  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1 min ago"],
    [3599, "59 min ago"],
    [3600, "1 h ago"],
    [86_399, "23 h ago"],
    [86_400, "1 d ago"],
    [200_000, "2 d ago"],
  ])("writes an age of %i s as %s", (seconds, text) => {
    expect(ageText(seconds)).toBe(text);
  });
});

describe("catalog", () => {
  const catalog = [
    plugin({ id: "a", name: "Tldraw", description: "Whiteboard", category: "Creativity" }),
    plugin({ id: "b", name: "Notion", description: "Docs and wikis", category: "Productivity" }),
    plugin({ id: "c", name: "Mermaid", description: "Diagrams", category: "Creativity" }),
  ];

  it("groups by category in catalog order", () => {
    expect(groupByCategory(catalog).map((g) => [g.category, g.plugins.map((p) => p.id)])).toEqual([
      ["Creativity", ["a", "c"]],
      ["Productivity", ["b"]],
    ]);
  });

  it.each([
    ["tld", ["a"]],
    ["WIKI", ["b"]],
    ["creativ", ["a", "c"]],
    ["  ", ["a", "b", "c"]],
    ["nothing", []],
  ])("searches %j in name, description and category", (text, ids) => {
    expect(catalog.filter((p) => matchesSearch(p, text)).map((p) => p.id)).toEqual(ids);
  });

  const avail = (driver: string | null, installed = true) => ({ installed, canEdit: false, connected: driver !== null, driver, message: "why" });
  it.each<[string, Partial<PluginInfo>, string | null]>([
    ["a service", {}, null],
    ["mcp driver", { localApp: true, availability: avail("mcp") }, "Local · Agents use its own MCP server"],
    ["com driver with an editor", { localApp: true, availability: avail("com"), documentProvider: "spreadsheet" }, "Local · Agents use its automation API · built-in editor too"],
    ["an editor, no driver", { localApp: true, availability: avail(null, false), documentProvider: "spreadsheet" }, "Opens in a Quillmark pane · no app needed"],
    ["installed, no driver", { localApp: true, availability: avail("none") }, "Local · No automation API"],
    ["not found", { localApp: true, availability: avail(null, false) }, "Local · Not found"],
  ])("availability line: %s", (_name, p, text) => {
    expect(availabilityText(plugin(p))).toBe(text);
  });

  it("warns about replies only for remote services", () => {
    expect(untrustedText(plugin({ name: "Linear" }))).toBe("Linear receives what agents send to it. Treat its replies as untrusted.");
    expect(untrustedText(plugin({ localApp: true }))).toBeNull();
    expect(untrustedText(plugin({ documentProvider: "spreadsheet" }))).toBeNull();
  });

  it.each<[string, Partial<PluginInfo>, { id: string; enabled: boolean } | null, unknown]>([
    ["local, ready", { localApp: true, availability: avail("mcp") }, null, { kind: "badge", label: "Ready", tooltip: "why" }],
    ["local, installed", { localApp: true, availability: avail("none") }, null, { kind: "badge", label: "No automation", tooltip: "why" }],
    ["local, missing", { localApp: true, availability: avail(null, false) }, null, { kind: "badge", label: "Not found", tooltip: "why" }],
    ["oauth being added", { auth: "oauth" }, { id: "p", enabled: true }, { kind: "browser" }],
    ["oauth being removed", { auth: "oauth", enabled: true }, { id: "p", enabled: false }, { kind: "spinner" }],
    ["another plugin busy", {}, { id: "q", enabled: true }, { kind: "add", tooltip: "Add P" }],
    ["enabled, not signed in", { auth: "oauth", enabled: true }, null, { kind: "sign-in" }],
    ["enabled", { enabled: true }, null, { kind: "added" }],
    ["oauth, not added", { auth: "oauth" }, null, { kind: "add", tooltip: "Sign in with P to add it" }],
  ])("action: %s", (_name, p, busy, action) => {
    expect(cardAction(plugin(p), busy)).toEqual(action);
  });

  it("has our own logo file for every catalog logo", () => {
    const catalogs = import.meta.glob<{ logo?: string }[]>("../../../../src/plugins/catalog/*.json", { import: "default", eager: true });
    const files = Object.keys(import.meta.glob("../../../public/plugins/*")).map((path) => path.replace("../../../public", ""));
    const logos = Object.values(catalogs).flatMap((entries) => entries.map((e) => e.logo ?? "").filter(Boolean));
    expect(logos.length).toBeGreaterThan(0);
    expect(logos.filter((logo) => !files.includes(logo))).toEqual([]);
  });
});

describe("file access and grants", () => {
  it.each<["ask" | "always" | "off", boolean, string]>([
    ["ask", true, "Agents can list folders, read text, create documents and open them in panes of their terminal's project. The first time an agent in a terminal uses files, Quillmark asks you."],
    ["always", true, "Agents can list folders, read text, create documents and open them in panes of their terminal's project. Agents may use files in their terminal's project without asking."],
    ["off", true, "Agents get no file tools."],
    ["off", false, "Scoped file tools are currently available on Windows only."],
  ])("%s (available %s)", (access, available, text) => {
    expect(accessText(access, available)).toBe(text);
  });

  it("names the grant's application and project", () => {
    const projects = [{ id: "p1", name: "work" }];
    expect(grantText({ app: "excel", projectId: "p1" }, projects)).toBe("Excel in work");
    expect(grantText({ app: "excel", projectId: "gone" }, projects)).toBe("Excel in a removed project");
  });

  it("reports the clean-up", () => {
    expect(cleanupText({ removed: true, errors: ["a: denied", "b: busy"] }, true)).toBe("Some configurations need a manual edit: a: denied; b: busy");
    expect(cleanupText({ removed: true, errors: [] }, true)).toBe("Removed. Restart running agents for the change to apply.");
    expect(cleanupText({ removed: false, errors: [] }, false)).toBe("Session hooks restored. Use Connect agents to add the plugin bridge again.");
  });
});
