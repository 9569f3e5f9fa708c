// The own agent's model endpoint: preset, address, model, key and key variable, with Test
// connection and Save, each refused before anything is sent when a key would travel in the clear.

import { useEffect, useState } from "preact/hooks";

import { errorText, invoke } from "../../native";
import {
  canSave,
  choosePreset,
  CUSTOM,
  fieldsOf,
  keyPlaceholder,
  keyRefusal,
  keyStatus,
  modelHint,
  PRESETS,
  presetOf,
  saveInput,
  testArgs,
  type AgentConfigView,
  type AgentTestResult,
  type EndpointFields,
  type KeyState,
} from "./endpoint";

interface Status {
  ok: boolean;
  message: string;
}

const NO_KEY: KeyState = { typed: "", removing: false };

export function EndpointBlock() {
  const [saved, setSaved] = useState<AgentConfigView | null>(null);
  const [fields, setFields] = useState<EndpointFields>(() => fieldsOf(null));
  const [key, setKey] = useState<KeyState>(NO_KEY);
  const [models, setModels] = useState<string[]>([]);
  const [status, setStatus] = useState<Status | null>(null);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    invoke<AgentConfigView>("get_agent_config")
      .then((config) => {
        setSaved(config);
        setFields(fieldsOf(config));
      })
      .catch(() => setStatus({ ok: false, message: "Could not read the agent config." }));
  }, []);

  const set = (change: Partial<EndpointFields>) => setFields((f) => ({ ...f, ...change }));
  const refused = () => {
    const refusal = keyRefusal(saved, fields, key);
    if (refusal) setStatus({ ok: false, message: refusal });
    return !!refusal;
  };

  const test = async () => {
    if (refused()) return;
    setTesting(true);
    setStatus(null);
    let result: AgentTestResult;
    try {
      result = await invoke<AgentTestResult>("test_agent_connection", testArgs(fields, key));
    } catch (error) {
      result = { ok: false, message: errorText(error), models: [] };
    }
    setTesting(false);
    setModels(result.models ?? []);
    setStatus({ ok: result.ok, message: result.message });
  };

  const save = async () => {
    if (refused()) return;
    setSaving(true);
    setStatus(null);
    try {
      const config = await invoke<AgentConfigView>("save_agent_config", { input: saveInput(saved, fields, key) });
      setSaved(config);
      setFields((f) => ({ ...fieldsOf(config), preset: f.preset }));
      setKey(NO_KEY);
      setStatus({ ok: true, message: "Saved. New agent sessions use it." });
    } catch (error) {
      setStatus({ ok: false, message: errorText(error) });
    } finally {
      setSaving(false);
    }
  };

  const preset = presetOf(fields.preset);
  const hasSavedKey = saved?.keySource === "saved";
  return (
    <div class="ai-endpoint" data-testid="ai-endpoint">
      <h5>Model endpoint</h5>
      <label class="field">
        <span>Provider</span>
        <select aria-label="Provider" value={fields.preset} onChange={(e) => setFields(choosePreset(fields, e.currentTarget.value))}>
          {PRESETS.map((p) => (
            <option value={p.id}>{p.label}</option>
          ))}
        </select>
      </label>
      <label class="field">
        <span>Base URL</span>
        <input type="text" aria-label="Base URL" spellcheck={false} value={fields.baseUrl} onInput={(e) => set({ baseUrl: e.currentTarget.value })} />
        {preset.id === CUSTOM && <span class="muted ai-small">A compatible cloud, inference host, gateway or local server; usually ending in /v1.</span>}
      </label>
      <label class="field">
        <span>Model</span>
        <input type="text" aria-label="Model" spellcheck={false} list="ai-model-suggestions" value={fields.model} onInput={(e) => set({ model: e.currentTarget.value })} />
        <datalist id="ai-model-suggestions">
          {models.map((m) => (
            <option value={m} />
          ))}
        </datalist>
        <span class="muted ai-small">{modelHint(models)}</span>
      </label>
      <label class="field">
        <span>API key</span>
        <span class="ai-key-row">
          <input
            type="password"
            aria-label="API key"
            autoComplete="off"
            placeholder={keyPlaceholder(saved, fields)}
            value={key.typed}
            onInput={(e) => setKey({ ...key, typed: e.currentTarget.value })}
          />
          {hasSavedKey && !key.typed && (
            <button type="button" onClick={() => setKey({ ...key, removing: !key.removing })}>
              {key.removing ? "Keep" : "Remove"}
            </button>
          )}
        </span>
        <span class="muted ai-small" data-testid="ai-key-status">
          {keyStatus(saved, fields, key)}
        </span>
      </label>
      <label class="field">
        <span>Key environment variable</span>
        <input
          type="text"
          aria-label="Key environment variable"
          spellcheck={false}
          value={fields.apiKeyEnv}
          onInput={(e) => set({ apiKeyEnv: e.currentTarget.value.toUpperCase() })}
        />
        <span class="muted ai-small">Used when no key is saved here.</span>
      </label>
      <div class="ai-actions">
        <button type="button" disabled={testing || !fields.baseUrl.trim()} onClick={() => void test()}>
          {testing ? "Testing…" : "Test connection"}
        </button>
        <button type="button" class="primary" disabled={saving || !canSave(saved, fields, key)} onClick={() => void save()}>
          {saving ? "Saving…" : "Save"}
        </button>
      </div>
      {status && (
        <p class={`ai-status ${status.ok ? "ai-status-ok" : "ai-status-bad"}`} role="status" data-testid="ai-endpoint-status">
          {status.message}
        </p>
      )}
    </div>
  );
}
