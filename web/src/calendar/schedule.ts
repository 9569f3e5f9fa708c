// Scheduled tasks as the page shows and edits them: the card's state words and the schedule form's
// checks, in their order. No DOM.

export type AgentId = "quillmark" | "codex" | "gemini";

// What the page sends to `scheduled_tasks_save`: `id` null for a new task.
export interface ScheduleInput {
  id: string | null;
  title: string;
  prompt: string;
  projectId: string;
  projectName: string;
  rootPath: string;
  agent: AgentId;
  nextAt: number; // seconds
  intervalMinutes: number | null;
}

export interface ScheduledTask extends ScheduleInput {
  id: string;
  enabled: boolean;
  requested: boolean;
  status: string;
  lastRun: number | null;
  output: string;
  changes?: string[];
}

export interface ScheduleProject {
  id: string;
  name: string;
  rootPath?: string | null;
}

export interface ScheduleForm {
  id: string | null;
  title: string;
  prompt: string;
  projectId: string;
  agent: AgentId;
  repeat: boolean;
  runAt: string; // "YYYY-MM-DDTHH:MM", local time
  interval: string;
}

export const AGENTS: ReadonlyArray<{ id: AgentId; label: string }> = [
  { id: "quillmark", label: "Quillmark agent" },
  { id: "codex", label: "Codex" },
  { id: "gemini", label: "Gemini CLI" },
];

export const TITLE_LIMIT = 200;
export const PROMPT_LIMIT = 20000;
export const INTERVAL_LIMIT = 525600;
const FURTHEST_AHEAD_S = 315_360_000; // ten years
const MIN_LEAD_MS = 5 * 60 * 1000;

export function agentLabel(agent: string): string {
  return AGENTS.find((a) => a.id === agent)?.label ?? agent;
}

export function stateLabel(task: ScheduledTask): { label: string; danger: boolean } {
  if (task.requested) return { label: "Queued", danger: false };
  if (task.status === "running") return { label: "Running", danger: false };
  if (!task.enabled && task.status === "scheduled") return { label: "Paused", danger: false };
  if (task.status === "scheduled") return { label: "Scheduled", danger: false };
  const label = task.status.charAt(0).toUpperCase() + task.status.slice(1);
  return { label, danger: task.status === "failed" || task.status === "interrupted" };
}

export function localDateTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function scheduleText(task: ScheduledTask): string {
  const when = task.intervalMinutes ? `Every ${task.intervalMinutes} minutes` : `Once · ${localDateTime(task.nextAt)}`;
  return `${agentLabel(task.agent)} · ${when}`;
}

export function nextText(task: ScheduledTask): string {
  if (task.enabled) return `Next: ${localDateTime(task.nextAt)}`;
  return task.intervalMinutes ? "Schedule paused" : "One-time schedule inactive";
}

// The third button of a card: pause an active task, resume a paused one, or reopen the form for a
// one-time task whose time has passed.
export function toggleAction(task: ScheduledTask, nowMs: number): "Pause" | "Resume" | "Schedule again" {
  if (task.enabled || task.requested) return "Pause";
  if (!task.intervalMinutes && task.nextAt * 1000 < nowMs) return "Schedule again";
  return "Resume";
}

const pad = (n: number) => String(n).padStart(2, "0");

export function localInputValue(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function emptyForm(task: ScheduledTask | null, projectId: string, nowMs: number): ScheduleForm {
  const runAt = Math.max(task ? task.nextAt * 1000 : 0, nowMs + MIN_LEAD_MS);
  return {
    id: task?.id ?? null,
    title: task?.title ?? "",
    prompt: task?.prompt ?? "",
    projectId: task?.projectId ?? projectId,
    agent: task?.agent ?? "quillmark",
    repeat: !!task?.intervalMinutes,
    runAt: localInputValue(runAt),
    interval: task?.intervalMinutes ? String(task.intervalMinutes) : "60",
  };
}

function parseLocal(text: string): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text);
  if (!match) return null;
  const [y, mo, d, h, mi] = match.slice(1).map(Number);
  const date = new Date(y, mo - 1, d, h, mi);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return date.getTime();
}

// The form's checks in order; the first failing one's message, else the input to save.
export function checkSchedule(
  form: ScheduleForm,
  projects: ScheduleProject[],
  nowMs: number,
): { error: string } | { input: ScheduleInput } {
  const title = form.title.trim();
  const prompt = form.prompt.trim();
  const titleLength = [...title].length;
  const promptLength = [...prompt].length;
  if (!title) return { error: "Enter a task name." };
  if (titleLength > TITLE_LIMIT) return { error: `The task name is too long (${titleLength}/${TITLE_LIMIT} characters).` };
  if (!prompt) return { error: "Enter instructions telling the agent what to do." };
  if (promptLength > PROMPT_LIMIT)
    return { error: `The instructions are too long (${promptLength}/${PROMPT_LIMIT} characters).` };
  if (!form.projectId) return { error: "Choose a project to run the task in." };
  const project = projects.find((p) => p.id === form.projectId);
  if (!project) return { error: "The selected project is no longer available. Choose another project." };
  if (!project.rootPath) return { error: "The selected project has no folder on disk. Choose a project with a local folder." };
  const at = parseLocal(form.runAt);
  if (at === null) return { error: "Enter a valid run date and time." };
  if (at <= nowMs) return { error: "The run time is in the past. Choose a future date and time (check AM/PM)." };
  if (at > nowMs + FURTHEST_AHEAD_S * 1000) return { error: "The run time is too far ahead. Choose a date within ten years." };
  let intervalMinutes: number | null = null;
  if (form.repeat) {
    const text = form.interval.trim();
    const value = Number(text);
    if (!/^-?\d+$/.test(text) || !Number.isSafeInteger(value)) return { error: "The interval must be a whole number of minutes." };
    if (value < 1) return { error: "The interval must be at least 1 minute." };
    if (value > INTERVAL_LIMIT)
      return { error: `The interval cannot exceed ${INTERVAL_LIMIT.toLocaleString("en-US")} minutes (one year).` };
    intervalMinutes = value;
  }
  return {
    input: {
      id: form.id,
      title,
      prompt,
      projectId: project.id,
      projectName: project.name,
      rootPath: project.rootPath,
      agent: form.agent,
      nextAt: Math.floor(at / 1000),
      intervalMinutes,
    },
  };
}
