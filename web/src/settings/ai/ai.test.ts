import { describe, expect, it } from "vitest";

import {
  canSave,
  choosePreset,
  fieldsOf,
  KEY_OVER_PLAIN_HTTP,
  keyPlaceholder,
  keyRefusal,
  keyStatus,
  presetFor,
  saveInput,
  testArgs,
  type AgentConfigView,
  type EndpointFields,
} from "./endpoint";
import {
  canEnableBilling,
  claudeDialogDue,
  consentKeysFor,
  consentOf,
  GEMINI_CONSENT_KEY,
  mayVerifyWithoutAsking,
  mustFallBack,
  statusLabel,
  SUBSCRIPTION_CONSENT_KEY,
  subscriptionDialogDue,
  verified,
  type AiService,
  type Consents,
  type IntegrationView,
} from "./integrations";
import { bar, lastSeenText, resetText, UsageStore, type UsageReport, type UsageWindow } from "./usage";

const config = (partial: Partial<AgentConfigView>): AgentConfigView => ({
  provider: "openai",
  model: "gpt-4o",
  baseUrl: "https://api.openai.com/v1",
  apiKeyEnv: "OPENAI_API_KEY",
  keySource: "none",
  keyHint: null,
  ...partial,
});
const fields = (partial: Partial<EndpointFields>): EndpointFields => ({ ...fieldsOf(config({})), ...partial });
const noKey = { typed: "", removing: false };

describe("endpoint presets", () => {
  it.each([
    ["openai", "https://api.openai.com/v1", "openai"],
    ["openai", " HTTPS://API.OPENAI.COM/V1// ", "openai"],
    ["openai", "https://gateway.example/v1", "custom"],
    ["openrouter", "https://api.openai.com/v1", "custom"],
    ["ollama", "http://127.0.0.1:11434/v1", "ollama-local"],
    ["ollama", "https://ollama.com/v1/", "ollama-cloud"],
    ["deepseek", "https://api.deepseek.com/v1", "deepseek"],
    ["openai", "", "custom"],
  ])("a saved %s at %j maps to %s", (provider, baseUrl, preset) => {
    expect(presetFor({ provider, baseUrl })).toBe(preset);
  });

  it("a preset fills address, model and variable; custom keeps them and resets the variable", () => {
    const typed = fields({ preset: "custom", baseUrl: "https://x.example/v1", model: "m", apiKeyEnv: "MY_KEY" });
    expect(choosePreset(typed, "openrouter")).toEqual({ preset: "openrouter", baseUrl: "https://openrouter.ai/api/v1", model: "openai/gpt-4o", apiKeyEnv: "OPENROUTER_API_KEY" });
    expect(choosePreset(typed, "custom")).toEqual({ ...typed, apiKeyEnv: "OPENAI_API_KEY" });
  });
});

describe("endpoint key", () => {
  const saved = config({ keySource: "saved", keyHint: "x9Z1" });
  const env = config({ keySource: "env", keyHint: "abcd" });
  it.each([
    [saved, fields({}), { typed: "", removing: true }, "Will be removed on save"],
    [saved, fields({}), { typed: "sk-new", removing: false }, "New key — saved on Save"],
    [saved, fields({}), noKey, "Saved · ends in x9Z1"],
    [config({ keySource: "saved" }), fields({}), noKey, "Saved"],
    [env, fields({}), noKey, "From OPENAI_API_KEY · ends in abcd"],
    [env, fields({ apiKeyEnv: "OTHER_KEY" }), noKey, "Not set"],
    [config({}), fields({ preset: "ollama-local" }), noKey, "Not needed for a local server"],
    [config({}), fields({}), { typed: "   ", removing: false }, "Not set"],
  ])("status %#: %s", (s, f, k, text) => {
    expect(keyStatus(s, f, k)).toBe(text);
  });

  it("placeholders: the saved key's end, optional for a local preset, else a request", () => {
    expect(keyPlaceholder(saved, fields({}))).toBe("•••• x9Z1");
    expect(keyPlaceholder(config({}), fields({ preset: "ollama-local" }))).toBe("optional");
    expect(keyPlaceholder(null, fields({}))).toBe("paste your key");
  });

  it("Save is enabled by a changed field, a typed key or a chosen removal", () => {
    expect(canSave(saved, fieldsOf(saved), noKey)).toBe(false);
    expect(canSave(saved, fieldsOf(saved), { typed: "  ", removing: false })).toBe(false);
    expect(canSave(saved, { ...fieldsOf(saved), model: "gpt-4.1" }, noKey)).toBe(true);
    expect(canSave(saved, fieldsOf(saved), { typed: "sk-1", removing: false })).toBe(true);
    expect(canSave(saved, fieldsOf(saved), { typed: "", removing: true })).toBe(true);
    expect(canSave(config({}), fieldsOf(config({})), { typed: "", removing: true })).toBe(false);
    // an unreadable configuration compares with empty fields
    expect(canSave(null, fieldsOf(null), noKey)).toBe(false);
    expect(canSave(null, { ...fieldsOf(null), baseUrl: "http://127.0.0.1:1/v1" }, noKey)).toBe(true);
  });

  it("the saved key is kept by leaving apiKey out, removed with an empty text, replaced by a typed one", () => {
    const f = fields({ preset: "ollama-local" });
    expect(saveInput(saved, f, noKey)).toEqual({ provider: "ollama", model: "gpt-4o", baseUrl: "https://api.openai.com/v1", apiKeyEnv: "OPENAI_API_KEY", keyOptional: true });
    expect(saveInput(saved, f, { typed: "", removing: true }).apiKey).toBe("");
    expect(saveInput(saved, f, { typed: "sk-2", removing: true }).apiKey).toBe("sk-2");
    expect(testArgs(f, { typed: "", removing: true })).toMatchObject({ apiKey: null, useSaved: false, provider: "ollama" });
  });
});

