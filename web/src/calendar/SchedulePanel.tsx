// The "Scheduled tasks" section: the active project's tasks, listed every 2 s and on
// "scheduled-tasks-changed", with their cards and actions. On this platform the listing answers the
// native message, which the banner shows.

import { useEffect, useRef, useState } from "preact/hooks";

import { confirmDialog } from "../shared/confirm";
import { emit, errorText, invoke, listen } from "../native";
import { Banner } from "../shared/Banner";
import { nextText, localDateTime, scheduleText, stateLabel, toggleAction, type ScheduledTask } from "./schedule";

const LIST_EVERY_MS = 2000;

export interface EditScheduleRequest {
  task: ScheduledTask | null;
  projectId: string | null;
}

export function SchedulePanel({ projectId }: { projectId: string | null }) {
  const [tasks, setTasks] = useState<ScheduledTask[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [listFailed, setListFailed] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [openResult, setOpenResult] = useState<string | null>(null);
  const listing = useRef(false);
  const failing = useRef(false);

  const list = () => {
    if (listing.current) return; // a list already running is not asked again
    listing.current = true;
    invoke<ScheduledTask[]>("scheduled_tasks_list")
      .then((answer) => {
        setTasks(answer);
        setListFailed((failing.current = false));
      })
      .catch((e) => {
        setTasks((current) => current ?? []);
        // Shown once per failing spell, so a dismissed banner stays away while the answer is the same.
        if (!failing.current) setError(errorText(e));
        setListFailed((failing.current = true));
      })
      .finally(() => {
        listing.current = false;
      });
  };

  useEffect(() => {
    list();
    const timer = setInterval(list, LIST_EVERY_MS);
    let unlisten: (() => void) | undefined;
    let gone = false;
    void listen("scheduled-tasks-changed", list).then((fn) => (gone ? fn() : (unlisten = fn)));
    return () => {
      gone = true;
      clearInterval(timer);
      unlisten?.();
    };
  }, []);

  const act = async (task: ScheduledTask, action: "run" | "pause" | "resume" | "delete") => {
    if (action === "delete") {
      const sure = await confirmDialog(
        "Delete scheduled task?",
        `Delete “${task.title}” and its last result? This cannot be undone.`,
        "Delete task",
      );
      if (!sure) return;
    }
    setBusy(task.id);
    try {
      await invoke("scheduled_tasks_action", { id: task.id, action });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
      list();
    }
  };
  const edit = (task: ScheduledTask | null) =>
    void emit("calendar-edit-schedule", { task, projectId: task?.projectId ?? projectId } satisfies EditScheduleRequest);

  const mine = (tasks ?? []).filter((t) => t.projectId === projectId);
  const loading = tasks === null;
  return (
    <section class="schedule-panel" data-testid="schedule-panel">
      <header class="calendar-section-head">
        <div>
          <h2>Scheduled tasks</h2>
          <p class="calendar-muted">Give an agent a task. Choose when it runs.</p>
        </div>
        <button type="button" disabled={!projectId || loading || listFailed} onClick={() => edit(null)}>
          Schedule event
        </button>
      </header>
      <Banner class="calendar-banner" text={error} onDismiss={() => setError(null)} />
      {loading && <p class="calendar-muted">Loading schedules…</p>}
      {!loading && mine.length === 0 && (
        <div class="calendar-empty">
          <strong>No scheduled tasks</strong>
          <p class="calendar-muted">Schedule a one-time task or a repeating prompt for this project.</p>
        </div>
      )}
      {mine.map((task) => {
        const state = stateLabel(task);
        const running = task.status === "running";
        const taskBusy = busy === task.id;
        const toggle = toggleAction(task, Date.now());
        return (
          <article class="task-card" key={task.id}>
            <header>
              <strong>{task.title}</strong>
              <span class={state.danger ? "task-state danger-text" : "task-state"}>{state.label}</span>
            </header>
            <p class="task-prompt">{task.prompt}</p>
            <p class="calendar-muted">{scheduleText(task)}</p>
            <p class="calendar-muted">{nextText(task)}</p>
            <div class="task-actions">
              <button type="button" disabled={taskBusy || running || task.requested} onClick={() => act(task, "run")}>
                Run now
              </button>
              <button type="button" disabled={taskBusy || running} onClick={() => edit(task)}>
                Edit
              </button>
              <button
                type="button"
                disabled={taskBusy}
                onClick={() => (toggle === "Schedule again" ? edit(task) : act(task, toggle === "Pause" ? "pause" : "resume"))}
              >
                {toggle}
              </button>
              <button type="button" disabled={taskBusy} onClick={() => act(task, "delete")}>
                Delete
              </button>
              {task.lastRun !== null && (
                <button type="button" onClick={() => setOpenResult(openResult === task.id ? null : task.id)}>
                  Last result
                </button>
              )}
            </div>
            {openResult === task.id && <LastResult task={task} />}
          </article>
        );
      })}
      <p class="calendar-muted calendar-footer">Runs locally while Quillmark is open. Configured agent permissions apply.</p>
    </section>
  );
}

function LastResult({ task }: { task: ScheduledTask }) {
  const running = task.status === "running";
  const output = running ? "The agent is still running. The final result will appear here." : task.output || "No text was returned.";
  return (
    <div class="task-result">
      <h3>Last run result</h3>
      <p class="calendar-muted">
        {task.title} · {task.status}
      </p>
      <p class="calendar-muted">{task.lastRun !== null ? localDateTime(task.lastRun) : "Not run yet"}</p>
      <pre>{output}</pre>
      {!running && task.lastRun !== null && (
        <div>
          <h4>Files changed by this run</h4>
          {task.changes === undefined ? (
            <p class="calendar-muted">Not available: changes are listed for Git projects only. Check the project folder.</p>
          ) : task.changes.length === 0 ? (
            <p class="calendar-muted">No files changed.</p>
          ) : (
            <ul>
              {task.changes.map((path) => (
                <li key={path}>{path}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
