// The "Agent CLIs" section: the installed agents, the registered and the discovered MCP clients
// with their status, the client switch and removal, registering a client and the bridge entry.

import { useState } from "preact/hooks";

import { onEscape } from "../../shared/dialogFocus";
import { errorText, openDialog } from "../../native";
import { Switch } from "../parts";
import { bridgeText, canRegister, CLIENT_FORMATS, CLIENT_NAME_MAX, discoveredRow, rowStatus, type AgentInfo, type PluginsState } from "./plugins";

interface Props {
  state: PluginsState;
  pluginsEnabled: boolean;
  busy: boolean;
  onConnect(): void;
  onClientSwitch(client: AgentInfo, enabled: boolean): void;
  onRemoveClient(client: AgentInfo): void;
  onRegister(name: string, configPath: string, format: string): Promise<string | null>;
}

function AgentRow({ row, pluginsEnabled, client }: { row: AgentInfo; pluginsEnabled: boolean; client?: { busy: boolean; onSwitch(on: boolean): void; onRemove(): void } }) {
  const status = rowStatus(row, pluginsEnabled);
  return (
    <li class="agent-row" data-testid="agent-row" data-name={row.name}>
      <div class="agent-row-main">
        <span class={`agent-dot agent-dot-${status.tone}`} aria-hidden="true" />
        <div class="agent-text">
          <strong class="agent-name" title={row.name}>
            {row.name}
          </strong>
          <span class="plugins-muted agent-path" title={row.configPath}>
            {row.configPath}
          </span>
          {status.detail && <span class="plugins-muted">{status.detail}</span>}
        </div>
        <span class={`plugins-badge agent-status agent-status-${status.tone}`}>{status.label}</span>
        {client && (
          <>
            <Switch on={row.registered} label={`Connect ${row.name}`} disabled={client.busy} onToggle={() => client.onSwitch(!row.registered)} />
            <button type="button" disabled={client.busy} onClick={client.onRemove}>
              Remove
            </button>
          </>
        )}
      </div>
      {row.error && (
        <p class="plugins-alert agent-error" role="alert">
          {row.error}
        </p>
      )}
    </li>
  );
}

export function AgentSection(p: Props) {
  const { state } = p;
  const [registering, setRegistering] = useState(false);
  const rows = state.agents.length + state.clients.length + state.discoveredClients.length;
  return (
    <section class="settings-section plugins-agents">
      <h4>Agent CLIs</h4>
      {!state.runtime && <p class="plugins-alert">Install Node.js or Bun so agents can reach plugins.</p>}
      {state.agents.length === 0 && <p class="plugins-muted">No supported agent CLI was found on this machine.</p>}
      {rows > 0 && (
        <ul class="agent-list">
          {state.agents.map((a) => (
            <AgentRow key={`agent-${a.id}`} row={a} pluginsEnabled={p.pluginsEnabled} />
          ))}
          {state.clients.map((c) => (
            <AgentRow
              key={`client-${c.id}`}
              row={c}
              pluginsEnabled={p.pluginsEnabled}
              client={{ busy: p.busy, onSwitch: (on) => p.onClientSwitch(c, on), onRemove: () => p.onRemoveClient(c) }}
            />
          ))}
          {state.discoveredClients.map((d) => (
            <AgentRow key={`seen-${d.id}`} row={discoveredRow(d)} pluginsEnabled={p.pluginsEnabled} />
          ))}
        </ul>
      )}
      <div class="plugins-buttons">
        <button type="button" onClick={() => setRegistering(true)}>
          Connect another MCP client
        </button>
      </div>
      <p class="plugins-muted">
        Register any CLI with MCP tools support, then enable its connection with the switch. Only its quillmark entry is changed; a configuration backup is kept. No client code
        changes are needed.
      </p>
      <div class="plugins-buttons">
        <button type="button" class="primary" disabled={!state.runtime || p.busy} onClick={p.onConnect}>
          {state.agentsConnected ? "Check agent connections" : "Connect agents"}
        </button>
      </div>
      <p class="plugins-muted">
        One connection serves every plugin. Start or restart an agent after connecting it. "Connected" confirms MCP access, not model visibility. Enable Quillmark tools or tool
        discovery in your client. Check connections after installing another supported CLI. Plugin changes announce tool-list updates; clients that do not refresh show "Refresh
        required".
      </p>
      {state.bridgeConfig !== null && state.bridgeConfig !== undefined && (
        <details class="plugins-bridge">
          <summary>Other MCP clients</summary>
          <p class="plugins-muted">
            Merge this entry into your client's MCP configuration, then start it in a Quillmark terminal. Configuration formats may differ between clients. The client must
            expose the tools to its model, directly or through discovery. Current capabilities are also available at the MCP resource quillmark://plugins.
          </p>
          <pre>{bridgeText(state.bridgeConfig)}</pre>
        </details>
      )}
      <p class="plugins-muted">Sign-ins stay in your system's credential store and removing a plugin signs out. Each service's own terms apply to its use.</p>
      {registering && <RegisterClientDialog onClose={() => setRegistering(false)} onRegister={p.onRegister} />}
    </section>
  );
}

function RegisterClientDialog({ onClose, onRegister }: { onClose(): void; onRegister: Props["onRegister"] }) {
  const [name, setName] = useState("");
  const [path, setPath] = useState("");
  const [format, setFormat] = useState("json");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const browse = async () => {
    try {
      const chosen = await openDialog({ title: "MCP configuration file", filters: [{ name: "MCP configuration", extensions: ["json", "jsonc", "toml"] }] });
      if (typeof chosen === "string") setPath(chosen);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const submit = async (ev: Event) => {
    ev.preventDefault();
    if (!canRegister(name, path) || busy) return;
    setBusy(true);
    setError(null);
    const failure = await onRegister(name.trim(), path, format);
    setBusy(false);
    // Nothing typed is lost on a failure: the dialog stays with its fields.
    if (failure) setError(failure);
    else onClose();
  };
  return (
    <div class="modal-backdrop" role="presentation" onClick={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <form class="modal plugins-dialog" role="dialog" aria-modal="true" aria-labelledby="register-client-title" onSubmit={submit} onKeyDown={onEscape(() => !busy && onClose())}>
        <h2 id="register-client-title">Register an MCP client</h2>
        <p class="modal-text">Select the CLI's existing configuration. Registering does not edit it or run the CLI.</p>
        <div class="form-fields">
          <label>
            Client name
            <input value={name} maxLength={CLIENT_NAME_MAX} placeholder="My CLI" required autoFocus onInput={(e) => setName(e.currentTarget.value)} />
          </label>
          <label>
            MCP configuration file
            <span class="plugins-path-field">
              <input value={path} required onInput={(e) => setPath(e.currentTarget.value)} />
              <button type="button" onClick={() => void browse()}>
                Browse
              </button>
            </span>
          </label>
          <label>
            Configuration format
            <select value={format} onChange={(e) => setFormat(e.currentTarget.value)}>
              {CLIENT_FORMATS.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.label}
                </option>
              ))}
            </select>
          </label>
        </div>
        {error && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
        <div class="modal-actions">
          <button type="button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="submit" class="primary" disabled={busy || !canRegister(name, path)}>
            {busy ? "Registering…" : "Register client"}
          </button>
        </div>
      </form>
    </div>
  );
}