describe("a key never travels in the clear to another computer", () => {
  const typed = { typed: "sk-1", removing: false };
  const savedKey = config({ keySource: "saved", baseUrl: "http://10.0.0.2/v1" });
  const envKey = config({ keySource: "env", baseUrl: "http://10.0.0.2/v1" });
  it.each([
    ["typed key, plain http elsewhere", null, "http://example.com/v1", typed, true],
    ["typed key, plain ws elsewhere", null, "ws://example.com/v1", typed, true],
    ["typed key, a name that only starts like loopback", null, "http://127.0.0.1.example.com/v1", typed, true],
    ["typed key, localhost as a subdomain", null, "http://localhost.example.com/v1", typed, true],
    ["typed key, https", null, "https://example.com/v1", typed, false],
    ["typed key, 127.0.0.1", null, "http://127.0.0.1:8080/v1", typed, false],
    ["typed key, the rest of 127/8", null, "http://127.5.6.7/v1", typed, false],
    ["typed key, LOCALHOST", null, "http://LOCALHOST:11434/v1", typed, false],
    ["typed key, ::1", null, "http://[::1]:8080/v1", typed, false],
    ["no key at all", null, "http://example.com/v1", noKey, false],
    ["saved key kept for the same endpoint", savedKey, "http://10.0.0.2/v1/", noKey, true],
    ["saved key being removed", savedKey, "http://10.0.0.2/v1", { typed: "", removing: true }, false],
    ["saved key, another address (the key is not sent)", savedKey, "http://10.0.0.3/v1", noKey, false],
    ["key from the saved variable", envKey, "http://10.0.0.2/v1", noKey, true],
    ["not an address", null, "not a url", typed, false],
  ])("%s", (_name, saved, baseUrl, key, refused) => {
    const f = { ...fieldsOf(saved), baseUrl };
    expect(keyRefusal(saved, f, key)).toBe(refused ? KEY_OVER_PLAIN_HTTP : null);
  });

  it("a key variable other than the saved one is left to the native check", () => {
    expect(keyRefusal(envKey, { ...fieldsOf(envKey), apiKeyEnv: "OTHER_KEY" }, noKey)).toBeNull();
  });
});

function service(partial: Partial<AiService> & Pick<AiService, "id">): AiService {
  return { name: partial.id, status: "not-installed", homePath: "/h", runtime: { binaryPath: "", homePath: "" }, message: "", ...partial };
}
const view = (services: AiService[], partial: Partial<IntegrationView> = {}): IntegrationView => ({
  services,
  commitProvider: null,
  claudeConsentRequired: false,
  claudeApiConsentGranted: false,
  setupComplete: false,
  ...partial,
});
const consents = (subscription: Consents["subscription"], gemini: Consents["gemini"] = null): Consents => ({ subscription, gemini });

