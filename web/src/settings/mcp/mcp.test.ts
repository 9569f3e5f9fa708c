import { describe, expect, it } from "vitest";

import {
  activeTab,
  agentTabs,
  canAdd,
  commandLine,
  failureLines,
  newServer,
  projectLabel,
  scopeLine,
  shownServers,
  splitCommand,
  targetText,
  validName,
  validUrl,
  type AddForm,
  type McpServer,
} from "./mcp";

function server(partial: Partial<McpServer>): McpServer {
  return {
    agent: "claude",
    agentName: "Claude Code",
    scope: "user",
    name: "github",
    transport: "stdio",
    target: "npx -y server-github",
    configPath: "/h/.claude.json",
    enabled: true,
    managed: false,
    ...partial,
  };
}

describe("new server fields", () => {
  it.each([
    ["github", true],
    ["my_server-2", true],
    ["a".repeat(64), true],
    ["a".repeat(65), false],
    ["", false],
    ["has space", false],
    ["dots.not", false],
    ["ünï", false],
  ])("name %j valid: %s", (name, ok) => {
    expect(validName(name)).toBe(ok);
  });

  it.each([
    ["https://example.com/mcp", true],
    ["http://127.0.0.1:8080", true],
    ["https://", false],
    ["https://a b", false],
    ["ftp://example.com", false],
    ["example.com/mcp", false],
  ])("url %j valid: %s", (url, ok) => {
    expect(validUrl(url)).toBe(ok);
  });

  it.each([
    ["npx -y @modelcontextprotocol/server-github", ["npx", "-y", "@modelcontextprotocol/server-github"]],
    ['node "/opt/my tools/server.js" --flag', ["node", "/opt/my tools/server.js", "--flag"]],
    ["run 'a b' \"\"", ["run", "a b", ""]],
    ['say "back\\"slash"', ["say", "back\\", "slash\""]],
    ["   spaced    out  ", ["spaced", "out"]],
    ["", []],
  ])("splits %j", (text, words) => {
    expect(splitCommand(text)).toEqual(words);
  });

  // A row shows the stored words so that reading the line back gives the same words.
  it.each<[string[], string]>([
    [["node", "/opt/my srv/index.js", "--flag", "single q", "--x=1"], 'node "/opt/my srv/index.js" --flag "single q" --x=1'],
    [["npx", "-y", "@scope/server"], "npx -y @scope/server"],
    [["run", ""], 'run ""'],
    [["run", " ", "a  b"], 'run " " "a  b"'],
    [["say", 'he said "hi"'], `say 'he said "hi"'`],
    [["say", "it's here"], `say "it's here"`],
    [["echo", '"quoted"', "'x"], `echo '"quoted"' "'x"`],
    [["it's", 'a"b'], `it's a"b`],
  ])("shows %j as %s", (words, line) => {
    expect(commandLine(words)).toBe(line);
    expect(splitCommand(line)).toEqual(words);
  });

  it("shows a URL, or says there is nothing, when there are no words", () => {
    expect(targetText(server({ words: ["a b"], target: "a b" }))).toBe('"a b"');
    expect(targetText(server({ transport: "http", words: [], target: "https://x.dev/mcp" }))).toBe("https://x.dev/mcp");
    expect(targetText(server({ words: [], target: "" }))).toBe("No command or URL");
  });

  const form = (partial: Partial<AddForm>): AddForm => ({ name: "github", transport: "stdio", command: "npx srv", url: "", agents: ["claude"], ...partial });
  it.each<[string, Partial<AddForm>, boolean]>([
    ["complete command", {}, true],
    ["blank command", { command: "   " }, false],
    ["bad name", { name: "a b" }, false],
    ["no agent", { agents: [] }, false],
    ["remote with a URL", { transport: "http", url: "https://x.dev/mcp" }, true],
    ["remote without a scheme", { transport: "http", url: "x.dev/mcp" }, false],
  ])("can add: %s", (_name, partial, ok) => {
    expect(canAdd(form(partial))).toBe(ok);
  });

  it("builds the new server from the form", () => {
    expect(newServer(form({ command: 'node "my server.js" -v' }))).toEqual({ name: "github", transport: "stdio", command: "node", args: ["my server.js", "-v"], url: "" });
    expect(newServer(form({ transport: "http", url: "https://x.dev/mcp", command: "ignored" }))).toEqual({ name: "github", transport: "http", command: "", args: [], url: "https://x.dev/mcp" });
  });

  it("names the agents whose files failed", () => {
    expect(failureLines([["codex", "Is a directory (os error 21)"]], [{ id: "codex", name: "Codex" }])).toEqual(["Codex: Is a directory (os error 21)"]);
    expect(failureLines([["gone", "x"]], [])).toEqual(["gone: x"]);
  });
});

describe("server list", () => {
  const servers = [
    server({ name: "github" }),
    server({ name: "linear", agent: "codex", agentName: "Codex", target: "https://mcp.linear.app/mcp", scope: "project" }),
    server({ name: "files", agent: "codex", agentName: "Codex", target: "node files.js" }),
  ];

  it("counts servers per agent tab, none for a single agent", () => {
    expect(agentTabs(servers)).toEqual([
      { id: "all", label: "All", count: 3 },
      { id: "claude", label: "Claude Code", count: 1 },
      { id: "codex", label: "Codex", count: 2 },
    ]);
    expect(agentTabs(servers.slice(1))).toEqual([]);
  });

  it("falls back to All when the chosen agent vanishes", () => {
    expect(activeTab(agentTabs(servers), "codex")).toBe("codex");
    expect(activeTab(agentTabs(servers.slice(1)), "codex")).toBe("all");
  });

  it.each<[string, string, string[]]>([
    ["all", "", ["github", "linear", "files"]],
    ["codex", "", ["linear", "files"]],
    ["all", "CLAUDE", ["github"]],
    ["all", "linear.app", ["linear"]],
    ["codex", "git", []],
  ])("tab %s, filter %j", (tab, filter, names) => {
    expect(shownServers(servers, tab, filter).map((s) => s.name)).toEqual(names);
  });

  it("labels scopes and the project chip", () => {
    expect(servers.map(scopeLine)).toEqual(["Claude Code · All projects", "Codex · This project (shared)", "Codex · All projects"]);
    expect(scopeLine(server({ scope: "local" }))).toBe("Claude Code · This project (private)");
    expect([projectLabel("/home/a/work/"), projectLabel("C:\\src\\app"), projectLabel(null)]).toEqual(["work", "app", "No project open"]);
  });
});
