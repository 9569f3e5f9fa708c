// The own agent's model endpoint as the settings page edits it: the presets, which preset a saved
// configuration belongs to, the key's status texts, when Save is allowed, and the refusal to send
// a key in the clear to another computer (the native side refuses the same).

export interface AgentConfigView {
  provider: string;
  model: string;
  baseUrl: string;
  apiKeyEnv: string;
  keySource: string; // "saved", "env" or another value when no key is known
  keyHint?: string | null;
}

export interface AgentTestResult {
  ok: boolean;
  message: string;
  models: string[];
}

export interface Preset {
  id: string;
  label: string;
  provider: string;
  model: string;
  keyEnv: string;
  baseUrl: string;
  keyOptional?: boolean;
}

export const CUSTOM = "custom";
export const DEFAULT_KEY_ENV = "OPENAI_API_KEY";

export const PRESETS: readonly Preset[] = [
  { id: "openai", label: "OpenAI", provider: "openai", model: "gpt-4o", keyEnv: "OPENAI_API_KEY", baseUrl: "https://api.openai.com/v1" },
  { id: "openrouter", label: "OpenRouter", provider: "openrouter", model: "openai/gpt-4o", keyEnv: "OPENROUTER_API_KEY", baseUrl: "https://openrouter.ai/api/v1" },
  { id: "deepseek", label: "DeepSeek", provider: "deepseek", model: "deepseek-chat", keyEnv: "DEEPSEEK_API_KEY", baseUrl: "https://api.deepseek.com/v1" },
  { id: "ollama-cloud", label: "Ollama Cloud", provider: "ollama", model: "gemma4:31b", keyEnv: "OLLAMA_API_KEY", baseUrl: "https://ollama.com/v1" },
  { id: "ollama-local", label: "Ollama (local)", provider: "ollama", model: "llama3.1", keyEnv: "OLLAMA_API_KEY", baseUrl: "http://127.0.0.1:11434/v1", keyOptional: true },
  { id: CUSTOM, label: "Custom endpoint (OpenAI-compatible)", provider: "openai", model: "", keyEnv: DEFAULT_KEY_ENV, baseUrl: "" },
];

export const KEY_OVER_PLAIN_HTTP = "API keys are sent only over https:// or to a server on this computer; use an https:// base URL.";

export function presetOf(id: string): Preset {
  return PRESETS.find((p) => p.id === id) ?? PRESETS[PRESETS.length - 1];
}

const comparable = (url: string) => url.trim().replace(/\/+$/, "").toLowerCase();

// The first preset (never custom) with the same provider and base address, else custom.
export function presetFor(saved: Pick<AgentConfigView, "provider" | "baseUrl">): string {
  const base = comparable(saved.baseUrl);
  return PRESETS.find((p) => p.id !== CUSTOM && p.provider === saved.provider && comparable(p.baseUrl) === base)?.id ?? CUSTOM;
}

export interface EndpointFields {
  preset: string;
  baseUrl: string;
  model: string;
  apiKeyEnv: string;
}

export function fieldsOf(saved: AgentConfigView | null): EndpointFields {
  if (!saved) return { preset: CUSTOM, baseUrl: "", model: "", apiKeyEnv: DEFAULT_KEY_ENV };
  return { preset: presetFor(saved), baseUrl: saved.baseUrl, model: saved.model, apiKeyEnv: saved.apiKeyEnv };
}

// Choosing a preset fills its address, model and key variable; custom only resets the variable.
export function choosePreset(fields: EndpointFields, id: string): EndpointFields {
  const preset = presetOf(id);
  if (preset.id === CUSTOM) return { ...fields, preset: CUSTOM, apiKeyEnv: DEFAULT_KEY_ENV };
  return { preset: preset.id, baseUrl: preset.baseUrl, model: preset.model, apiKeyEnv: preset.keyEnv };
}

// What the typed key, the saved key and the removal choice add up to.
export interface KeyState {
  typed: string;
  removing: boolean;
}

const hasTyped = (key: KeyState) => key.typed.trim() !== "";
const savedKey = (saved: AgentConfigView | null) => saved?.keySource === "saved";

