// Calendar days are local days in every time zone: the grid's day cells, the event form and the
// stored row, and a scheduled task's run time, checked in three zones (one behind Greenwich with a
// daylight-saving change in the month, Greenwich, one ahead). Node applies a new TZ at once.

import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

import { eventFromForm, eventFromRow, newEvent, rowValues } from "./events";
import { dateOfIso, isoDate } from "./localDate";
import { monthWeeks } from "./monthGrid";
import { checkSchedule, emptyForm } from "./schedule";

const ZONES = ["America/Los_Angeles", "UTC", "Asia/Tokyo"];
describe.each(ZONES)("calendar days in %s", (zone) => {
  beforeAll(() => {
    vi.stubEnv("TZ", zone);
  });
  afterAll(() => {
    vi.unstubAllEnvs();
  });

  it("runs in that zone", () => {
    const offsets: Record<string, number> = { "America/Los_Angeles": 480, UTC: 0, "Asia/Tokyo": -540 };
    expect(new Date(2026, 0, 15).getTimezoneOffset()).toBe(offsets[zone]);
  });

  it("every day cell names its own day, one after another (March has the clock change)", () => {
    for (const month of [2, 10]) {
      const days = monthWeeks(2026, month, []).flatMap((w) => w.days);
      days.forEach((day, i) => {
        expect(Number(day.date.slice(8))).toBe(day.day);
        if (i) expect(dateOfIso(day.date)!.getTime()).toBeGreaterThan(dateOfIso(days[i - 1].date)!.getTime());
        if (i) expect(isoDate(new Date(dateOfIso(days[i - 1].date)!.getTime() + 36 * 3600 * 1000))).toBe(day.date);
      });
      const inMonth = days.filter((d) => d.inMonth);
      expect([inMonth[0].date, inMonth.at(-1)!.date]).toEqual(month === 2 ? ["2026-03-01", "2026-03-31"] : ["2026-11-01", "2026-11-30"]);
    }
  });

  it("a clicked day goes through the form into the stored row and back unchanged", () => {
    const clicked = monthWeeks(2026, 2, [])[1].days[6]; // Sunday 8 March, the clock change in Los Angeles
    expect(clicked.date).toBe("2026-03-08");
    const opened = newEvent(clicked.date, "e1");
    const form = eventFromForm("e1", { ...opened, endDate: "2026-03-10", duration: String(opened.duration) });
    expect(form).toEqual({ event: { ...opened, endDate: "2026-03-10" } });
    const [title, date, endDate, start, end, color, description] = rowValues((form as { event: typeof opened }).event);
    expect([date, endDate]).toEqual(["2026-03-08", "2026-03-10"]);
    const back = eventFromRow({ id: "e1", title, date, end_date: endDate, start_time: start, end_time: end, color, description });
    expect([back.date, back.endDate]).toEqual(["2026-03-08", "2026-03-10"]);
    expect(eventFromForm("e1", { ...opened, endDate: "2026-03-07", duration: "30" })).toEqual({ error: "The end cannot be before the start.", field: "endDate" });
    expect(eventFromForm("e1", { ...opened, date: "", endDate: "", duration: "30" })).toEqual({ error: "Choose a start date.", field: "date" });
  });

  it("a scheduled task runs at the local time the form shows", () => {
    const now = new Date(2026, 2, 7, 23, 50).getTime();
    const form = emptyForm(null, "p", now);
    expect(form.runAt).toBe("2026-03-07T23:55");
    const checked = checkSchedule({ ...form, title: "t", prompt: "p", runAt: "2026-03-08T09:00" }, [{ id: "p", name: "p", rootPath: "/p" }], now);
    if (!("input" in checked)) throw new Error(JSON.stringify(checked));
    const at = new Date(checked.input.nextAt * 1000);
    expect([isoDate(at), at.getHours(), at.getMinutes()]).toEqual(["2026-03-08", 9, 0]);
  });
});
