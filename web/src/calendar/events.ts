// Calendar events: the page form of a calendar_events row, the event form's rules (time
// normalisation, duration, end-date wrap) and the month's query bounds. No DOM.

import { dateOfIso } from "./localDate";

export interface CalendarEvent {
  id: string;
  title: string;
  date: string; // YYYY-MM-DD
  endDate?: string; // a later date for events of several days
  time: string; // "HH:MM"
  duration: number; // minutes
  color: string;
  description: string;
}

export interface EventRow {
  id: string;
  title: string;
  date: string;
  end_date: string | null;
  start_time: string;
  end_time: string;
  color: string;
  description: string | null;
}

export const COLORS: ReadonlyArray<{ token: string; label: string }> = [
  { token: "bg-blue-500", label: "Blue" },
  { token: "bg-violet-500", label: "Violet" },
  { token: "bg-emerald-500", label: "Green" },
  { token: "bg-amber-500", label: "Amber" },
  { token: "bg-rose-500", label: "Rose" },
];

export const DEFAULT_TIME = "09:00";
export const DEFAULT_DURATION = 30;
// A stored end time holds less than a day: a longer duration would read back as a different one.
export const MAX_DURATION = 1439;
export const DURATION_TOO_LONG = "Duration can be at most 1,439 minutes. Use End date for longer events.";

const DAY_MINUTES = 24 * 60;
const pad = (n: number) => String(n).padStart(2, "0");

export function minutesOf(time: string): number {
  const [h, m] = time.split(":").map(Number);
  return (h || 0) * 60 + (m || 0);
}

export function timeOf(minutes: number): string {
  const wrapped = ((minutes % DAY_MINUTES) + DAY_MINUTES) % DAY_MINUTES;
  return `${pad(Math.floor(wrapped / 60))}:${pad(wrapped % 60)}`;
}

// "H", "H:MM", "HH:MM" with an optional "am"/"pm" → 24-hour "HH:MM"; anything else stays as it is.
export function normaliseTime(text: string): string {
  const match = /^\s*(\d{1,2})(?::(\d{2}))?\s*([ap]m)?\s*$/i.exec(text);
  if (!match) return text;
  let hours = Number(match[1]);
  const minutes = Number(match[2] ?? "0");
  const half = match[3]?.toLowerCase();
  if (half === "pm" && hours < 12) hours += 12;
  if (half === "am" && hours === 12) hours = 0;
  if (hours > 23 || minutes > 59) return text;
  return `${pad(hours)}:${pad(minutes)}`;
}

// The duration field: 0, empty or not a number count as 30; more than a day is refused.
export function parseDuration(text: string): { minutes: number } | { error: string } {
  const value = Number(text.trim());
  if (!text.trim() || !Number.isFinite(value) || value <= 0) return { minutes: DEFAULT_DURATION };
  const minutes = Math.round(value);
  if (minutes > MAX_DURATION) return { error: DURATION_TOO_LONG };
  return { minutes };
}

export function eventFromRow(row: EventRow): CalendarEvent {
  const time = normaliseTime(row.start_time);
  let duration = minutesOf(normaliseTime(row.end_time)) - minutesOf(time);
  if (duration < 0) duration += DAY_MINUTES;
  const event: CalendarEvent = {
    id: row.id,
    title: row.title,
    date: row.date,
    time,
    duration,
    color: row.color,
    description: row.description ?? "",
  };
  if (row.end_date && row.end_date > row.date) event.endDate = row.end_date;
  return event;
}

// The row values in column order (title, date, end_date, start_time, end_time, color, description);
// title and description trimmed, an end date not after the start stored as NULL.
export function rowValues(event: CalendarEvent): [string, string, string | null, string, string, string, string] {
  const time = normaliseTime(event.time);
  const endDate = event.endDate && event.endDate > event.date ? event.endDate : null;
  return [
    event.title.trim(),
    event.date,
    endDate,
    time,
    timeOf(minutesOf(time) + event.duration),
    event.color,
    event.description.trim(),
  ];
}

// The month query's bounds: its day 31 (also for shorter months) and its day 1.
export function monthBounds(year: number, month: number): [string, string] {
  const prefix = `${year}-${pad(month + 1)}`;
  return [`${prefix}-31`, `${prefix}-01`];
}


export function newEvent(date: string, id: string): CalendarEvent {
  return { id, title: "", date, time: DEFAULT_TIME, duration: DEFAULT_DURATION, color: COLORS[0].token, description: "" };
}

export interface EventFields {
  title: string;
  date: string;
  endDate: string;
  time: string;
  duration: string;
  color: string;
  description: string;
}

export const END_BEFORE_START = "The end cannot be before the start.";

export interface FormError {
  text: string;
  field: keyof EventFields;
}

// What a field's error line says: a refusal from the last submit until its field is edited (the
// dates' order only while the dates are still out of order, whichever of them moved), and an end
// before the start as soon as it is picked.
export function formErrorText(submitted: FormError | null, field: keyof EventFields, dates: { date: string; endDate: string }): string | null {
  const outOfOrder = !!dates.endDate && !!dates.date && dates.endDate < dates.date;
  if (submitted?.field === field && (submitted.text !== END_BEFORE_START || outOfOrder)) return submitted.text;
  if (field === "endDate" && outOfOrder) return END_BEFORE_START;
  return null;
}

// The event form's fields as an event, or the form's error with the field it belongs to: the days
// as the date fields hold them (local days), an end not after the start dropped, the duration's own
// rule.
export function eventFromForm(id: string, f: EventFields): { event: CalendarEvent } | { error: string; field: keyof EventFields } {
  const parsed = parseDuration(f.duration);
  if ("error" in parsed) return { ...parsed, field: "duration" };
  if (!dateOfIso(f.date)) return { error: "Choose a start date.", field: "date" };
  if (f.endDate && !dateOfIso(f.endDate)) return { error: "Choose a valid end date.", field: "endDate" };
  if (f.endDate && f.endDate < f.date) return { error: END_BEFORE_START, field: "endDate" };
  return {
    event: {
      id,
      title: f.title,
      date: f.date,
      endDate: f.endDate > f.date ? f.endDate : undefined,
      time: normaliseTime(f.time),
      duration: parsed.minutes,
      color: f.color,
      description: f.description,
    },
  };
}