export function keyPlaceholder(saved: AgentConfigView | null, fields: EndpointFields): string {
  if (savedKey(saved)) return `•••• ${saved!.keyHint ?? ""}`.trim();
  return presetOf(fields.preset).keyOptional ? "optional" : "paste your key";
}

export function keyStatus(saved: AgentConfigView | null, fields: EndpointFields, key: KeyState): string {
  const ending = saved?.keyHint ? ` · ends in ${saved.keyHint}` : "";
  if (key.removing && savedKey(saved)) return "Will be removed on save";
  if (hasTyped(key)) return "New key — saved on Save";
  if (savedKey(saved)) return `Saved${ending}`;
  if (saved?.keySource === "env" && saved.apiKeyEnv === fields.apiKeyEnv) return `From ${saved.apiKeyEnv}${ending}`;
  if (presetOf(fields.preset).keyOptional) return "Not needed for a local server";
  return "Not set";
}

export function providerOf(fields: EndpointFields): string {
  return presetOf(fields.preset).provider;
}

// The fields the native side compares with the saved settings to decide whether the saved key goes.
function sameEndpoint(saved: AgentConfigView, fields: EndpointFields): boolean {
  return providerOf(fields) === saved.provider && comparable(fields.baseUrl) === comparable(saved.baseUrl) && fields.apiKeyEnv.trim() === saved.apiKeyEnv;
}

export function fieldsChanged(saved: AgentConfigView | null, fields: EndpointFields): boolean {
  const base = fieldsOf(saved);
  const provider = saved ? saved.provider : providerOf(base);
  return providerOf(fields) !== provider || fields.baseUrl !== base.baseUrl || fields.model !== base.model || fields.apiKeyEnv !== base.apiKeyEnv;
}

export function canSave(saved: AgentConfigView | null, fields: EndpointFields, key: KeyState): boolean {
  return fieldsChanged(saved, fields) || hasTyped(key) || (key.removing && savedKey(saved));
}

// Whether a request would carry a key: a typed one, the saved one while it is kept for the same
// endpoint, or the one from the variable the saved settings name.
export function keyGoesWith(saved: AgentConfigView | null, fields: EndpointFields, key: KeyState): boolean {
  if (hasTyped(key)) return true;
  if (!saved) return false;
  if (savedKey(saved)) return !key.removing && sameEndpoint(saved, fields);
  return saved.keySource === "env" && fields.apiKeyEnv.trim() === saved.apiKeyEnv;
}

// Plain http (or ws) to a host other than localhost, 127.0.0.0/8 or ::1.
export function sendsInClear(baseUrl: string): boolean {
  let url: URL;
  try {
    url = new URL(baseUrl.trim());
  } catch {
    return false; // the native side answers its own sentence for an address that does not parse
  }
  if (url.protocol !== "http:" && url.protocol !== "ws:") return false;
  const host = url.hostname.toLowerCase();
  return !(host === "localhost" || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host));
}

export function keyRefusal(saved: AgentConfigView | null, fields: EndpointFields, key: KeyState): string | null {
  return sendsInClear(fields.baseUrl) && keyGoesWith(saved, fields, key) ? KEY_OVER_PLAIN_HTTP : null;
}

export function modelHint(models: string[]): string {
  return models.length > 0
    ? `${models.length} models reported — pick one or enter a supported model ID.`
    : "Use the model ID your endpoint supports. The preset is only a starting point.";
}

// The save_agent_config input: apiKey absent keeps the saved key, "" removes it.
export function saveInput(saved: AgentConfigView | null, fields: EndpointFields, key: KeyState) {
  const input: Record<string, unknown> = {
    provider: providerOf(fields),
    model: fields.model,
    baseUrl: fields.baseUrl,
    apiKeyEnv: fields.apiKeyEnv,
    keyOptional: !!presetOf(fields.preset).keyOptional,
  };
  if (hasTyped(key)) input.apiKey = key.typed;
  else if (key.removing && savedKey(saved)) input.apiKey = "";
  return input;
}

export function testArgs(fields: EndpointFields, key: KeyState) {
  return {
    baseUrl: fields.baseUrl,
    apiKeyEnv: fields.apiKeyEnv,
    apiKey: hasTyped(key) ? key.typed : null,
    useSaved: !key.removing,
    provider: providerOf(fields),
  };
}
