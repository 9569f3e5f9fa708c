import { describe, expect, it } from "vitest";

import { END_BEFORE_START, eventFromRow, formErrorText, monthBounds, normaliseTime, parseDuration, rowValues, DURATION_TOO_LONG, type CalendarEvent, type FormError } from "./events";
import { eventsByDate, monthWeeks } from "./monthGrid";
import { checkSchedule, emptyForm, stateLabel, toggleAction, type ScheduleForm, type ScheduledTask } from "./schedule";

function event(partial: Partial<CalendarEvent>): CalendarEvent {
  return { id: "e", title: "E", date: "2026-01-05", time: "09:00", duration: 30, color: "bg-blue-500", description: "", ...partial };
}

describe("event rows", () => {
  it("wraps the end time past midnight and reads the duration back", () => {
    const values = rowValues(event({ time: "23:30", duration: 60 }));
    expect(values[3]).toBe("23:30");
    expect(values[4]).toBe("00:30");
    const back = eventFromRow({
      id: "e",
      title: "E",
      date: "2026-01-05",
      end_date: null,
      start_time: values[3],
      end_time: values[4],
      color: "bg-blue-500",
      description: null,
    });
    expect(back.duration).toBe(60);
    expect(back.description).toBe("");
  });

  it("trims texts and stores an end date only when it is later", () => {
    expect(rowValues(event({ title: "  a ", description: " d ", endDate: "2026-01-05" }))).toEqual([
      "a",
      "2026-01-05",
      null,
      "09:00",
      "09:30",
      "bg-blue-500",
      "d",
    ]);
    expect(rowValues(event({ endDate: "2026-01-04" }))[2]).toBeNull();
    expect(rowValues(event({ endDate: "2026-01-07" }))[2]).toBe("2026-01-07");
  });

  it.each([
    ["9", "09:00"],
    ["9:05", "09:05"],
    ["09:05", "09:05"],
    ["9pm", "21:00"],
    ["12am", "00:00"],
    ["12:30 PM", "12:30"],
    ["7:15am", "07:15"],
    ["25:00", "25:00"],
    ["noon", "noon"],
  ])("normalises the time %s to %s", (text, expected) => {
    expect(normaliseTime(text)).toBe(expected);
  });

  it("counts 0, empty and invalid durations as 30 and refuses a day or more", () => {
    expect(["", "0", "abc", "-5"].map(parseDuration)).toEqual(Array(4).fill({ minutes: 30 }));
    expect(parseDuration("1439")).toEqual({ minutes: 1439 });
    expect(parseDuration("1440")).toEqual({ error: DURATION_TOO_LONG });
  });

  it("asks for day 31 and day 1 of every month", () => {
    expect(monthBounds(2026, 1)).toEqual(["2026-02-31", "2026-02-01"]);
  });
});

describe("event form errors", () => {
  const order: FormError = { text: END_BEFORE_START, field: "endDate" };
  const wrong = { date: "2026-03-08", endDate: "2026-03-07" };
  // [submitted refusal, dates now, what the end date's line says]
  it.each<[string, FormError | null, { date: string; endDate: string }, string | null]>([
    ["after the refusal, still out of order", order, wrong, END_BEFORE_START],
    ["the start moved back before the end", order, { date: "2026-03-06", endDate: "2026-03-07" }, null],
    ["the start moved onto the end", order, { date: "2026-03-07", endDate: "2026-03-07" }, null],
    ["the end moved after the start", order, { date: "2026-03-08", endDate: "2026-03-09" }, null],
    ["the end cleared", order, { date: "2026-03-08", endDate: "" }, null],
    ["picked out of order, never submitted", null, wrong, END_BEFORE_START],
  ])("%s", (_name, submitted, dates, line) => {
    expect(formErrorText(submitted, "endDate", dates)).toBe(line);
    expect(formErrorText(submitted, "date", dates)).toBe(null);
  });

  it("keeps another field's refusal until that field is edited", () => {
    const start: FormError = { text: "Choose a start date.", field: "date" };
    expect(formErrorText(start, "date", { date: "", endDate: "" })).toBe("Choose a start date.");
    expect(formErrorText({ text: "Choose a valid end date.", field: "endDate" }, "endDate", { date: "2026-03-08", endDate: "2026-03-09" })).toBe("Choose a valid end date.");
  });
});

