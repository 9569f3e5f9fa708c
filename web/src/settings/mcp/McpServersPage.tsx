// The settings page "MCP servers": the servers the installed agent CLIs declare in their own
// configuration files (user-wide and the active project's), with adding one to several agents,
// removing one and opening its file. The project is the one active when the page opened.

import { useEffect, useRef, useState } from "preact/hooks";

import { onEscape } from "../../shared/dialogFocus";
import { errorText, invoke } from "../../native";
import { ToolIcon } from "../../skills/ToolIcon";
import { Confirm } from "../Confirm";
import { PageHeader, Switch } from "../parts";
import {
  activeTab,
  agentTabs,
  canAdd,
  failureLines,
  NAME_RULE,
  newServer,
  projectLabel,
  scopeLine,
  shownServers,
  targetText,
  validName,
  type AddForm,
  type Inventory,
  type McpAgent,
  type McpServer,
} from "./mcp";
import "./mcp.css";

export function McpServersPage({ project: openedWith }: { project: string | null }) {
  const [project] = useState(openedWith);
  const [inventory, setInventory] = useState<Inventory | null>(null);
  const [loading, setLoading] = useState(false);
  const [filter, setFilter] = useState("");
  const [tab, setTab] = useState("all");
  const [alert, setAlert] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<McpServer | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const load = async () => {
    setLoading(true);
    try {
      const next = await invoke<Inventory>("mcp_servers_list", { project });
      if (alive.current) setInventory(next);
    } catch (e) {
      if (!alive.current) return;
      setAlert(errorText(e));
      setInventory((current) => current ?? { agents: [], servers: [] });
    } finally {
      if (alive.current) setLoading(false);
    }
  };
  useEffect(() => void load(), []);

  const servers = inventory?.servers ?? [];
  const agents = inventory?.agents ?? [];
  const tabs = agentTabs(servers);
  const chosen = activeTab(tabs, tab);
  const shown = shownServers(servers, chosen, filter);
  const openConfig = (path: string) => {
    setAlert(null);
    return invoke("fs_open_default", { path }).catch((e) => setAlert(errorText(e)));
  };

  return (
    <section class="mcp-page" data-testid="mcp-page">
      <PageHeader
        title="MCP servers"
        badge="CLI agents only"
        badgeTitle="For agent CLIs you run in terminals, such as Claude Code or Codex. The Quillmark agent does not use this."
        description="MCP servers your agent CLIs already use, read from each one's configuration. The Quillmark agent does not use them. Changes keep each file's formatting; user-wide configs also get a one-time backup beside them."
        actions={
          <>
            <button type="button" aria-label="Refresh servers" title="Refresh servers" disabled={loading} onClick={() => void load()}>
              <span class={loading ? "mcp-spin" : ""}>↻</span>
            </button>
            <button type="button" class="primary" disabled={agents.length === 0} onClick={() => setAdding(true)}>
              Add server
            </button>
          </>
        }
      />
      <div class="mcp-filter">
        <input placeholder="Filter servers" aria-label="Filter servers" value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
        <span class="mcp-chip" title={project ?? undefined} data-testid="mcp-project">
          {projectLabel(project)}
        </span>
      </div>
      {tabs.length > 0 && (
        <div class="mcp-tabs" role="tablist" aria-label="Agents">
          {tabs.map((t) => (
            <button key={t.id} type="button" role="tab" aria-selected={t.id === chosen} onClick={() => setTab(t.id)}>
              {t.label} <span class="mcp-muted">{t.count}</span>
            </button>
          ))}
        </div>
      )}
      {alert && (
        <p class="mcp-alert" role="alert">
          {alert}
        </p>
      )}
      {inventory === null && <p class="mcp-muted">Reading agent configs…</p>}
      {inventory !== null && agents.length === 0 && <p class="mcp-muted">No supported agent CLI was found on this machine.</p>}
      {inventory !== null && agents.length > 0 && servers.length === 0 && <p class="mcp-muted">No MCP servers configured yet.</p>}
      {servers.length > 0 && shown.length === 0 && <p class="mcp-muted">No servers match.</p>}
      <ul class="mcp-list">
        {shown.map((s) => (
          <li class="mcp-row" key={`${s.agent}/${s.scope}/${s.name}/${s.configPath}`} data-testid="mcp-row" data-agent={s.agent}>
            <span class={`mcp-icon ${s.enabled ? "" : "mcp-dim"}`}>
              <ToolIcon tool={s.agent} />
            </span>
            <div class="mcp-main">
              <div class="mcp-title">
                <strong>{s.name}</strong>
                <span class="mcp-badge">{s.transport.toUpperCase()}</span>
                {s.managed && <span class="mcp-badge">Quillmark plugins</span>}
                {!s.enabled && <span class="mcp-badge">Off</span>}
              </div>
              <p class="mcp-muted">{scopeLine(s)}</p>
              <p class="mcp-target">{targetText(s)}</p>
              <p class="mcp-muted mcp-path">{s.configPath}</p>
            </div>
            <div class="mcp-buttons">
              <button type="button" onClick={() => void openConfig(s.configPath)}>
                Open config
              </button>
              {!s.managed && (
                <button type="button" onClick={() => setRemoving(s)}>
                  Remove
                </button>
              )}
            </div>
          </li>
        ))}
      </ul>
      <p class="mcp-muted">Agents read their configuration when they start: restart a running agent to pick up a change. Project servers come from the folder open in Quillmark.</p>
      {adding && <AddServerDialog agents={agents} onClose={() => setAdding(false)} onAdded={load} />}
      {removing && (
        <RemoveDialog
          server={removing}
          project={project}
          onClose={() => setRemoving(null)}
          onRemoved={(next) => {
            setInventory(next);
            setRemoving(null);
          }}
        />
      )}
    </section>
  );
}

