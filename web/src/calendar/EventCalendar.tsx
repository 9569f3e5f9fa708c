// The month calendar of the active project: Monday weeks, lanes for events of several days, day and
// event menus, the event form, and in compact form a list of the month's events.

import { useEffect, useMemo, useState } from "preact/hooks";

import { errorText } from "../native";
import { pageDatabase } from "../records/db";
import { markUnstored } from "../records/sessionMark";
import { Banner } from "../shared/Banner";
import { PlacedMenu } from "../shared/Menu";
import { EventForm } from "./EventForm";
import { EventStore } from "./eventStore";
import { newEvent, type CalendarEvent } from "./events";
import { isoDate } from "./localDate";
import { eventsByDate, LANE_HEIGHT, monthWeeks, WEEKDAYS } from "./monthGrid";

const LOADING_DELAY_MS = 300;

type MenuTarget = { kind: "day"; date: string } | { kind: "event"; event: CalendarEvent };
type Menu = MenuTarget & { x: number; y: number };
type Editing = { event: CalendarEvent; isNew: boolean };

export function EventCalendar({ projectId, compact = false }: { projectId: string | null; compact?: boolean }) {
  const store = useMemo(() => new EventStore(pageDatabase, markUnstored), []);
  const today = new Date();
  const [shown, setShown] = useState({ year: today.getFullYear(), month: today.getMonth() });
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);

  useEffect(() => {
    let current = true;
    const slow = setTimeout(() => current && setLoading(true), LOADING_DELAY_MS);
    store
      .month(projectId, shown.year, shown.month)
      .then((answer) => answer && current && setEvents(answer))
      .catch((e) => current && setError(errorText(e)))
      .finally(() => {
        clearTimeout(slow);
        if (current) setLoading(false);
      });
    return () => {
      current = false;
      clearTimeout(slow);
    };
  }, [projectId, shown.year, shown.month]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener("click", close);
    return () => window.removeEventListener("click", close);
  }, [menu]);

  const weeks = monthWeeks(shown.year, shown.month, events);
  const isCurrentMonth = shown.year === today.getFullYear() && shown.month === today.getMonth();
  const todayIso = isoDate(today);
  const move = (delta: number) => {
    const d = new Date(shown.year, shown.month + delta, 1);
    setShown({ year: d.getFullYear(), month: d.getMonth() });
  };
  const goToday = () => setShown({ year: today.getFullYear(), month: today.getMonth() });
  const startNew = (date: string) => setEditing({ event: newEvent(date, crypto.randomUUID()), isNew: true });

  // Writes update the shown month in place; a failure shows the banner and keeps the form open.
  const write = async (work: () => Promise<void>) => {
    try {
      await work();
      setEditing(null);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const save = (event: CalendarEvent, isNew: boolean) =>
    write(async () => {
      const stored = isNew ? await store.add(event, projectId) : await store.update(event.id, event);
      setEvents((list) => (isNew ? [...list, stored] : list.map((e) => (e.id === stored.id ? stored : e))));
    });
  const remove = (id: string) =>
    write(async () => {
      await store.remove(id);
      setEvents((list) => list.filter((e) => e.id !== id));
    });

  const openMenu = (e: MouseEvent, target: MenuTarget) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ ...target, x: e.clientX, y: e.clientY });
  };
  const title = new Date(shown.year, shown.month, 1).toLocaleDateString(undefined, { month: "long", year: "numeric" });

  return (
    <section class={compact ? "event-calendar compact" : "event-calendar"} data-testid="event-calendar">
      <header class="calendar-section-head">
        <h2>{title}</h2>
        {loading && <span class="calendar-muted">Loading events…</span>}
        <div class="calendar-nav">
          <button type="button" aria-label="Previous month" onClick={() => move(-1)}>
            ‹
          </button>
          <button type="button" disabled={isCurrentMonth} onClick={goToday}>
            Today
          </button>
          <button type="button" aria-label="Next month" onClick={() => move(1)}>
            ›
          </button>
          <button type="button" onClick={() => startNew(todayIso)}>
            New event
          </button>
        </div>
      </header>
      <Banner class="calendar-banner" text={error} onDismiss={() => setError(null)} />
      <div class="month-grid" role="grid">
        <div class="month-weekdays" role="row">
          {WEEKDAYS.map((d) => (
            <span key={d} role="columnheader">
              {compact ? d[0] : d}
            </span>
          ))}
        </div>
        {weeks.map((week) => (
          <div class="month-week" role="row" key={week.days[0].date} style={{ "--lanes": week.lanes, "--lane-height": `${LANE_HEIGHT}px` }}>
            {week.days.map((day, column) => (
              <div
                key={day.date}
                role="gridcell"
                style={{ gridColumn: column + 1 }}
                class={`month-day${day.inMonth ? "" : " outside"}${day.date === todayIso ? " today" : ""}`}
                onClick={() => day.inMonth && startNew(day.date)}
                onContextMenu={(e) => day.inMonth && openMenu(e, { kind: "day", date: day.date })}
              >
                <span class="month-day-number">{day.day}</span>
                {day.inMonth &&
                  (week.single.get(day.date) ?? []).map((event) => (
                    <button
                      type="button"
                      key={event.id}
                      class="month-event"
                      title={`${event.time} ${event.title}`}
                      onClick={(e) => (e.stopPropagation(), setEditing({ event, isNew: false }))}
                      onContextMenu={(e) => openMenu(e, { kind: "event", event })}
                    >
                      <span class={`event-dot ${event.color}`} />
                      <span class="event-time">{event.time}</span> {event.title}
                    </button>
                  ))}
              </div>
            ))}
            {week.bars.map((bar) => (
              <button
                type="button"
                key={bar.event.id}
                class={`month-bar ${bar.event.color}`}
                style={{ gridColumn: `${bar.first + 1} / ${bar.last + 2}`, "--lane": bar.lane }}
                onClick={() => setEditing({ event: bar.event, isNew: false })}
                onContextMenu={(e) => openMenu(e, { kind: "event", event: bar.event })}
              >
                {bar.event.title}
              </button>
            ))}
          </div>
        ))}
      </div>
      {compact && (
        <div class="month-list">
          {events.length === 0 && <p class="calendar-muted">No events this month</p>}
          {eventsByDate(events).map(([date, list]) => (
            <div key={date}>
              <h3>{new Date(`${date}T00:00`).toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" })}</h3>
              {list.map((event) => (
                <button type="button" key={event.id} class="month-event" onClick={() => setEditing({ event, isNew: false })}>
                  <span class={`event-dot ${event.color}`} />
                  <span class="event-time">{event.time}</span> {event.title}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
      {menu && (
        <PlacedMenu class="calendar-menu" at={menu}>
          {menu.kind === "day" ? (
            <>
              <button type="button" role="menuitem" onClick={() => startNew(menu.date)}>
                New Event
              </button>
              <button type="button" role="menuitem" disabled={isCurrentMonth} onClick={goToday}>
                Go to Today
              </button>
            </>
          ) : (
            <>
              <button type="button" role="menuitem" onClick={() => setEditing({ event: menu.event, isNew: false })}>
                Edit…
              </button>
              <button
                type="button"
                role="menuitem"
                onClick={() => save({ ...menu.event, id: crypto.randomUUID(), title: `${menu.event.title} copy` }, true)}
              >
                Duplicate
              </button>
              <button type="button" role="menuitem" onClick={() => void navigator.clipboard.writeText(menu.event.title).catch(() => undefined)}>
                Copy Title
              </button>
              <button type="button" role="menuitem" onClick={() => remove(menu.event.id)}>
                Delete
              </button>
            </>
          )}
        </PlacedMenu>
      )}
      {editing && (
        <EventForm
          event={editing.event}
          isNew={editing.isNew}
          onSave={(event) => save(event, editing.isNew)}
          onDelete={() => remove(editing.event.id)}
          onClose={() => setEditing(null)}
        />
      )}
    </section>
  );
}
