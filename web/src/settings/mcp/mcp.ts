// The MCP servers page's rules: the filter, the agent tabs, the project chip, the new server's
// fields and the add call's failures. No DOM.

export interface McpServer {
  agent: string;
  agentName: string;
  scope: "user" | "local" | "project";
  name: string;
  transport: string;
  target: string;
  configPath: string;
  enabled: boolean;
  managed: boolean;
  words?: string[]; // the command and its arguments (masked); empty for a URL
}

export interface McpAgent {
  id: string;
  name: string;
}

export interface Inventory {
  agents: McpAgent[];
  servers: McpServer[];
}

export interface NewServer {
  name: string;
  transport: "stdio" | "http";
  command: string;
  args: string[];
  url: string;
}

export const SCOPE_LABELS: Record<string, string> = {
  user: "All projects",
  local: "This project (private)",
  project: "This project (shared)",
};

export const NAME_RULE = "Use letters, digits, - or _.";
const NAME_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;
const URL_PATTERN = /^https?:\/\/\S+$/;

export function validName(name: string): boolean {
  return NAME_PATTERN.test(name);
}

export function validUrl(url: string): boolean {
  return URL_PATTERN.test(url);
}

export function scopeLine(server: McpServer): string {
  return `${server.agentName} · ${SCOPE_LABELS[server.scope] ?? server.scope}`;
}

export function matchesFilter(server: McpServer, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  if (!needle) return true;
  return [server.name, server.agentName, server.target].some((t) => t.toLowerCase().includes(needle));
}

export interface Tab {
  id: string;
  label: string;
  count: number;
}

// "All" and one tab per agent with servers, in the order the servers list them; none while only
// one agent's servers are listed.
export function agentTabs(servers: McpServer[]): Tab[] {
  const agents: Tab[] = [];
  for (const s of servers) {
    const tab = agents.find((t) => t.id === s.agent);
    if (tab) tab.count += 1;
    else agents.push({ id: s.agent, label: s.agentName, count: 1 });
  }
  if (agents.length < 2) return [];
  return [{ id: "all", label: "All", count: servers.length }, ...agents];
}

// A chosen agent that is no longer listed falls back to "All".
export function activeTab(tabs: Tab[], chosen: string): string {
  return tabs.some((t) => t.id === chosen) ? chosen : "all";
}

export function shownServers(servers: McpServer[], tab: string, filter: string): McpServer[] {
  return servers.filter((s) => (tab === "all" || s.agent === tab) && matchesFilter(s, filter));
}

// The folder's last name, whichever separator it uses.
export function projectLabel(folder: string | null): string {
  if (!folder) return "No project open";
  const parts = folder.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? folder;
}

// A quoted run (double or single quotes) is one word without its quotes; there are no escapes.
export function splitCommand(text: string): string[] {
  const words: string[] = [];
  const pattern = /"([^"]*)"|'([^']*)'|(\S+)/g;
  for (const m of text.matchAll(pattern)) words.push(m[1] ?? m[2] ?? m[3]);
  return words;
}

// The words as one line that splitCommand reads back as the same words: an empty word, one with
// white space or one that begins with a quote is quoted (single quotes when it holds a double one).
export function commandLine(words: string[]): string {
  return words
    .map((w) => {
      if (w !== "" && !/\s/.test(w) && !/^["']/.test(w)) return w;
      return w.includes('"') && !w.includes("'") ? `'${w}'` : `"${w}"`;
    })
    .join(" ");
}

// What a row shows: the command line with its arguments quoted where needed, else the URL.
export function targetText(server: McpServer): string {
  if (server.words?.length) return commandLine(server.words);
  return server.target || "No command or URL";
}

export interface AddForm {
  name: string;
  transport: "stdio" | "http";
  command: string;
  url: string;
  agents: string[];
}

export function canAdd(form: AddForm): boolean {
  const target = form.transport === "stdio" ? form.command.trim() !== "" : validUrl(form.url);
  return validName(form.name) && target && form.agents.length > 0;
}

export function newServer(form: AddForm): NewServer {
  if (form.transport === "http") return { name: form.name, transport: "http", command: "", args: [], url: form.url };
  const [command = "", ...args] = splitCommand(form.command);
  return { name: form.name, transport: "stdio", command, args, url: "" };
}

// The add call answers [agent id, error] pairs for the agents it could not change; a line names
// the agent as the list does.
export function failureLines(failures: [string, string][], agents: McpAgent[]): string[] {
  return failures.map(([id, error]) => `${agents.find((a) => a.id === id)?.name ?? id}: ${error}`);
}
