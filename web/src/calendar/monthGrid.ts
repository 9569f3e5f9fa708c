// The month calendar's layout: whole Monday-first weeks, and the lanes that events of several days
// take in each week. No DOM.

import type { CalendarEvent } from "./events";
import { isoDate } from "./localDate";

export interface Day {
  date: string; // YYYY-MM-DD
  day: number;
  inMonth: boolean;
}

export interface Bar {
  event: CalendarEvent;
  lane: number;
  first: number; // column 0..6 where the bar starts in this week
  last: number; // column where it ends
}

export interface Week {
  days: Day[];
  bars: Bar[];
  lanes: number;
  single: Map<string, CalendarEvent[]>; // one-day events by date
}

export const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
export const LANE_HEIGHT = 19;

export function isMultiDay(event: CalendarEvent): boolean {
  return !!event.endDate && event.endDate > event.date;
}

function weekDays(year: number, month: number): Day[][] {
  const first = new Date(year, month, 1);
  const offset = (first.getDay() + 6) % 7; // Monday is 0
  const daysInMonth = new Date(year, month + 1, 0).getDate();
  const count = Math.ceil((offset + daysInMonth) / 7) * 7;
  const weeks: Day[][] = [];
  for (let i = 0; i < count; i++) {
    const date = new Date(year, month, 1 - offset + i);
    if (i % 7 === 0) weeks.push([]);
    weeks[weeks.length - 1].push({ date: isoDate(date), day: date.getDate(), inMonth: date.getMonth() === month });
  }
  return weeks;
}

// Bars of one week: sorted by start date and then by later end first, each in the first lane whose
// days in this week are all free.
function layBars(days: Day[], events: CalendarEvent[]): { bars: Bar[]; lanes: number } {
  const start = days[0].date;
  const end = days[6].date;
  const crossing = events
    .filter((e) => isMultiDay(e) && e.date <= end && (e.endDate as string) >= start)
    .sort((a, b) => (a.date !== b.date ? (a.date < b.date ? -1 : 1) : (b.endDate as string).localeCompare(a.endDate as string)));
  const taken: boolean[][] = [];
  const bars: Bar[] = [];
  for (const event of crossing) {
    const first = Math.max(0, days.findIndex((d) => d.date >= event.date));
    let last = days.findIndex((d) => d.date > (event.endDate as string)) - 1;
    if (last < 0) last = 6;
    let lane = 0;
    while (taken[lane]?.slice(first, last + 1).some(Boolean)) lane++;
    taken[lane] ??= Array(7).fill(false);
    for (let c = first; c <= last; c++) taken[lane][c] = true;
    bars.push({ event, lane, first, last });
  }
  return { bars, lanes: taken.length };
}

export function monthWeeks(year: number, month: number, events: CalendarEvent[]): Week[] {
  return weekDays(year, month).map((days) => {
    const { bars, lanes } = layBars(days, events);
    const single = new Map<string, CalendarEvent[]>();
    for (const event of events) {
      if (isMultiDay(event)) continue;
      const list = single.get(event.date) ?? [];
      list.push(event);
      single.set(event.date, list);
    }
    return { days, bars, lanes, single };
  });
}

// The compact form's list: each event under its start date, in date order.
export function eventsByDate(events: CalendarEvent[]): Array<[string, CalendarEvent[]]> {
  const byDate = new Map<string, CalendarEvent[]>();
  for (const event of [...events].sort((a, b) => (a.date + a.time).localeCompare(b.date + b.time))) {
    const list = byDate.get(event.date) ?? [];
    list.push(event);
    byDate.set(event.date, list);
  }
  return [...byDate.entries()];
}
