// The calendar's statements against the page database. A month answer that arrives after a newer
// request was made is dropped.

import type { Sql } from "../records/db";
import { DELETE_EVENT, INSERT_EVENT, SELECT_EVENT, SELECT_MONTH_EVENTS, UPDATE_EVENT } from "../records/statements";
import { eventFromRow, monthBounds, rowValues, type CalendarEvent, type EventRow } from "./events";

export class EventStore {
  private request = 0;

  constructor(private readonly sql: Sql) {}

  // The month's events, or null when a newer month request has been made meanwhile.
  async month(projectId: string | null, year: number, month: number): Promise<CalendarEvent[] | null> {
    const mine = ++this.request;
    const [last, first] = monthBounds(year, month);
    const rows = await this.sql.select<EventRow>(SELECT_MONTH_EVENTS, [projectId, last, first]);
    return mine === this.request ? rows.map(eventFromRow) : null;
  }

  async add(event: CalendarEvent, projectId: string | null): Promise<CalendarEvent> {
    const values = rowValues(event);
    await this.sql.execute(INSERT_EVENT, [event.id, ...values, projectId]);
    return this.stored(event.id, values);
  }

  // Fields the form did not give keep their stored values.
  async update(id: string, change: Partial<CalendarEvent>): Promise<CalendarEvent> {
    const [row] = await this.sql.select<EventRow>(SELECT_EVENT, [id]);
    if (!row) throw "This event no longer exists.";
    const values = rowValues({ ...eventFromRow(row), ...change, id });
    await this.sql.execute(UPDATE_EVENT, [...values, id]);
    return this.stored(id, values);
  }

  async remove(id: string): Promise<void> {
    await this.sql.execute(DELETE_EVENT, [id]);
  }

  private stored(id: string, [title, date, endDate, start, end, color, description]: ReturnType<typeof rowValues>) {
    return eventFromRow({ id, title, date, end_date: endDate, start_time: start, end_time: end, color, description });
  }
}
