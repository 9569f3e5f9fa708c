// The Plugins page's rules: the catalog's grouping and search, a card's lines and action, the
// agent and client rows' status, the file access texts and the clean-up's result. No DOM.

export interface Availability {
  installed: boolean;
  canEdit: boolean;
  connected: boolean;
  driver: string | null;
  message: string;
}

export interface PluginInfo {
  id: string;
  name: string;
  description: string;
  category: string;
  logo: string;
  homepage: string;
  terms: string;
  auth: "none" | "oauth";
  enabled: boolean;
  signedIn: boolean;
  localApp: boolean;
  availability: Availability | null;
  documentProvider: string | null;
}

export interface Activity {
  synced: boolean;
  lastSeen: number;
}

// An installed agent or a registered client (clients add `format` and carry their age in activity).
export interface AgentInfo {
  id: string;
  name: string;
  configPath: string;
  registered: boolean;
  lastSeen?: number | null;
  activity: Activity | null;
  error: string | null;
  format?: string;
}

export interface DiscoveredClient {
  id: string;
  name: string;
  lastSeen: number;
  synced: boolean;
}

export type FilesAccess = "ask" | "always" | "off";

export interface AppGrant {
  app: string;
  projectId: string;
}

export interface PluginsState {
  plugins: PluginInfo[];
  agents: AgentInfo[];
  clients: AgentInfo[];
  discoveredClients: DiscoveredClient[];
  runtime: string | null;
  agentsConnected: boolean;
  filesEnabled: boolean;
  filesAccess: FilesAccess | null;
  filesAvailable: boolean;
  appGrants: AppGrant[];
  bridgeConfig: unknown;
  error: string | null;
}

// The page's one running action: a plugin id, "connect-agents" or "file-access".
export interface Busy {
  id: string;
  enabled: boolean;
}

export const POLL_MS = 15_000;
// An agent seen within this many seconds counts as connected.
export const CONNECTED_WITHIN_S = 600;
export const CLIENT_NAME_MAX = 80;

export function anyEnabled(state: PluginsState): boolean {
  return state.plugins.some((p) => p.enabled);
}

export function matchesSearch(plugin: PluginInfo, text: string): boolean {
  const needle = text.trim().toLowerCase();
  if (!needle) return true;
  return [plugin.name, plugin.description, plugin.category].some((t) => t.toLowerCase().includes(needle));
}

export function noMatchText(text: string): string {
  return `No plugins match “${text}”.`;
}

// The categories in the catalog's order, each with its plugins in that order.
export function groupByCategory(plugins: PluginInfo[]): { category: string; plugins: PluginInfo[] }[] {
  const groups: { category: string; plugins: PluginInfo[] }[] = [];
  for (const plugin of plugins) {
    const group = groups.find((g) => g.category === plugin.category);
    if (group) group.plugins.push(plugin);
    else groups.push({ category: plugin.category, plugins: [plugin] });
  }
  return groups;
}

export function isRemoteService(plugin: PluginInfo): boolean {
  return !plugin.localApp && !plugin.documentProvider;
}

export function untrustedText(plugin: PluginInfo): string | null {
  return isRemoteService(plugin) ? `${plugin.name} receives what agents send to it. Treat its replies as untrusted.` : null;
}

function hasDriver(a: Availability): boolean {
  return a.driver === "mcp" || a.driver === "com";
}

export function availabilityText(plugin: PluginInfo): string | null {
  const a = plugin.availability;
  if (!a) return null;
  const editor = plugin.documentProvider ? " · built-in editor too" : "";
  if (a.driver === "mcp") return "Local · Agents use its own MCP server" + editor;
  if (a.driver === "com") return "Local · Agents use its automation API" + editor;
  if (plugin.documentProvider) return "Opens in a Quillmark pane · no app needed";
  return a.installed ? "Local · No automation API" : "Local · Not found";
}

export type CardAction =
  | { kind: "badge"; label: string; tooltip: string }
  | { kind: "browser" }
  | { kind: "spinner" }
  | { kind: "sign-in" }
  | { kind: "added" }
  | { kind: "add"; tooltip: string };

// The action column, first rule that fits.
export function cardAction(plugin: PluginInfo, busy: Busy | null): CardAction {
  const a = plugin.availability;
  if (plugin.localApp && a) {
    const label = hasDriver(a) ? "Ready" : a.installed ? "No automation" : "Not found";
    return { kind: "badge", label, tooltip: a.message };
  }
  const oauth = plugin.auth === "oauth";
  if (busy?.id === plugin.id) return oauth && busy.enabled && !plugin.signedIn ? { kind: "browser" } : { kind: "spinner" };
  if (plugin.enabled && oauth && !plugin.signedIn) return { kind: "sign-in" };
  if (plugin.enabled) return { kind: "added" };
  return { kind: "add", tooltip: oauth ? `Sign in with ${plugin.name} to add it` : `Add ${plugin.name}` };
}