describe("integration rows", () => {
  it.each([
    [service({ id: "codex", status: "session-detected", authKind: "subscription" }), "Login detected"],
    [service({ id: "codex", status: "session-detected", authKind: "api-or-custom" }), "Login detected · API login, separate billing may apply"],
    [service({ id: "gemini", status: "signed-out" }), "Sign-in needed"],
    [service({ id: "gemini", status: "not-installed" }), "CLI not found"],
    [service({ id: "codex", status: "check-failed" }), "Check failed"],
    [service({ id: "claude", status: "api-key-required", login: { subscription: true } }), "Login detected"],
    [service({ id: "claude", status: "session-detected", login: { subscription: false } }), "Login detected · API or custom login"],
    [service({ id: "claude", status: "not-installed" }), "CLI not found"],
    [service({ id: "claude", status: "api-key-required" }), "No login detected"],
  ])("label %#: %s", (s, label) => {
    expect(statusLabel(s)).toBe(label);
  });

  it("a verified service is in use with its message; only Claude Code keeps API consent", () => {
    const v = view([service({ id: "codex", status: "session-detected" }), service({ id: "claude" })], { claudeApiConsentGranted: true });
    const after = verified(v, "codex");
    expect(after).toMatchObject({ commitProvider: "codex", claudeApiConsentGranted: false, setupComplete: true });
    expect(after.services[0].message).toBe("Access verified in this session. Ready to generate editable commit messages.");
    expect(verified(v, "claude").claudeApiConsentGranted).toBe(true);
  });
});

describe("consent", () => {
  const codex = service({ id: "codex", status: "session-detected", authKind: "subscription" });
  const gemini = service({ id: "gemini", status: "session-detected", authKind: "subscription" });
  const claude = service({ id: "claude", status: "session-detected" });

  it("stored answers other than granted or declined count as not asked", () => {
    expect(["granted", "declined", "yes", "", null].map(consentOf)).toEqual(["granted", "declined", null, null, null]);
  });

  it("Codex needs the subscription consent, Gemini CLI both, Claude Code always asks", () => {
    expect(mayVerifyWithoutAsking("codex", consents("granted"))).toBe(true);
    expect(mayVerifyWithoutAsking("codex", consents("declined"))).toBe(false);
    expect(mayVerifyWithoutAsking("gemini", consents("granted"))).toBe(false);
    expect(mayVerifyWithoutAsking("gemini", consents("granted", "granted"))).toBe(true);
    expect(mayVerifyWithoutAsking("claude", consents("granted", "granted"))).toBe(false);
  });

  it.each([
    ["a Codex login never asked", [codex], consents(null), true],
    ["a Codex login answered", [codex], consents("declined"), false],
    ["Gemini detected, its own consent never asked", [codex, gemini], consents("granted"), true],
    ["Gemini detected, both answered", [gemini], consents("granted", "declined"), false],
    ["only Claude Code", [claude], consents(null), false],
    ["Codex installed but signed out", [{ ...codex, status: "signed-out" as const }], consents(null), false],
  ])("the subscription dialog opens by itself: %s", (_name, services, c, due) => {
    expect(subscriptionDialogDue(view(services), c)).toBe(due);
  });

  it("the billing dialog opens by itself while Claude Code is installed without API consent", () => {
    expect(claudeDialogDue(view([service({ id: "claude", status: "api-key-required" })]))).toBe(true);
    expect(claudeDialogDue(view([claude], { claudeApiConsentGranted: true }))).toBe(false);
    expect(claudeDialogDue(view([service({ id: "claude", status: "not-installed" })]))).toBe(false);
  });

  it("the answer is stored for Gemini as well when it was detected or is the one being verified", () => {
    expect(consentKeysFor(view([codex]), "codex")).toEqual([SUBSCRIPTION_CONSENT_KEY]);
    expect(consentKeysFor(view([codex, gemini]), "codex")).toEqual([SUBSCRIPTION_CONSENT_KEY, GEMINI_CONSENT_KEY]);
    expect(consentKeysFor(view([codex]), "gemini")).toEqual([SUBSCRIPTION_CONSENT_KEY, GEMINI_CONSENT_KEY]);
  });

  it("a CLI in use with a declined consent falls back to the endpoint", () => {
    expect(mustFallBack(view([codex], { commitProvider: "codex" }), consents("declined"))).toBe(true);
    expect(mustFallBack(view([codex], { commitProvider: "codex" }), consents(null))).toBe(false);
    expect(mustFallBack(view([gemini], { commitProvider: "gemini" }), consents("granted", "declined"))).toBe(true);
    expect(mustFallBack(view([claude], { commitProvider: "claude" }), consents("declined", "declined"))).toBe(false);
    expect(mustFallBack(view([codex]), consents("declined"))).toBe(false);
  });

  it.each([
    ["I understand", false, true],
    ["i understand", false, false],
    ["I understand ", false, false],
    ["I understand", true, false],
  ])("billing with %j (busy %s) enabled: %s", (typed, busy, enabled) => {
    expect(canEnableBilling(view([claude]), typed, busy)).toBe(enabled);
  });

  it("billing stays disabled while Claude Code has no API key", () => {
    expect(canEnableBilling(view([service({ id: "claude", status: "api-key-required" })]), "I understand", false)).toBe(false);
  });
});

