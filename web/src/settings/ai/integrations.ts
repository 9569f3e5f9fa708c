// The command-line integrations as the settings page shows them: status labels, and the consent
// rules that decide when a login may be verified, when a consent dialog opens by itself and when the
// own agent must fall back to its endpoint.

export type ServiceId = "codex" | "gemini" | "claude";

export interface AiRuntime {
  binaryPath: string;
  homePath: string;
}

export interface AiService {
  id: ServiceId;
  name: string;
  status: "session-detected" | "signed-out" | "not-installed" | "check-failed" | "api-key-required";
  login?: { plan?: string | null; subscription: boolean } | null;
  authKind?: "subscription" | "api-or-custom" | null;
  cliPath?: string | null;
  homePath: string;
  runtime: AiRuntime;
  message: string;
}

export interface IntegrationView {
  services: AiService[];
  commitProvider: string | null;
  claudeConsentRequired: boolean;
  claudeApiConsentGranted: boolean;
  setupComplete: boolean;
}

export const SUBSCRIPTION_CONSENT_KEY = "quillmark.subscriptionConsent";
export const GEMINI_CONSENT_KEY = "quillmark.geminiSubscriptionConsent";

export type Consent = "granted" | "declined" | null;

export function consentOf(stored: string | null): Consent {
  return stored === "granted" || stored === "declined" ? stored : null;
}

export interface Consents {
  subscription: Consent;
  gemini: Consent;
}

const STATUS_LABEL: Record<AiService["status"], string> = {
  "session-detected": "Login detected",
  "signed-out": "Sign-in needed",
  "not-installed": "CLI not found",
  "check-failed": "Check failed",
  "api-key-required": "API key required",
};

export function statusLabel(s: AiService): string {
  if (s.id === "claude") {
    if (s.login) return s.login.subscription ? "Login detected" : "Login detected · API or custom login";
    if (s.status === "not-installed" || s.status === "check-failed") return STATUS_LABEL[s.status];
    return "No login detected";
  }
  return STATUS_LABEL[s.status] + (s.authKind === "api-or-custom" ? " · API login, separate billing may apply" : "");
}

// Claude Code's second line: what the own agent can do with it.
export function claudeAgentLine(s: AiService): string | null {
  if (s.id !== "claude") return null;
  if (s.status === "session-detected") return "Quillmark agent: API key detected";
  if (s.status === "api-key-required") return s.login ? "Quillmark agent: needs an API key, not this login" : "Quillmark agent: needs an API key";
  return null;
}

export function verifyLabel(inUse: boolean, verifying: boolean): string {
  if (verifying) return "Verifying…";
  return inUse ? "Verify again" : "Verify & use";
}

// A login the subscription dialog lists: Codex or Gemini CLI with a detected session.
export function subscriptionLogins(view: IntegrationView): AiService[] {
  return view.services.filter((s) => s.id !== "claude" && s.status === "session-detected");
}

export function loginKind(s: AiService): string {
  return s.login?.subscription ?? s.authKind === "subscription" ? "Subscription login" : "API or custom-provider login";
}

export function mayVerifyWithoutAsking(id: ServiceId, consents: Consents): boolean {
  if (id === "claude") return false;
  return consents.subscription === "granted" && (id !== "gemini" || consents.gemini === "granted");
}

// The subscription dialog opens by itself while a Codex or Gemini CLI login is detected and its
// consent was never answered.
export function subscriptionDialogDue(view: IntegrationView, consents: Consents): boolean {
  const logins = subscriptionLogins(view);
  if (logins.length === 0) return false;
  return consents.subscription === null || (logins.some((s) => s.id === "gemini") && consents.gemini === null);
}

// The billing dialog opens by itself while Claude Code is installed without API consent.
export function claudeDialogDue(view: IntegrationView): boolean {
  const claude = view.services.find((s) => s.id === "claude");
  return !!claude && claude.status !== "not-installed" && !view.claudeApiConsentGranted;
}

// Which stored answers a subscription dialog's choice is written to.
export function consentKeysFor(view: IntegrationView, pending: ServiceId | null): string[] {
  const gemini = pending === "gemini" || subscriptionLogins(view).some((s) => s.id === "gemini");
  return gemini ? [SUBSCRIPTION_CONSENT_KEY, GEMINI_CONSENT_KEY] : [SUBSCRIPTION_CONSENT_KEY];
}

// A CLI in use whose consent was declined must hand the own agent back to its endpoint.
export function mustFallBack(view: IntegrationView, consents: Consents): boolean {
  if (view.commitProvider === "codex") return consents.subscription === "declined";
  if (view.commitProvider === "gemini") return consents.subscription === "declined" || consents.gemini === "declined";
  return false;
}

export const ACKNOWLEDGEMENT = "I understand";

export function canEnableBilling(view: IntegrationView, typed: string, busy: boolean): boolean {
  const claude = view.services.find((s) => s.id === "claude");
  return !busy && claude?.status === "session-detected" && typed === ACKNOWLEDGEMENT;
}

// The runtime panel's words for each tool.
export const PURPOSE: Record<ServiceId, string> = {
  codex: "Runs Quillmark agent sessions and commit messages with your Codex plan.",
  gemini: "Runs Quillmark agent sessions and commit messages with your Google AI plan through Gemini CLI.",
  claude: "Writes commit messages using paid Anthropic API billing only; agent sessions keep the endpoint above.",
};

export const HOME_VARIABLE: Record<ServiceId, string> = { codex: "CODEX_HOME", gemini: "GEMINI_CLI_HOME", claude: "CLAUDE_CONFIG_DIR" };

export function homeHint(id: ServiceId): string {
  return id === "gemini"
    ? "The existing .gemini folder, or the GEMINI_CLI_HOME folder that contains it. Leave empty to use the CLI's default."
    : "Existing provider configuration and login folder. Leave empty to use the CLI's default.";
}

// The view after a successful verification of `id`.
export function verified(view: IntegrationView, id: ServiceId): IntegrationView {
  return {
    ...view,
    commitProvider: id,
    claudeApiConsentGranted: id === "claude",
    claudeConsentRequired: false,
    setupComplete: true,
    services: view.services.map((s) => (s.id === id ? { ...s, message: "Access verified in this session. Ready to generate editable commit messages." } : s)),
  };
}
