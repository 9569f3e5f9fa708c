// The schedule form, opened by the window event "calendar-edit-schedule": fields, then a review
// with the unattended-execution consent, then "Activate schedule".

import { useEffect, useState } from "preact/hooks";

import { emit, errorText, invoke, listen } from "../native";
import type { EditScheduleRequest } from "./SchedulePanel";
import {
  AGENTS,
  agentLabel,
  checkSchedule,
  emptyForm,
  localDateTime,
  PROMPT_LIMIT,
  TITLE_LIMIT,
  type AgentId,
  type ScheduleForm as Form,
  type ScheduleInput,
  type ScheduleProject,
} from "./schedule";

interface Props {
  projects: ScheduleProject[];
  // After a save: the saved task's project becomes active and the calendar view is shown.
  onSaved: (projectId: string) => void;
}

export function ScheduleFormHost({ projects, onSaved }: Props) {
  const [form, setForm] = useState<Form | null>(null);
  const [editing, setEditing] = useState(false);
  const [review, setReview] = useState<ScheduleInput | null>(null);
  const [consent, setConsent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    void listen<EditScheduleRequest>("calendar-edit-schedule", ({ payload }) => {
      setForm(emptyForm(payload.task, payload.projectId ?? "", Date.now()));
      setEditing(!!payload.task);
      setReview(null);
      setConsent(false);
      setError(null);
    }).then((fn) => (gone ? fn() : (unlisten = fn)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  if (!form) return null;
  const withFolders = projects.filter((p) => p.rootPath);
  const chosen = projects.find((p) => p.id === form.projectId);
  const set = (change: Partial<Form>) => setForm({ ...form, ...change });
  const close = () => !saving && setForm(null);

  const submit = async () => {
    if (!review) {
      const checked = checkSchedule(form, projects, Date.now());
      if ("error" in checked) return setError(checked.error);
      setError(null);
      return setReview(checked.input);
    }
    if (!consent) return setError("Confirm that you allow the agent to run unattended before activating.");
    setSaving(true);
    try {
      await invoke("scheduled_tasks_save", { input: review });
      await emit("scheduled-tasks-changed");
      setForm(null);
      onSaved(review.projectId);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const title = review ? "Review schedule" : editing ? "Edit scheduled task" : "Schedule event";
  return (
    <div class="modal-backdrop" role="presentation" onClick={(e) => e.target === e.currentTarget && close()}>
      <form
        class="modal schedule-form"
        role="dialog"
        aria-modal="true"
        aria-labelledby="schedule-form-title"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <h2 id="schedule-form-title">{title}</h2>
        <p class="modal-text">
          {review ? "Confirm the task before enabling automatic execution." : "Tell an agent what to do, where to work and when to start."}
        </p>
        {review ? (
          <dl class="schedule-review">
            <dt>Task</dt>
            <dd>{review.title}</dd>
            <dt>Project</dt>
            <dd>{review.projectName}</dd>
            <dt>Folder</dt>
            <dd>{review.rootPath}</dd>
            <dt>Agent</dt>
            <dd>{agentLabel(review.agent)} · configured model</dd>
            <dt>Schedule</dt>
            <dd>{review.intervalMinutes ? `Every ${review.intervalMinutes} minutes` : `Once · ${localDateTime(review.nextAt)}`}</dd>
            {review.intervalMinutes && (
              <>
                <dt>First run</dt>
                <dd>{localDateTime(review.nextAt)}</dd>
              </>
            )}
            <dt>Instructions</dt>
            <dd class="schedule-instructions">{review.prompt}</dd>
            <label class="schedule-consent">
              <input type="checkbox" checked={consent} onChange={(e) => setConsent(e.currentTarget.checked)} />
              Allow unattended execution in this project. The agent may modify files using its configured permissions. Quillmark
              must stay open.
            </label>
          </dl>
        ) : (
          <div class="form-fields">
            <label>
              Task name
              <input
                value={form.title}
                maxLength={TITLE_LIMIT}
                placeholder="Review recent changes"
                onInput={(e) => set({ title: e.currentTarget.value })}
              />
            </label>
            <label>
              Instructions
              <textarea
                value={form.prompt}
                maxLength={PROMPT_LIMIT}
                placeholder="Review changes in this project and summarize the risks. Do not commit or push."
                onInput={(e) => set({ prompt: e.currentTarget.value })}
              />
            </label>
            <label>
              Project
              <select value={form.projectId} onChange={(e) => set({ projectId: e.currentTarget.value })}>
                <option value="">Choose project</option>
                {withFolders.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
              <span class="calendar-muted">{chosen?.rootPath || "Choose a project with a folder."}</span>
            </label>
            <label>
              Agent
              <select value={form.agent} onChange={(e) => set({ agent: e.currentTarget.value as AgentId })}>
                {AGENTS.map((a) => (
                  <option key={a.id} value={a.id}>
                    {a.label}
                  </option>
                ))}
              </select>
            </label>
            <p class="calendar-muted">
              Uses the selected agent's configured model at run time. Configure the model and credentials in Settings → AI
              providers. Each run starts a fresh session in this folder.
            </p>
            <fieldset>
              <legend>When to run</legend>
              <label>
                <input type="radio" checked={!form.repeat} onChange={() => set({ repeat: false })} /> Once
              </label>
              <label>
                <input type="radio" checked={form.repeat} onChange={() => set({ repeat: true, interval: "60" })} /> Every interval
              </label>
              <label>
                {form.repeat ? "First run" : "Run at"} (local time)
                <input type="datetime-local" value={form.runAt} onInput={(e) => set({ runAt: e.currentTarget.value })} />
              </label>
              {form.repeat && (
                <label>
                  Repeat every (minutes)
                  <input inputMode="numeric" value={form.interval} onInput={(e) => set({ interval: e.currentTarget.value })} />
                  <span class="form-presets">
                    <button type="button" onClick={() => set({ interval: "60" })}>
                      Hourly
                    </button>
                    <button type="button" onClick={() => set({ interval: "1440" })}>
                      Every 24 hours
                    </button>
                  </span>
                </label>
              )}
              <p class="calendar-muted">Keep Quillmark open. Missed runs are combined into one on reopening; tasks run one at a time.</p>
            </fieldset>
          </div>
        )}
        {review && !consent && !error && (
          <p class="calendar-muted">Confirm that you allow the agent to run unattended before activating.</p>
        )}
        {error && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
        <div class="modal-actions">
          {review ? (
            <button type="button" disabled={saving} onClick={() => (setReview(null), setConsent(false), setError(null))}>
              Back
            </button>
          ) : (
            <button type="button" onClick={close}>
              Cancel
            </button>
          )}
          <button type="submit" class="primary" disabled={saving || (!!review && !consent)}>
            {saving ? "Saving…" : review ? "Activate schedule" : "Review schedule"}
          </button>
        </div>
      </form>
    </div>
  );
}