describe("usage texts", () => {
  const w = (usedPercent: number, more: Partial<UsageWindow> = {}): UsageWindow => ({ kind: "5h", label: "5-hour", usedPercent, resetsAt: null, ...more });
  it.each([
    [92, false, { fill: 92, text: "92% used", level: "red" }],
    [92, true, { fill: 8, text: "8% left", level: "red" }],
    [74.6, false, { fill: 75, text: "75% used", level: "amber" }],
    [74.4, false, { fill: 74, text: "74% used", level: "ok" }],
    [-3, true, { fill: 100, text: "100% left", level: "ok" }],
    [140, false, { fill: 100, text: "100% used", level: "red" }],
  ])("%s%% used, remaining %s", (used, remaining, expected) => {
    expect(bar(w(used), remaining)).toEqual(expected);
  });

  const now = Date.UTC(2026, 4, 10, 12, 0, 0);
  it.each([
    [w(1, { resetsAt: now / 1000 + (2 * 1440 + 3 * 60 + 59) * 60 }), "Resets in 2d 3h"],
    [w(1, { resetsAt: now / 1000 + 90 * 60 }), "Resets in 1h 30m"],
    [w(1, { resetsAt: now / 1000 + 59 * 60 + 59 }), "Resets in 59m"],
    [w(1, { resetsAt: now / 1000 - 600 }), "Resets in 0m"],
    [w(1, { resetsText: "May 12 at 5pm (Europe/Berlin)" }), "Resets May 12 at 5pm"],
    [w(1, { resetsText: "tomorrow" }), "Resets tomorrow"],
    [w(1), null],
  ])("reset text %#", (win, text) => {
    expect(resetText(win, now)).toBe(text);
  });

  it("last seen shows only the time today, else the month and day too", () => {
    const at = new Date(2026, 4, 10, 9, 5).getTime();
    const report: UsageReport = { id: "claude", name: "Claude Code", windows: [], updatedAt: at / 1000 };
    expect(lastSeenText(report, new Date(2026, 4, 10, 18, 0).getTime())).toBe("Last seen 09:05 in Claude Code");
    expect(lastSeenText(report, new Date(2026, 4, 11, 8, 0).getTime())).toBe("Last seen May 10 09:05 in Claude Code");
    expect(lastSeenText({ ...report, updatedAt: null }, at)).toBeNull();
  });

  it("one reading at a time, shared by every display with its time; a failure keeps the last answer", async () => {
    const answers: Array<(r: UsageReport[]) => void> = [];
    const failures: Array<(e: unknown) => void> = [];
    let reads = 0;
    const store = new UsageStore(
      () => {
        reads++;
        return new Promise((resolve, reject) => {
          answers.push(resolve);
          failures.push(reject);
        });
      },
      () => 1234,
      (e) => String(e),
    );
    const seen: Array<number | null> = [];
    store.subscribe((s) => seen.push(s.reports?.length ?? null));
    const first = store.refresh();
    const second = store.refresh();
    expect(reads).toBe(1);
    answers[0]([{ id: "codex", name: "Codex", windows: [] }]);
    await Promise.all([first, second]);
    expect(store.current).toEqual({ reports: [{ id: "codex", name: "Codex", windows: [] }], at: 1234, loading: false, error: null });
    const third = store.refresh();
    expect(reads).toBe(2);
    failures[1]("offline");
    await third;
    expect(store.current).toMatchObject({ reports: [{ id: "codex" }], at: 1234, error: "offline", loading: false });
    expect(seen).toEqual([null, 1, 1, 1]);
  });
});
