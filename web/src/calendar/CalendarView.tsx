// The calendar of the active project: "Scheduled tasks" (kept mounted while hidden) and "Calendar
// events" (loaded on first use), full size or compact in the side panel.

import { lazy, Suspense } from "preact/compat";
import { useState } from "preact/hooks";

import { SchedulePanel } from "./SchedulePanel";
import "./calendar.css";

const EventCalendar = lazy(() => import("./EventCalendar").then((m) => ({ default: m.EventCalendar })));

export function CalendarView({ projectId, compact = false }: { projectId: string | null; compact?: boolean }) {
  const [section, setSection] = useState<"tasks" | "events">("tasks");
  const [eventsUsed, setEventsUsed] = useState(false);
  const show = (next: "tasks" | "events") => {
    setSection(next);
    if (next === "events") setEventsUsed(true);
  };
  return (
    <div class={compact ? "calendar-view compact" : "calendar-view"} data-testid="calendar-view">
      <div class="calendar-switch" role="tablist">
        <button type="button" role="tab" aria-selected={section === "tasks"} onClick={() => show("tasks")}>
          Scheduled tasks
        </button>
        <button type="button" role="tab" aria-selected={section === "events"} onClick={() => show("events")}>
          Calendar events
        </button>
      </div>
      <div hidden={section !== "tasks"}>
        <SchedulePanel projectId={projectId} />
      </div>
      {eventsUsed && (
        <div hidden={section !== "events"}>
          <Suspense fallback={<p class="calendar-muted">Loading calendar…</p>}>
            <EventCalendar projectId={projectId} compact={compact} />
          </Suspense>
        </div>
      )}
    </div>
  );
}
