// The calendar's statements against the page database. A month answer that arrives after a newer
// request was made is dropped. A write the database refuses is named to the session mark (the form
// says so at once; the next start says so again when the program ended before a later write of the
// event was stored).

import type { Sql } from "../records/db";
import { CALENDAR_MARK, RefusedWrites, type MarkUnstored } from "../records/sessionMark";
import { DELETE_EVENT, INSERT_EVENT, SELECT_EVENT, SELECT_MONTH_EVENTS, UPDATE_EVENT } from "../records/statements";
import { eventFromRow, monthBounds, rowValues, type CalendarEvent, type EventRow } from "./events";

export class EventStore {
  private request = 0;
  private readonly refused: RefusedWrites;

  constructor(
    private readonly sql: Sql,
    mark?: MarkUnstored,
    private readonly now: () => number = Date.now,
  ) {
    this.refused = new RefusedWrites(mark);
  }

  private async write(id: string, query: string, values: unknown[]): Promise<void> {
    try {
      await this.sql.execute(query, values);
    } catch (error) {
      this.refused.refusedNow(CALENDAR_MARK + id, this.now(), error);
      throw error;
    }
    this.refused.storedNow(CALENDAR_MARK + id);
  }

  // The month's events, or null when a newer month request has been made meanwhile.
  async month(projectId: string | null, year: number, month: number): Promise<CalendarEvent[] | null> {
    const mine = ++this.request;
    const [last, first] = monthBounds(year, month);
    const rows = await this.sql.select<EventRow>(SELECT_MONTH_EVENTS, [projectId, last, first]);
    return mine === this.request ? rows.map(eventFromRow) : null;
  }

  async add(event: CalendarEvent, projectId: string | null): Promise<CalendarEvent> {
    const values = rowValues(event);
    await this.write(event.id, INSERT_EVENT, [event.id, ...values, projectId]);
    return this.stored(event.id, values);
  }

  // Fields the form did not give keep their stored values.
  async update(id: string, change: Partial<CalendarEvent>): Promise<CalendarEvent> {
    const [row] = await this.sql.select<EventRow>(SELECT_EVENT, [id]);
    if (!row) throw "This event no longer exists.";
    const values = rowValues({ ...eventFromRow(row), ...change, id });
    await this.write(id, UPDATE_EVENT, [...values, id]);
    return this.stored(id, values);
  }

  async remove(id: string): Promise<void> {
    await this.write(id, DELETE_EVENT, [id]);
  }

  private stored(id: string, [title, date, endDate, start, end, color, description]: ReturnType<typeof rowValues>) {
    return eventFromRow({ id, title, date, end_date: endDate, start_time: start, end_time: end, color, description });
  }
}
