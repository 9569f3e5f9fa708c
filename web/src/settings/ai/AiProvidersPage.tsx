// The settings page "AI providers": the own agent's model endpoint, the command-line integrations
// it may use instead (with their consent dialogs and runtime paths), and the usage display. The
// same page is the body of the first-start set-up and of the AI summary's connection picker.

import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke } from "../../native";
import { readItem, writeItem } from "../../records/storage";
import { PageHeader, Switch } from "../parts";
import { ClaudeBillingDialog, SubscriptionDialog } from "./ConsentDialogs";
import { EndpointBlock } from "./EndpointBlock";
import {
  claudeAgentLine,
  claudeDialogDue,
  consentKeysFor,
  consentOf,
  GEMINI_CONSENT_KEY,
  HOME_VARIABLE,
  homeHint,
  mayVerifyWithoutAsking,
  mustFallBack,
  PURPOSE,
  statusLabel,
  SUBSCRIPTION_CONSENT_KEY,
  subscriptionDialogDue,
  verified,
  verifyLabel,
  type AiRuntime,
  type AiService,
  type Consents,
  type IntegrationView,
  type ServiceId,
} from "./integrations";
import { clockTime } from "./usage";
import { usageStore, UsageLines, useShowRemaining, useUsage } from "./UsageBars";
import "./ai.css";

type Dialog = { kind: "subscription"; pending: ServiceId | null } | { kind: "claude" } | null;

const readConsents = (): Consents => ({
  subscription: consentOf(readItem(SUBSCRIPTION_CONSENT_KEY)),
  gemini: consentOf(readItem(GEMINI_CONSENT_KEY)),
});

const sameRuntime = (a: AiRuntime, b: AiRuntime) => a.binaryPath === b.binaryPath && a.homePath === b.homePath;