export function editorLabel(name: string): string {
  return name.replace(/^Microsoft /, "");
}

export function removeLabel(plugin: PluginInfo): string {
  return plugin.auth === "oauth" ? "Remove and sign out" : "Remove";
}

export function termsLabel(plugin: PluginInfo): string {
  return plugin.localApp ? "License / terms" : "Terms of use";
}

export interface RowStatus {
  label: string;
  detail: string;
  tone: "ok" | "warn" | "off";
}

export function ageText(seconds: number): string {
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)} h ago`;
  return `${Math.floor(seconds / 86_400)} d ago`;
}

// An agent's or client's status, first rule that fits:
// 1. registered, no error, activity not synced: "Refresh required";
// 2. no plugin enabled, or an error: "Off" / "Not connected";
// 3. registered and seen within 600 s: "Connected";
// 4. registered: "Restart required" (never seen) or "Configured";
// 5. else as in 2.
export function rowStatus(row: AgentInfo, pluginsEnabled: boolean): RowStatus {
  const seen = row.lastSeen ?? row.activity?.lastSeen ?? null;
  const off: RowStatus = pluginsEnabled ? { label: "Not connected", detail: "", tone: "off" } : { label: "Off", detail: "", tone: "off" };
  if (row.registered && !row.error && row.activity && !row.activity.synced) {
    return { label: "Refresh required", detail: "Reload if tools do not refresh automatically", tone: "warn" };
  }
  if (!pluginsEnabled || row.error) return off;
  if (row.registered && seen !== null && seen < CONNECTED_WITHIN_S) {
    return { label: "Connected", detail: (row.activity?.synced ? "Catalog read · " : "") + "Seen " + ageText(seen), tone: "ok" };
  }
  if (row.registered) {
    return seen === null
      ? { label: "Restart required", detail: "Start or restart it to use plugins", tone: "warn" }
      : { label: "Configured", detail: "Seen " + ageText(seen), tone: "ok" };
  }
  return off;
}

// A client that reached the gateway without registration reads as a registered one.
export function discoveredRow(client: DiscoveredClient): AgentInfo {
  return {
    id: client.id,
    name: client.name,
    configPath: "Detected through MCP",
    registered: true,
    lastSeen: client.lastSeen,
    activity: { synced: client.synced, lastSeen: client.lastSeen },
    error: null,
  };
}

export function currentAccess(state: PluginsState): FilesAccess {
  return state.filesAccess ?? (state.filesEnabled ? "always" : "ask");
}

export const ACCESS_CHOICES: { id: FilesAccess; label: string; text: string }[] = [
  { id: "ask", label: "Ask first", text: "The first time an agent in a terminal uses files, Quillmark asks you." },
  { id: "always", label: "Always", text: "Agents may use files in their terminal's project without asking." },
  { id: "off", label: "Off", text: "Agents get no file tools." },
];

export function accessText(access: FilesAccess, available: boolean): string {
  if (!available) return "Scoped file tools are currently available on Windows only.";
  const choice = ACCESS_CHOICES.find((c) => c.id === access)?.text ?? "";
  if (access === "off") return choice;
  return "Agents can list folders, read text, create documents and open them in panes of their terminal's project. " + choice;
}

export function grantText(grant: AppGrant, projects: { id: string; name: string }[]): string {
  const app = grant.app.charAt(0).toUpperCase() + grant.app.slice(1);
  const project = projects.find((p) => p.id === grant.projectId);
  return `${app} in ${project ? project.name : "a removed project"}`;
}

export interface CleanupReport {
  removed: boolean;
  errors: string[];
}

export function cleanupText(report: CleanupReport, removing: boolean): string {
  if (report.errors.length) return "Some configurations need a manual edit: " + report.errors.join("; ");
  return removing ? "Removed. Restart running agents for the change to apply." : "Session hooks restored. Use Connect agents to add the plugin bridge again.";
}

export const CLIENT_FORMATS: { id: string; label: string }[] = [
  { id: "json", label: "JSON / JSONC — mcpServers" },
  { id: "typed-json", label: "JSON / JSONC — typed stdio" },
  { id: "open-code", label: "JSON / JSONC — command array (OpenCode)" },
  { id: "copilot", label: "JSON — local tools (Copilot)" },
  { id: "toml", label: "TOML — mcp_servers" },
];

export function canRegister(name: string, path: string): boolean {
  return name.trim() !== "" && path.trim() !== "";
}

export function bridgeText(config: unknown): string {
  return JSON.stringify(config ?? null, null, 2);
}