function RemoveDialog({ server, project, onClose, onRemoved }: { server: McpServer; project: string | null; onClose(): void; onRemoved(next: Inventory): void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      onRemoved(await invoke<Inventory>("mcp_server_remove", { project, agent: server.agent, scope: server.scope, name: server.name }));
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Confirm title={`Remove ${server.name}?`} confirm="Remove" busy={busy} error={error} onCancel={onClose} onConfirm={() => void remove()}>
      <p class="modal-text">
        {server.agentName} will stop loading this server. It is removed from {server.configPath}.
      </p>
    </Confirm>
  );
}

function AddServerDialog({ agents, onClose, onAdded }: { agents: McpAgent[]; onClose(): void; onAdded(): Promise<void> }) {
  // Opening clears the fields and selects every agent.
  const [form, setForm] = useState<AddForm>({ name: "", transport: "stdio", command: "", url: "", agents: agents.map((a) => a.id) });
  const [busy, setBusy] = useState(false);
  const [failures, setFailures] = useState<string[]>([]);
  const update = (change: Partial<AddForm>) => setForm((f) => ({ ...f, ...change }));
  const toggleAgent = (id: string) => update({ agents: form.agents.includes(id) ? form.agents.filter((a) => a !== id) : [...form.agents, id] });

  const add = async (ev: Event) => {
    ev.preventDefault();
    if (!canAdd(form) || busy) return;
    setBusy(true);
    setFailures([]);
    let lines: string[];
    try {
      const failed = await invoke<[string, string][]>("mcp_server_add", { agents: form.agents, server: newServer(form) });
      lines = failureLines(failed, agents);
    } catch (e) {
      lines = [errorText(e)];
    }
    // The other agents may have the server now, whatever failed.
    await onAdded();
    setBusy(false);
    if (lines.length) setFailures(lines);
    else onClose();
  };
  return (
    <div class="modal-backdrop" role="presentation" onClick={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <form class="modal mcp-dialog" role="dialog" aria-modal="true" aria-labelledby="mcp-add-title" onSubmit={add} onKeyDown={onEscape(() => !busy && onClose())}>
        <h2 id="mcp-add-title">Add MCP server</h2>
        <div class="form-fields">
          <label>
            Name
            <input value={form.name} placeholder="github" autoFocus onInput={(e) => update({ name: e.currentTarget.value })} />
          </label>
          {form.name && !validName(form.name) && <p class="form-error">{NAME_RULE}</p>}
          <div class="mcp-transport" role="radiogroup" aria-label="Transport">
            <label>
              <input type="radio" name="mcp-transport" checked={form.transport === "stdio"} onChange={() => update({ transport: "stdio" })} />
              Local command
            </label>
            <label>
              <input type="radio" name="mcp-transport" checked={form.transport === "http"} onChange={() => update({ transport: "http" })} />
              Remote URL
            </label>
          </div>
          {form.transport === "stdio" ? (
            <label>
              Command
              <input value={form.command} placeholder="npx -y @modelcontextprotocol/server-github" onInput={(e) => update({ command: e.currentTarget.value })} />
            </label>
          ) : (
            <label>
              URL
              <input value={form.url} placeholder="https://mcp.example.com/mcp" onInput={(e) => update({ url: e.currentTarget.value })} />
            </label>
          )}
          <div class="mcp-agents">
            <span>Add to</span>
            {agents.map((a) => (
              <div class="mcp-agent-choice" key={a.id}>
                <Switch on={form.agents.includes(a.id)} label={`Add to ${a.name}`} disabled={busy} onToggle={() => toggleAgent(a.id)} />
                {a.name}
              </div>
            ))}
            <p class="mcp-muted">Added for all projects. Each config keeps its formatting and a one-time backup.</p>
          </div>
        </div>
        {failures.length > 0 && (
          <div class="form-error" role="alert">
            {failures.map((line) => (
              <p key={line}>{line}</p>
            ))}
          </div>
        )}
        <div class="modal-actions">
          <button type="button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="submit" class="primary" disabled={busy || !canAdd(form)}>
            {busy ? "Adding…" : "Add server"}
          </button>
        </div>
      </form>
    </div>
  );
}
