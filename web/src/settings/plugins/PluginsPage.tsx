// The settings page "Plugins": the plugin catalog, the agents' file access and always-allowed
// applications, the agent and client connections and the clean-up of the agents' configuration.
// Every answer is the whole plugin state; the page keeps none of it beyond its own life.
//
// Lifecycle: the state loads on open, every 15 s and on "plugin-file-consent-granted"; the timer,
// the listener and any open dialog end with the page. One action runs at a time (`busy`).

import { useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke, listen } from "../../native";
import { Confirm } from "../Confirm";
import { PageHeader, Section } from "../parts";
import { AgentSection } from "./AgentSection";
import { PluginCard, type BundledProvider } from "./PluginCard";
import {
  ACCESS_CHOICES,
  accessText,
  anyEnabled,
  cleanupText,
  currentAccess,
  grantText,
  groupByCategory,
  matchesSearch,
  noMatchText,
  POLL_MS,
  type AgentInfo,
  type AppGrant,
  type Busy,
  type CleanupReport,
  type FilesAccess,
  type PluginsState,
} from "./plugins";
import "./plugins.css";

// What the connection dialog goes on to do once agents are connected.
type Pending = { kind: "plugin"; id: string } | { kind: "access"; access: FilesAccess } | { kind: "connect" };

export interface ProjectName {
  id: string;
  name: string;
}