export function AiProvidersPage({ footer }: { footer?: ComponentChildren }) {
  const [view, setView] = useState<IntegrationView | null>(null);
  const [scanFailed, setScanFailed] = useState(false);
  const [checkedAt, setCheckedAt] = useState<Date | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [consents, setConsents] = useState(readConsents);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [drafts, setDrafts] = useState<Partial<Record<ServiceId, AiRuntime>>>({});
  const [configuring, setConfiguring] = useState<ServiceId | null>(null);
  const [pathsError, setPathsError] = useState<{ id: ServiceId; text: string } | null>(null);
  const usage = useUsage();
  const [showRemaining, setShowRemaining] = useShowRemaining();
  const scanSeq = useRef(0);
  const once = useRef({ subscription: false, claude: false, fallBack: false });

  // Work that changes the selection runs one at a time; its failure goes to the alert.
  const run = async (what: string, work: () => Promise<void>) => {
    setBusy(what);
    setAlert(null);
    try {
      await work();
    } catch (error) {
      setAlert(errorText(error));
    } finally {
      setBusy(null);
    }
  };

  const scan = () => {
    const seq = ++scanSeq.current;
    return run("scan", async () => {
      try {
        const answer = await invoke<IntegrationView>("detect_ai_services");
        if (seq !== scanSeq.current) return;
        setView(answer);
        setScanFailed(false);
        setCheckedAt(new Date());
      } catch (error) {
        if (seq === scanSeq.current) setScanFailed(true);
        throw error;
      }
    });
  };

  useEffect(() => {
    void scan();
    void usageStore.refresh();
  }, []);

  const finishWithEndpoint = () =>
    run("finish", async () => {
      await invoke("finish_ai_setup", { useApi: true });
      setView((v) => v && { ...v, commitProvider: null, claudeApiConsentGranted: false, setupComplete: true });
      setNotice("The Quillmark agent now uses its model endpoint.");
    });

  const verify = (id: ServiceId, acknowledgement?: string) =>
    run(`verify:${id}`, async () => {
      await invoke("connect_ai_service", acknowledgement === undefined ? { id } : { id, acknowledgement });
      const name = view?.services.find((s) => s.id === id)?.name ?? id;
      setView((v) => v && verified(v, id));
      setDialog(null);
      setNotice(`${name} verified and in use by the Quillmark agent. Nothing is committed automatically.`);
    });

  const askToVerify = (s: AiService) => {
    if (s.id === "claude") {
      if (view?.claudeApiConsentGranted) void verify("claude");
      else setDialog({ kind: "claude" });
    } else if (mayVerifyWithoutAsking(s.id, consents)) void verify(s.id);
    else setDialog({ kind: "subscription", pending: s.id });
  };

  // A declined or dismissed question ends the asking: the billing question does not follow it.
  const answerSubscription = (granted: boolean, pending: ServiceId | null) => {
    if (view) for (const key of consentKeysFor(view, pending)) writeItem(key, granted ? "granted" : "declined");
    setConsents(readConsents());
    if (!granted) once.current.claude = true;
    setDialog(null);
    if (granted && pending) void verify(pending);
  };

  // The dialogs that open by themselves, once each while the page is open, one at a time.
  useEffect(() => {
    if (!view || dialog) return;
    if (!once.current.subscription && subscriptionDialogDue(view, consents)) {
      once.current.subscription = true;
      setDialog({ kind: "subscription", pending: null });
    } else if (!once.current.claude && claudeDialogDue(view)) {
      once.current.claude = true;
      setDialog({ kind: "claude" });
    }
  }, [view, dialog, consents]);

  // A subscription in use whose consent was declined hands the agent back to its endpoint, once.
  useEffect(() => {
    if (!view || busy || once.current.fallBack || !mustFallBack(view, consents)) return;
    once.current.fallBack = true;
    void finishWithEndpoint();
  }, [view, consents, busy]);

  // A refused path is said under "Save paths & scan", where the user is looking, not in the alert
  // at the top of the page.
  const savePaths = (s: AiService, runtime: AiRuntime) =>
    run(`paths:${s.id}`, async () => {
      setPathsError(null);
      try {
        const answer = await invoke<IntegrationView>("save_ai_runtime", { id: s.id, runtime });
        setView(answer);
        setDrafts((d) => ({ ...d, [s.id]: undefined }));
        setNotice(`${s.name} paths saved. Verify access before using this setup for commits.`);
      } catch (error) {
        setPathsError({ id: s.id, text: errorText(error) });
      }
    });

  const inUse = view?.services.find((s) => s.id === view.commitProvider) ?? null;
  return (
    <section class="ai-page" data-testid="ai-providers-page">
      <PageHeader
        title="AI providers"
        badge="Uses Quillmark agent"
        badgeTitle="Runs through the Quillmark agent and its provider in Settings › AI providers."
        description="The model behind the Quillmark agent: agent tabs, scheduled tasks, commit messages and summaries. Give it a model endpoint, use a Codex or Gemini CLI login, or enable paid Claude API requests. Agent CLIs you run in terminals keep their own logins."
        actions={
          <>
            {checkedAt && <span class="muted ai-small">Checked at {clockTime(checkedAt)}</span>}
            <button type="button" disabled={!!busy} onClick={() => void scan()}>
              Scan again
            </button>
          </>
        }
      />
      {alert && <Banner kind="alert" text={alert} onDismiss={() => setAlert(null)} />}
      {notice && <Banner kind="notice" text={notice} onDismiss={() => setNotice(null)} />}

      <section class="settings-section ai-block">
        <h4>Quillmark agent</h4>
        <p class="muted">
          Quillmark's own agent. The features below run through it and stay off until it is set up. CLIs you run in your terminals do not go through it, though a
          verified subscription can power it.
        </p>
        <div class="ai-used-by">
          <span class="muted">Used by</span>
          {["Agent tabs", "Scheduled tasks", "Commit messages", "Summaries"].map((f) => (
            <span class="badge">{f}</span>
          ))}
        </div>
        {inUse && (
          <p class="ai-in-use">
            <span>{inUse.name} is verified and in use. Saving endpoint fields keeps it selected.</span>
            <button type="button" disabled={!!busy} onClick={() => void finishWithEndpoint()}>
              Use this endpoint instead
            </button>
          </p>
        )}
        <EndpointBlock />
        <p class="muted ai-small">Cloud, gateway or local server (Ollama, LM Studio). Endpoint billing is separate from any CLI subscription.</p>
      </section>

      <section class="settings-section ai-block">
        <h4>CLI integrations</h4>
        <p class="muted">
          {consents.subscription === "granted"
            ? "Subscription CLIs allowed. Claude requires separate API billing consent."
            : "Logins are shown for information. Quillmark asks before using one; Claude only with an API key."}
        </p>
        {!view && busy === "scan" && <p class="muted">Checking installed CLIs and existing logins…</p>}
        {!view && scanFailed && busy !== "scan" && <p class="muted">Subscription status unavailable. Scan again to retry.</p>}
        {view?.services.map((s) => {
          const draft = drafts[s.id] ?? s.runtime;
          const unsaved = !sameRuntime(draft, s.runtime);
          const report = usage.reports?.find((r) => r.id === s.id);
          const plan = report?.plan ?? s.login?.plan;
          const selected = view.commitProvider === s.id;
          const agentLine = claudeAgentLine(s);
          return (
            <div class="ai-service" data-service={s.id}>
              <div class="ai-service-head">
                <div>
                  <strong>{s.name}</strong>
                  {plan && <span class="badge">{plan}</span>}
                  {selected && <span class="badge ai-badge-in-use">In use by Quillmark</span>}
                  <div class="muted ai-small ai-service-status">{statusLabel(s)}</div>
                  {agentLine && <div class="muted ai-small">{agentLine}</div>}
                </div>
                <div class="ai-actions">
                  <button type="button" disabled={s.status !== "session-detected" || !!busy || unsaved} onClick={() => askToVerify(s)}>
                    {verifyLabel(selected, busy === `verify:${s.id}`)}
                  </button>
                  <button type="button" aria-expanded={configuring === s.id} onClick={() => setConfiguring(configuring === s.id ? null : s.id)}>
                    Configure
                  </button>
                </div>
              </div>
              {report && <UsageLines report={report} showRemaining={showRemaining} />}
              {configuring === s.id && (
                <RuntimePanel
                  service={s}
                  draft={draft}
                  unsaved={unsaved}
                  busy={!!busy}
                  error={pathsError?.id === s.id ? pathsError.text : null}
                  onDraft={(runtime) => {
                    setDrafts((d) => ({ ...d, [s.id]: runtime }));
                    if (pathsError?.id === s.id) setPathsError(null);
                  }}
                  onSave={() => void savePaths(s, draft)}
                />
              )}
            </div>
          );
        })}
      </section>

      <section class="settings-section">
        <h4>Usage display</h4>
        <div class="settings-row">
          <div class="row-label">
            <span>Show remaining usage</span>
            <span class="muted row-hint">Fill limit bars with what is left instead of what has been used, here and in the footer.</span>
          </div>
          <div class="row-control">
            <Switch on={showRemaining} label="Show remaining usage" onToggle={() => setShowRemaining(!showRemaining)} />
          </div>
        </div>
      </section>

      <p class="muted ai-small ai-closing">
        Existing CLI logins stay with their tools. Quillmark saves runtime paths and a service selection; it does not export logins, copy tokens or transfer subscriptions.
        An API key is saved only when you supply one, or read from its environment variable.
      </p>
      {footer}

      {view && dialog?.kind === "subscription" && (
        <SubscriptionDialog
          view={view}
          pendingGemini={dialog.pending === "gemini"}
          onAnswer={(granted) => answerSubscription(granted, dialog.pending)}
          onClose={() => {
            once.current.claude = true;
            setDialog(null);
          }}
        />
      )}
      {view && dialog?.kind === "claude" && (
        <ClaudeBillingDialog view={view} busy={!!busy} onVerify={(ack) => void verify("claude", ack)} onClose={() => setDialog(null)} />
      )}
    </section>
  );
}

