// The two consent dialogs of the AI providers page: using existing Codex / Gemini CLI subscription
// logins, and Claude Code's paid API billing (typed "I understand").

import { useEffect, useState } from "preact/hooks";

import { openUrl } from "../../native";
import { ACKNOWLEDGEMENT, canEnableBilling, loginKind, subscriptionLogins, type IntegrationView } from "./integrations";

const POLICY_URL = "https://docs.anthropic.com/en/docs/claude-code/legal-and-compliance";

// Escape closes the dialog, not the settings dialog around it.
function useEscape(close: () => void): void {
  useEffect(() => {
    const esc = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape") return;
      ev.preventDefault();
      ev.stopPropagation();
      close();
    };
    window.addEventListener("keydown", esc, true);
    return () => window.removeEventListener("keydown", esc, true);
  }, []);
}

export function SubscriptionDialog(p: { view: IntegrationView; pendingGemini: boolean; onAnswer(granted: boolean): void; onClose(): void }) {
  useEscape(p.onClose);
  const logins = subscriptionLogins(p.view);
  const gemini = p.pendingGemini || logins.some((s) => s.id === "gemini");
  return (
    <div class="modal-backdrop ai-consent-backdrop" role="presentation">
      <div class="modal ai-consent" role="dialog" aria-modal="true" aria-labelledby="ai-subscription-title" data-testid="subscription-consent">
        <h2 id="ai-subscription-title">Use your existing subscriptions?</h2>
        <p class="modal-text">Quillmark found these signed-in plans on this machine.</p>
        <ul class="ai-consent-logins">
          {logins.map((s) => (
            <li>
              <strong>{s.name}</strong> <span class="muted">{loginKind(s)}</span>
            </li>
          ))}
        </ul>
        <ul class="ai-consent-points">
          <li>If you allow it, the Quillmark agent can run these plans through their official CLI with the login you already have.</li>
          <li>Requests count toward that plan's limits. Nothing is sent until you verify one.</li>
          <li>Logins and tokens stay with each CLI; Quillmark never copies or exports them.</li>
          {gemini && <li>Google may restrict accounts that use a Gemini CLI Google login from other apps. A Gemini API key avoids this.</li>}
        </ul>
        <div class="modal-actions">
          <button type="button" onClick={() => p.onAnswer(false)}>
            Not now
          </button>
          <button type="button" class="primary" onClick={() => p.onAnswer(true)}>
            Allow
          </button>
        </div>
      </div>
    </div>
  );
}

export function ClaudeBillingDialog(p: { view: IntegrationView; busy: boolean; onVerify(acknowledgement: string): void; onClose(): void }) {
  useEscape(p.onClose);
  const [typed, setTyped] = useState("");
  const claude = p.view.services.find((s) => s.id === "claude");
  return (
    <div class="modal-backdrop ai-consent-backdrop" role="presentation">
      <div class="modal ai-consent" role="dialog" aria-modal="true" aria-labelledby="ai-claude-title" data-testid="claude-consent">
        <h2 id="ai-claude-title">Claude Code uses paid API billing</h2>
        <p class="modal-text">
          <strong>This is not included in a Claude Free, Pro or Max subscription.</strong>
        </p>
        <p class="modal-text">
          Automatic Quillmark requests, including verification, use your Anthropic Console API key and incur API charges. Subscription logins are not accepted for this integration.
        </p>
        <p class="modal-text">
          Anthropic requires API authentication for third-party product integrations. Manually running the unmodified Claude Code CLI in your own terminal is unchanged.
        </p>
        <p class="modal-text">
          <a href={POLICY_URL} onClick={(ev) => (ev.preventDefault(), void openUrl(POLICY_URL))}>
            Anthropic legal and compliance policy
          </a>
        </p>
        {claude?.status !== "session-detected" && (
          <p class="modal-text ai-warning">Set ANTHROPIC_API_KEY in Quillmark's environment and scan again before enabling this integration.</p>
        )}
        <label class="field">
          <span>Type {ACKNOWLEDGEMENT} to authorize API billing</span>
          <input type="text" autoComplete="off" spellcheck={false} value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
        </label>
        <div class="modal-actions">
          <button type="button" onClick={p.onClose}>
            Not now
          </button>
          <button type="button" class="danger" disabled={!canEnableBilling(p.view, typed, p.busy)} onClick={() => p.onVerify(typed)}>
            Verify & enable API billing
          </button>
        </div>
      </div>
    </div>
  );
}