describe("month grid", () => {
  it("starts weeks on Monday and holds whole weeks", () => {
    const weeks = monthWeeks(2026, 1, []); // February 2026 starts on a Sunday
    expect(weeks).toHaveLength(5);
    expect(weeks[0].days[0]).toEqual({ date: "2026-01-26", day: 26, inMonth: false });
    expect(weeks[0].days[6]).toEqual({ date: "2026-02-01", day: 1, inMonth: true });
    expect(weeks[4].days[6].date).toBe("2026-03-01");
  });

  it("shows an event from 30 January to 2 February in both months", () => {
    const spanning = event({ date: "2026-01-30", endDate: "2026-02-02" });
    const january = monthWeeks(2026, 0, [spanning]);
    const february = monthWeeks(2026, 1, [spanning]);
    const bars = (weeks: ReturnType<typeof monthWeeks>) => weeks.flatMap((w) => w.bars.map((b) => [w.days[0].date, b.first, b.last]));
    expect(bars(january)).toEqual([["2026-01-26", 4, 6]]); // January's grid ends on 1 February
    expect(bars(february)).toEqual([
      ["2026-01-26", 4, 6],
      ["2026-02-02", 0, 0],
    ]);
  });

  it("gives bars the first free lane, longer ones first on the same start", () => {
    const events = [
      event({ id: "short", date: "2026-01-05", endDate: "2026-01-06" }),
      event({ id: "long", date: "2026-01-05", endDate: "2026-01-09" }),
      event({ id: "later", date: "2026-01-07", endDate: "2026-01-08" }),
      event({ id: "single", date: "2026-01-07" }),
    ];
    const week = monthWeeks(2026, 0, events).find((w) => w.days[0].date === "2026-01-05")!;
    expect(week.bars.map((b) => [b.event.id, b.lane])).toEqual([
      ["long", 0],
      ["short", 1],
      ["later", 1],
    ]);
    expect(week.lanes).toBe(2);
    expect(week.single.get("2026-01-07")?.map((e) => e.id)).toEqual(["single"]);
  });

  it("lists the compact form's events by date", () => {
    const list = eventsByDate([event({ id: "b", date: "2026-01-06" }), event({ id: "a", date: "2026-01-05", time: "10:00" })]);
    expect(list.map(([date, es]) => [date, es.map((e) => e.id)])).toEqual([
      ["2026-01-05", ["a"]],
      ["2026-01-06", ["b"]],
    ]);
  });
});

describe("schedule form", () => {
  const now = new Date(2026, 0, 5, 12, 0).getTime();
  const projects = [
    { id: "p", name: "P", rootPath: "/w/p" },
    { id: "bare", name: "Bare", rootPath: null },
  ];
  const base: ScheduleForm = { ...emptyForm(null, "p", now), title: "Review", prompt: "Do it" };

  it("starts at least five minutes ahead with the Quillmark agent", () => {
    expect(base.runAt).toBe("2026-01-05T12:05");
    expect(base.agent).toBe("quillmark");
    expect(base.interval).toBe("60");
  });

  it.each<[string, Partial<ScheduleForm>, string]>([
    ["blank title", { title: "  " }, "Enter a task name."],
    ["long title", { title: "x".repeat(201) }, "The task name is too long (201/200 characters)."],
    ["blank prompt", { prompt: "" }, "Enter instructions telling the agent what to do."],
    ["long prompt", { prompt: "é".repeat(20001) }, "The instructions are too long (20001/20000 characters)."],
    ["no project", { projectId: "" }, "Choose a project to run the task in."],
    ["gone project", { projectId: "gone" }, "The selected project is no longer available. Choose another project."],
    ["project without folder", { projectId: "bare" }, "The selected project has no folder on disk. Choose a project with a local folder."],
    ["bad date", { runAt: "2026-02-30T10:00" }, "Enter a valid run date and time."],
    ["past", { runAt: "2026-01-05T12:00" }, "The run time is in the past. Choose a future date and time (check AM/PM)."],
    ["far", { runAt: "2036-01-06T12:00" }, "The run time is too far ahead. Choose a date within ten years."],
    ["fraction", { repeat: true, interval: "1.5" }, "The interval must be a whole number of minutes."],
    ["zero", { repeat: true, interval: "0" }, "The interval must be at least 1 minute."],
    ["over a year", { repeat: true, interval: "525601" }, "The interval cannot exceed 525,600 minutes (one year)."],
  ])("refuses %s", (_name, change, message) => {
    expect(checkSchedule({ ...base, ...change }, projects, now)).toEqual({ error: message });
  });

  it("builds the input in whole seconds of local time", () => {
    const result = checkSchedule({ ...base, title: " Review ", repeat: true, interval: "1440" }, projects, now);
    expect(result).toEqual({
      input: {
        id: null,
        title: "Review",
        prompt: "Do it",
        projectId: "p",
        projectName: "P",
        rootPath: "/w/p",
        agent: "quillmark",
        nextAt: Math.floor(new Date(2026, 0, 5, 12, 5).getTime() / 1000),
        intervalMinutes: 1440,
      },
    });
  });
});