function Banner({ kind, text, onDismiss }: { kind: "alert" | "notice"; text: string; onDismiss(): void }) {
  return (
    <p class={`ai-${kind}`} role={kind === "alert" ? "alert" : "status"}>
      <span>{text}</span>
      <button type="button" class="title-button" aria-label="Dismiss" onClick={onDismiss}>
        ×
      </button>
    </p>
  );
}

function RuntimePanel(p: {
  service: AiService;
  draft: AiRuntime;
  unsaved: boolean;
  busy: boolean;
  error: string | null;
  onDraft(r: AiRuntime): void;
  onSave(): void;
}) {
  const { service: s, draft } = p;
  const variable = HOME_VARIABLE[s.id];
  return (
    <div class="ai-runtime" data-testid="ai-runtime">
      <p class="muted">{PURPOSE[s.id]}</p>
      <p class="muted ai-small">{s.message}</p>
      {s.status === "signed-out" && <p class="muted ai-small">Sign in with the CLI itself, using the executable and folder below. Quillmark does not start a login.</p>}
      <h5>Runtime</h5>
      <label class="field">
        <span>Binary path</span>
        <input
          type="text"
          aria-label="Binary path"
          spellcheck={false}
          placeholder={`Auto-detect ${s.id}`}
          value={draft.binaryPath}
          onInput={(e) => p.onDraft({ ...draft, binaryPath: e.currentTarget.value })}
        />
        <span class="muted ai-small">Official CLI executable or command name. Leave empty for automatic detection.</span>
        <code class="ai-small">{s.cliPath || "No executable resolved"}</code>
      </label>
      <label class="field">
        <span>{variable} path</span>
        <input
          type="text"
          aria-label={`${variable} path`}
          spellcheck={false}
          placeholder={s.homePath}
          value={draft.homePath}
          onInput={(e) => p.onDraft({ ...draft, homePath: e.currentTarget.value })}
        />
        <span class="muted ai-small">{homeHint(s.id)}</span>
      </label>
      <p class="muted ai-small">Only paths are saved. Changing them deselects this CLI for commits; verify the new setup before using it. Existing logins are never copied.</p>
      <div class="ai-actions">
        <button type="button" disabled={p.busy} onClick={() => p.onDraft({ binaryPath: "", homePath: "" })}>
          Use automatic detection
        </button>
        <button type="button" class="primary" disabled={p.busy} onClick={p.onSave}>
          Save paths & scan
        </button>
      </div>
      {p.error && (
        <p class="ai-alert ai-paths-error" role="alert">
          {p.error}
        </p>
      )}
      {p.unsaved && <p class="ai-warning ai-small">Save paths before verifying.</p>}
      <p class="muted ai-small">Detection is local and uses no quota. Verifying sends one short request through the CLI.</p>
    </div>
  );
}