export function PluginsPage({ projects = [] }: { projects?: ProjectName[] }) {
  const [state, setState] = useState<PluginsState | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusyState] = useState<Busy | null>(null);
  const busyRef = useRef<Busy | null>(null);
  const [search, setSearch] = useState("");
  const [pending, setPending] = useState<Pending | null>(null);
  const [askAlways, setAskAlways] = useState(false);
  const [removing, setRemoving] = useState<AgentInfo | null>(null);
  const [removeError, setRemoveError] = useState<string | null>(null);
  const [grantBusy, setGrantBusy] = useState(false);
  const [grantError, setGrantError] = useState<string | null>(null);
  const [bundled, setBundled] = useState<BundledProvider[] | null>(null);
  const [installing, setInstalling] = useState(false);
  const [configsRemoved, setConfigsRemoved] = useState<boolean | null>(null);
  const [confirmCleanup, setConfirmCleanup] = useState(false);
  const [cleanupBusy, setCleanupBusy] = useState(false);
  const [cleanupMessage, setCleanupMessage] = useState<string | null>(null);
  const alive = useRef(true);
  const errorLineRef = useRef<HTMLParagraphElement>(null);

  const apply = (next: PluginsState) => {
    if (!alive.current) return;
    setState(next);
    if (next.error) setError(next.error);
  };
  const load = () =>
    invoke<PluginsState>("plugins_state")
      .then(apply)
      .catch((e) => alive.current && setError(errorText(e)));
  const loadBundled = () =>
    invoke<BundledProvider[]>("document_providers_bundled")
      .then((list) => alive.current && setBundled(list))
      // The user asked for nothing here: without the list the editor buttons stay away quietly.
      .catch(() => alive.current && setBundled(null));
  const loadRemoved = () =>
    invoke<boolean>("agent_configs_removed")
      .then((removed) => alive.current && setConfigsRemoved(removed))
      .catch((e) => alive.current && setError(errorText(e)));

  useEffect(() => {
    alive.current = true;
    void load();
    void loadBundled();
    void loadRemoved();
    const timer = setInterval(() => void load(), POLL_MS);
    let stop: (() => void) | null = null;
    listen("plugin-file-consent-granted", () => void load())
      .then((unlisten) => (alive.current ? (stop = unlisten) : unlisten()))
      .catch(() => undefined);
    return () => {
      alive.current = false;
      clearInterval(timer);
      stop?.();
    };
  }, []);

  // The error line heads the page, far above a card clicked lower down: a new error is brought into view.
  useEffect(() => {
    if (error) errorLineRef.current?.scrollIntoView({ block: "nearest" });
  }, [error]);

  const setBusy = (marker: Busy | null) => {
    busyRef.current = marker;
    setBusyState(marker);
  };
  // Runs one action; nothing starts while the state is missing or another action runs.
  const act = async (marker: Busy, run: () => Promise<PluginsState | null>) => {
    if (!state || busyRef.current) return;
    setBusy(marker);
    setError(null);
    try {
      const next = await run();
      if (next) apply(next);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(null);
    }
  };
  const command = (cmd: string, args?: Record<string, unknown>) => invoke<PluginsState>(cmd, args);

  const setEnabled = (id: string, enabled: boolean) => {
    if (!state || busyRef.current) return;
    if (enabled && !state.agentsConnected) return setPending({ kind: "plugin", id });
    void act({ id, enabled }, () => command("plugins_set_enabled", { id, enabled }));
  };
  const chooseAccess = (access: FilesAccess, confirmed = false) => {
    if (!state || busyRef.current || access === currentAccess(state)) return;
    if (!state.filesAvailable && access !== "off") return;
    if (access === "always" && !confirmed) return setAskAlways(true);
    if (access !== "off" && !state.agentsConnected) return setPending({ kind: "access", access });
    void act({ id: "file-access", enabled: access !== "off" }, () => command("plugins_set_files_access", { access }));
  };
  const connect = () => {
    if (!state) return;
    if (!state.agentsConnected) return setPending({ kind: "connect" });
    void act({ id: "connect-agents", enabled: true }, () => command("plugins_connect_agents"));
  };
  // Confirmed: connect first; a state with an error stops there.
  const confirmConnect = (then: Pending) => {
    setPending(null);
    const marker: Busy =
      then.kind === "plugin" ? { id: then.id, enabled: true } : then.kind === "access" ? { id: "file-access", enabled: true } : { id: "connect-agents", enabled: true };
    void act(marker, async () => {
      const connected = await command("plugins_connect_agents");
      if (connected.error || then.kind === "connect") return connected;
      apply(connected);
      if (then.kind === "plugin") return command("plugins_set_enabled", { id: then.id, enabled: true });
      return command("plugins_set_files_access", { access: then.access });
    });
  };
  const forget = async (grant: AppGrant) => {
    setGrantBusy(true);
    setGrantError(null);
    try {
      const next = await command("plugins_forget_app", { id: grant.app, projectId: grant.projectId });
      apply(next);
      if (next.error) setGrantError(next.error);
    } catch (e) {
      if (alive.current) setGrantError(errorText(e));
    } finally {
      if (alive.current) setGrantBusy(false);
    }
  };
  const installEditor = async (name: string) => {
    setInstalling(true);
    try {
      await invoke("document_provider_install_bundled", { name });
      await loadBundled();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setInstalling(false);
    }
  };
  const register = async (name: string, configPath: string, format: string): Promise<string | null> => {
    try {
      const next = await command("plugins_add_client", { name, configPath, format });
      if (alive.current) setState(next);
      return next.error;
    } catch (e) {
      return errorText(e);
    }
  };
  const removeClient = async (client: AgentInfo) => {
    setRemoveError(null);
    setBusy({ id: client.id, enabled: false });
    try {
      const next = await command("plugins_remove_client", { id: client.id });
      if (!alive.current) return;
      setState(next);
      if (next.error) setRemoveError(next.error);
      else setRemoving(null);
    } catch (e) {
      if (alive.current) setRemoveError(errorText(e));
    } finally {
      if (alive.current) setBusy(null);
    }
  };
  const cleanup = async (removing: boolean) => {
    setConfirmCleanup(false);
    setCleanupBusy(true);
    setCleanupMessage(null);
    try {
      const report = await invoke<CleanupReport>(removing ? "agent_configs_remove" : "agent_configs_restore");
      if (!alive.current) return;
      setCleanupMessage(cleanupText(report, removing));
      await Promise.all([load(), loadRemoved()]);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setCleanupBusy(false);
    }
  };

  const header = (
    <PageHeader
      title="Plugins"
      badge="CLI agents only"
      badgeTitle="For agent CLIs you run in terminals, such as Claude Code or Codex. The Quillmark agent does not use this."
      description="Connect your agent CLIs to remote services. The Quillmark agent does not use plugins. Installed applications are ready for agent CLIs on their own, through the application's own automation API or MCP server; there is nothing to add."
    />
  );
  const errorLine = error && (
    <p class="plugins-alert" role="alert" data-testid="plugins-error" ref={errorLineRef}>
      {error}
    </p>
  );
  if (!state) {
    return (
      <section class="plugins-page" data-testid="plugins-page">
        {header}
        {errorLine}
        <p class="plugins-muted">Loading…</p>
      </section>
    );
  }

  const access = currentAccess(state);
  const shown = state.plugins.filter((p) => matchesSearch(p, search));
  const groups = groupByCategory(shown);
  return (
    <section class="plugins-page" data-testid="plugins-page">
      {header}
      <input class="plugins-search" placeholder="Search plugins" aria-label="Search plugins" value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
      {errorLine}
      <Section title="File access">
        <div class="plugins-access" role="radiogroup" aria-label="File access">
          {ACCESS_CHOICES.map((c) => (
            <label key={c.id} class={`plugins-access-choice ${access === c.id ? "plugins-access-on" : ""}`}>
              <input
                type="radio"
                name="plugins-file-access"
                checked={access === c.id}
                disabled={busy !== null || (!state.filesAvailable && c.id !== "off")}
                onChange={() => chooseAccess(c.id)}
              />
              {c.label}
            </label>
          ))}
        </div>
        <p class="plugins-muted">{accessText(access, state.filesAvailable)}</p>
        <p class="plugins-muted">
          Files outside the project always need a separate approval, and every save an agent requests asks you first. Off also stops agents from controlling installed applications.
        </p>
        {state.appGrants.length > 0 && (
          <div class="plugins-grants">
            <p class="plugins-muted">Applications agents run commands through without asking (as you, in one project):</p>
            <div class="plugins-chips">
              {state.appGrants.map((g) => (
                <span class="plugins-chip" key={`${g.app}-${g.projectId}`}>
                  {grantText(g, projects)}
                  <button type="button" disabled={grantBusy} onClick={() => void forget(g)}>
                    Ask again
                  </button>
                </span>
              ))}
            </div>
            {grantError && (
              <p class="plugins-alert" role="alert">
                {grantError}
              </p>
            )}
          </div>
        )}
      </Section>
      {shown.length === 0 && <p class="plugins-muted">{noMatchText(search)}</p>}
      {groups.map((g) => (
        <section class="settings-section plugins-category" key={g.category}>
          <h4>{g.category}</h4>
          <ul class="plugin-list">
            {g.plugins.map((plugin) => (
              <PluginCard
                key={plugin.id}
                plugin={plugin}
                busy={busy}
                bundled={bundled}
                installing={installing}
                onEnable={(enabled) => setEnabled(plugin.id, enabled)}
                onCancelSignIn={() => void invoke("plugins_cancel_sign_in").catch((e) => setError(errorText(e)))}
                onInstallEditor={(name) => void installEditor(name)}
                onError={setError}
              />
            ))}
          </ul>
        </section>
      ))}
      <AgentSection
        state={state}
        pluginsEnabled={anyEnabled(state)}
        busy={busy !== null}
        onConnect={connect}
        onClientSwitch={(client, enabled) => void act({ id: client.id, enabled }, () => command("plugins_set_client_connected", { id: client.id, enabled }))}
        onRemoveClient={(client) => {
          setRemoveError(null);
          setRemoving(client);
        }}
        onRegister={register}
      />
      <Section title="Quillmark in agent configs">
        <p class="plugins-muted">
          Quillmark adds a session hook to installed agent CLIs (to restore sessions after a restart), a status line relay to Claude Code (to show usage limits) and, once connected,
          its plugin bridge. Removing them keeps everything else in those files; uninstalling Quillmark with “Delete app data” checked removes them too.
        </p>
        {configsRemoved !== null && (
          <div class="plugins-buttons">
            {configsRemoved ? (
              <button type="button" disabled={cleanupBusy} onClick={() => void cleanup(false)}>
                Add session hooks back
              </button>
            ) : (
              <button type="button" class="menu-danger" disabled={cleanupBusy} onClick={() => setConfirmCleanup(true)}>
                Remove Quillmark from agent configs
              </button>
            )}
          </div>
        )}
        {cleanupMessage && (
          <p class="plugins-muted" role="status" data-testid="cleanup-result">
            {cleanupMessage}
          </p>
        )}
      </Section>
      {pending && (
        <Confirm title="Connect plugins to your agents" confirm="Connect agents" onCancel={() => setPending(null)} onConfirm={() => confirmConnect(pending)}>
          <p class="modal-text">
            Quillmark will add one shared connection to your installed, supported agents. Your other tools and settings stay unchanged, and configuration backups are kept.
          </p>
          <p class="modal-text">
            Ask your agent to use a plugin normally. Interactive tools open beside its terminal. Agents already running need to be restarted or reloaded once.
          </p>
          <p class="modal-text">Adding more plugins will use the same connection.</p>
        </Confirm>
      )}
      {askAlways && (
        <Confirm
          title="Always allow project file access"
          confirm="Always allow"
          onCancel={() => setAskAlways(false)}
          onConfirm={() => {
            setAskAlways(false);
            chooseAccess("always", true);
          }}
        >
          <p class="modal-text">
            Connected agents will be able to list folders, read text files, create documents and open them in panes of the project belonging to their source terminal, including files
            that may contain secrets, without asking first.
          </p>
          <p class="modal-text">
            Files outside that project need your explicit approval, and every save an agent requests needs your approval in that document's pane. This never enables arbitrary
            file writes or desktop automation.
          </p>
        </Confirm>
      )}
      {removing && (
        <Confirm title="Remove MCP client" confirm="Remove client" busy={busy !== null} error={removeError} onCancel={() => setRemoving(null)} onConfirm={() => void removeClient(removing)}>
          <p class="modal-text">Remove this client and its Quillmark connection? Other servers and settings stay unchanged. A running agent may need to be reloaded.</p>
        </Confirm>
      )}
      {confirmCleanup && (
        <Confirm title="Remove Quillmark from agent configs?" confirm="Remove" onCancel={() => setConfirmCleanup(false)} onConfirm={() => void cleanup(true)}>
          <p class="modal-text">
            Session hooks, the Claude Code status line relay and the plugin bridge are removed from every agent CLI. Agent sessions will no longer be restored after a restart, usage
            limits stop updating and agents lose Quillmark tools until you add them back.
          </p>
        </Confirm>
      )}
    </section>
  );
}