describe("task cards", () => {
  const task: ScheduledTask = {
    id: "t",
    title: "T",
    prompt: "P",
    projectId: "p",
    projectName: "P",
    rootPath: "/w",
    agent: "codex",
    nextAt: 100,
    intervalMinutes: null,
    enabled: true,
    requested: false,
    status: "scheduled",
    lastRun: null,
    output: "",
  };
  it.each<[Partial<ScheduledTask>, string, boolean]>([
    [{ requested: true, status: "running" }, "Queued", false],
    [{ status: "running" }, "Running", false],
    [{ enabled: false }, "Paused", false],
    [{}, "Scheduled", false],
    [{ status: "failed" }, "Failed", true],
    [{ status: "interrupted" }, "Interrupted", true],
    [{ status: "succeeded" }, "Succeeded", false],
  ])("names the state of %o", (change, label, danger) => {
    expect(stateLabel({ ...task, ...change })).toEqual({ label, danger });
  });

  it("offers to schedule a passed one-time task again", () => {
    expect(toggleAction(task, 200_000)).toBe("Pause");
    expect(toggleAction({ ...task, enabled: false }, 200_000)).toBe("Schedule again");
    expect(toggleAction({ ...task, enabled: false }, 50_000)).toBe("Resume");
    expect(toggleAction({ ...task, enabled: false, intervalMinutes: 5 }, 200_000)).toBe("Resume");
  });
});

describe("event store", () => {
  it("drops a month answer that a newer request overtook and keeps unsaid fields on update", async () => {
    const { recordingSql } = await import("../records/testing");
    const { EventStore } = await import("./eventStore");
    const { INSERT_EVENT, SELECT_MONTH_EVENTS, UPDATE_EVENT } = await import("../records/statements");
    const stored = {
      id: "e",
      title: "Stored",
      date: "2026-01-05",
      end_date: "2026-01-07",
      start_time: "9:30 pm",
      end_time: "22:00",
      color: "bg-rose-500",
      description: "notes",
    };
    const sql = recordingSql((call) => (call.kind === "select" ? [stored] : undefined));
    const store = new EventStore(sql);
    const [older, newer] = await Promise.all([store.month("p", 2026, 0), store.month("p", 2026, 1)]);
    expect(older).toBeNull();
    expect(newer?.[0]).toMatchObject({ time: "21:30", duration: 30, endDate: "2026-01-07" });
    expect(sql.calls[0]).toEqual({ kind: "select", query: SELECT_MONTH_EVENTS, values: ["p", "2026-01-31", "2026-01-01"] });

    const updated = await store.update("e", { title: " New " });
    expect(sql.calls.at(-1)).toEqual({
      kind: "execute",
      query: UPDATE_EVENT,
      values: ["New", "2026-01-05", "2026-01-07", "21:30", "22:00", "bg-rose-500", "notes", "e"],
    });
    expect(updated.title).toBe("New");

    await store.add(event({ id: "n", time: "23:30", duration: 60 }), "p");
    expect(sql.calls.at(-1)).toEqual({
      kind: "execute",
      query: INSERT_EVENT,
      values: ["n", "E", "2026-01-05", null, "23:30", "00:30", "bg-blue-500", "", "p"],
    });
  });

  it("names a write the database refused to the session mark until a later write of the event is stored", async () => {
    const { recordingSql } = await import("../records/testing");
    const { EventStore } = await import("./eventStore");
    let refuse = true;
    const sql = recordingSql((call) => {
      if (refuse && call.kind === "execute") throw new Error("database or disk is full");
      return undefined;
    });
    const marks: unknown[] = [];
    const store = new EventStore(sql, async (unstored, stored, cause) => void marks.push({ unstored, stored, cause }), () => 5);
    await expect(store.add(event({ id: "n" }), "p")).rejects.toThrow("database or disk is full");
    await expect(store.remove("n")).rejects.toThrow("database or disk is full");
    refuse = false;
    await store.add(event({ id: "n" }), "p");
    await store.remove("n");
    expect(marks).toEqual([
      { unstored: [{ key: "calendar-event:n", stamp: 5 }], stored: [], cause: "database or disk is full" },
      { unstored: [{ key: "calendar-event:n", stamp: 5 }], stored: [], cause: "database or disk is full" },
      { unstored: [], stored: ["calendar-event:n"], cause: "" },
    ]);
  });
});
