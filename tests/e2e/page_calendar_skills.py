#!/usr/bin/env python3
"""End-to-end checks of the Calendar and the Skills page in the real program under Xvfb: the tasks
section shows the platform's sentence and keeps "Schedule event" disabled; an event added through
the form lands in calendar_events of the real database, spans weeks and months as bars and is back
after a restart; the form keeps typed text on a click outside and cancels on Escape; a single-day
event shows in its day of the compact calendar; removing the project removes its scheduled tasks
(in the store file) and its events, and beside a store file that does not parse it names the
file and removes the project with "Remove Anyway", the file untouched; the Skills page lists a
prepared HOME's skills (a linked one once) with their tools' icons, filters, switches (SKILL.md
renamed on disk) and creates a skill. A file opened from Files while the Calendar fills the main
area is what it shows (calendar-file-opened.png).

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_calendar_skills.py"""

import datetime
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import zoneinfo

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, activate, artifact, find, focus_window, press, real_click, screen_png, type_text, wait_until  # noqa: E402

PLATFORM = "Automatic agent scheduling is currently available on Windows only. Calendar events remain available."


def rows(db, sql, args=()):
    with sqlite3.connect(db) as c:
        return c.execute(sql, args).fetchall()


def click_text(s, text, within="document", selector="button"):
    el = find(within, selector, text)
    s.poll("return !!%s;" % el, bool, 30)
    s.eval("%s.click(); return true;" % el)


def set_field(s, selector, value):
    """Types into a form field the way Preact sees it: the value, then an input event."""
    s.poll("return !!document.querySelector(%s);" % json.dumps(selector), bool, 30)
    s.eval("""const f = document.querySelector(%s); f.value = %s;
              f.dispatchEvent(new Event('input', {bubbles: true})); return true;""" % (json.dumps(selector), json.dumps(value)))


def skill(folder, name, description):
    os.makedirs(folder)
    with open(os.path.join(folder, "SKILL.md"), "w") as f:
        f.write("---\nname: %s\ndescription: %s\n---\n\nBody.\n" % (name, description))


def stored_task(ident, project_id, root):
    return {"id": ident, "title": "Task " + ident, "prompt": "Summarise the changes.", "projectId": project_id,
            "projectName": "p", "rootPath": root, "agent": "codex", "nextAt": 1_900_000_000, "intervalMinutes": 60,
            "enabled": True, "requested": False, "status": "scheduled", "lastRun": None, "output": ""}


def weeks_crossed(month_first, begin, end):
    """How many Monday-first weeks of the month's grid the days begin..end cross."""
    start = month_first - datetime.timedelta(days=month_first.weekday())
    last = (month_first + datetime.timedelta(days=32)).replace(day=1) - datetime.timedelta(days=1)
    weeks = []
    while start <= last:
        weeks.append((start, start + datetime.timedelta(days=6)))
        start += datetime.timedelta(days=7)
    return sum(1 for a, b in weeks if a <= end and b >= begin)


def screenshot(s, name):
    s.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
    path = os.path.abspath(artifact(name))
    s.screenshot(path)
    return path


def settle(s):
    """Lets the splash go (a key ends it) once the page has its project."""
    s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
    s.poll("return !document.querySelector('.splash') && !!document.querySelector('.project-card-active, .dock-project');", bool, 60)


def start(home):
    s = Program(home=home)
    s.wait_loaded(timeout=60)
    settle(s)
    return s


def show_events(s):
    s.eval("window.dispatchEvent(new CustomEvent('app-switch-view', {detail: 'calendar'})); return true;")
    click_text(s, "Calendar events", "document.querySelector('[data-view=calendar]')", "[role=tab]")
    s.poll("return !!document.querySelector('[data-view=calendar] [data-testid=event-calendar]');", bool, 30)


BAR_TITLES = "return [...document.querySelectorAll('[data-view=calendar] .month-bar')].map(b => b.textContent);"
SHOWN_MONTH = "return document.querySelector('[data-view=calendar] [data-testid=event-calendar] h2')?.textContent;"


def day_clicks_in_zones(check):
    """A click on a day opens the form on that local day, and the stored row keeps the start and end
    chosen, in a zone behind Greenwich, at Greenwich and ahead of it."""
    for zone in ("America/Los_Angeles", "UTC", "Asia/Tokyo"):
        home = tempfile.mkdtemp(prefix="qm-e2e-tz-")
        db = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
        month = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).strftime("%Y-%m")
        s = Program(home=home, env={"TZ": zone})
        try:
            s.wait_loaded(timeout=60)
            settle(s)
            show_events(s)
            day = ("[...document.querySelectorAll('[data-view=calendar] .month-day:not(.outside)')]"
                   ".find(d => d.querySelector('.month-day-number').textContent === '15')")
            s.poll("return !!%s;" % day, bool, 30)
            s.eval("%s.click(); return true;" % day)
            start = s.poll("return document.querySelector('.event-form input[type=date]')?.value ?? null;", bool, 15)
            set_field(s, ".event-form input[placeholder='Event title']", "Zone " + zone)
            set_field(s, ".event-form input[type=date][min]", month + "-17")
            screenshot(s, "calendar-%s.png" % zone.replace("/", "-"))
            click_text(s, "Add event", "document.querySelector('.event-form')", "button[type=submit]")
            stored = wait_until(lambda: rows(db, "SELECT date, end_date FROM calendar_events"), bool)
            check("in %s a click on the 15th opens the form on the 15th and stores the 15th to the 17th" % zone,
                  start == month + "-15" and stored == [(month + "-15", month + "-17")], (start, stored))
        finally:
            s.close()
            shutil.rmtree(home, ignore_errors=True)


def file_over_calendar(check):
    """With the Calendar filling the main area, real clicks on Files and then a file: the main area
    shows the file, and the next click lands in its editor, not on a calendar day."""
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    with open(os.path.join(home, "notes.txt"), "w") as f:
        f.write("notes from disk\n")
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = start(home)
    try:
        focus_window()
        dock = "[...document.querySelectorAll('.dock-bar .dock-button')].find(b => b.textContent === %s)"
        real_click(s, dock % json.dumps("Calendar"))
        s.poll("return !!document.querySelector('.view-shown[data-view=calendar] [data-testid=calendar-view]');", bool, 30)
        real_click(s, dock % json.dumps("Files"))
        row = "document.querySelector('.tree-row[data-path=\"notes.txt\"]')"
        s.poll("return !!%s;" % row, bool, 30)
        real_click(s, row)
        shown = s.poll("""const v = document.querySelector('.view-shown');
                          return v ? [v.dataset.view, v.querySelector('.pane-active .cm-content')?.textContent ?? null] : null;""",
                       lambda v: v and v[0] == "chat" and v[1], 30)
        check("a file opened from Files while the Calendar shows is what the main area shows", shown == ["chat", "notes from disk"], shown)
        real_click(s, "document.querySelector('.view-shown .pane-active .cm-content')")
        s.poll("return document.activeElement?.closest('.cm-editor') ? true : null;", bool, 15)
        screenshot(s, "calendar-file-opened.png")
        check("…and the next click lands in the file, not on a calendar day", not s.eval("return !!document.querySelector('.event-form');"))
    except TimeoutError as error:
        check("a file opened while the Calendar shows", False, str(error))
    finally:
        s.close()
        wm.terminate()
        shutil.rmtree(home, ignore_errors=True)


def screen_pixels():
    """The X screen as (width, rows of RGB bytes), read back from screen_png's own PNG."""
    import struct
    import zlib
    path = screen_png(os.path.join(tempfile.gettempdir(), "qm-e2e-screen-%d.png" % os.getpid()))
    data, at, idat = open(path, "rb").read(), 8, b""
    while at < len(data):
        size, kind = struct.unpack(">I", data[at:at + 4])[0], data[at + 4:at + 8]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", data[at + 8:at + 16])
        elif kind == b"IDAT":
            idat += data[at + 8:at + 8 + size]
        at += 12 + size
    os.remove(path)
    raw = zlib.decompress(idat)
    return width, [raw[y * (width * 3 + 1) + 1:(y + 1) * (width * 3 + 1)] for y in range(height)]


def pick_in_popup(s, field, marked_day, step):
    """Opens the date popup of `field` with a real click and clicks the day `step` days after (or
    before) the one it marks. The marked day is found on the screen as the popup's blue cell below
    the field; its size is the grid's pitch. Answers the field's new value."""
    real_click(s, field, at=(0.95, 0.5))
    here = s.eval("""const r = (%s).getBoundingClientRect();
        return [Math.round(r.left + r.width * 0.95), Math.round(r.top + r.height / 2), Math.round(r.bottom), Math.round(r.left), Math.round(r.right)];""" % field)
    pointer = dict(line.split(":") for line in subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True).stdout.split()[:2])
    dx, dy = int(pointer["x"]) - here[0], int(pointer["y"]) - here[1]
    top = here[2] + dy

    def marked():
        width, lines = screen_pixels()
        # The popup hangs under the field, within its width; the field's own blue is above it.
        cells = [(x, y) for y in range(top + 5, min(top + 180, len(lines))) for x in range(here[3] + dx, min(here[4] + dx, width))
                 if lines[y][3 * x + 2] > 190 and lines[y][3 * x] < 90 and 100 < lines[y][3 * x + 1] < 170]
        return cells or None
    cells = wait_until(marked, bool, 15)
    xs, ys = [x for x, _ in cells], [y for _, y in cells]
    pitch_x, pitch_y = max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
    before = s.eval("return (%s).value;" % field)
    cx, cy = (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2
    # The popup's weeks start on Sunday: a day's column is its weekday from Sunday.
    target = marked_day + datetime.timedelta(days=step)
    col, to_col = (marked_day.weekday() + 1) % 7, (target.weekday() + 1) % 7
    rows_down = (col + step - to_col) // 7
    subprocess.run(["xdotool", "mousemove", str(cx + (to_col - col) * pitch_x), str(cy + rows_down * pitch_y), "click", "1"],
                   check=True, timeout=30)
    return s.poll("return (%s).value;" % field, lambda v: v != before, 15)


def event_form_dates(check):
    """The event form with real clicks and keys: an end date before the start says why under the end
    date and stores nothing; the sentence goes once the start is moved back; after a day is picked in the date popup one click on "Add event" saves,
    and one click on "Save" after another pick."""
    home = tempfile.mkdtemp(prefix="qm-e2e-dates-")
    db = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = start(home)
    form = "document.querySelector('.event-form')"
    end = "document.querySelector('.event-form input[type=date][min]')"
    submit = "document.querySelector('.event-form button[type=submit]')"
    try:
        show_events(s)
        click_text(s, "New event", "document.querySelector('[data-view=calendar]')")
        s.poll("return document.activeElement?.placeholder;", lambda v: v == "Event title", 15)
        activate()
        type_text("Dates")
        # Every key in the title before the pointer goes on: a click can overtake keys on their way.
        s.poll("return document.querySelector('.event-form input[placeholder=\"Event title\"]')?.value;", lambda v: v == "Dates", 15)
        start_day = datetime.date.fromisoformat(s.eval("return document.querySelector('.event-form input[type=date]').value;"))

        # The end date picked in its popup, a day before the start (the popup marks the start).
        picked = pick_in_popup(s, end, start_day, -1)
        screenshot(s, "calendar-end-picked.png")
        real_click(s, submit)
        said = s.poll("return document.querySelector('.event-form #event-endDate-error')?.textContent ?? null;", bool, 15)
        place = s.eval("""const e = document.querySelector('#event-endDate-error').getBoundingClientRect();
            const f = %s.getBoundingClientRect(); return e.top >= f.bottom && e.top - f.bottom < 30;""" % end)
        screenshot(s, "calendar-end-before-start.png")
        check("an end before the start, picked in the popup, says why under the end date after one click, and the form stays",
              picked == (start_day - datetime.timedelta(days=1)).isoformat() and said == "The end cannot be before the start."
              and place and s.eval("return !!%s;" % form), (picked, said))
        check("…and nothing is stored", rows(db, "SELECT id FROM calendar_events") == [])

        # The start moved back onto the end: the dates are valid, and the sentence goes at once; moved
        # forward past the end again, it is back as soon as the day is picked.
        begin = "document.querySelector('.event-form input[type=date]:not([min])')"
        error = "return document.querySelector('.event-form #event-endDate-error')?.textContent ?? null;"
        moved = pick_in_popup(s, begin, start_day, -1)
        cleared = s.poll(error, lambda v: v is None, 15)
        screenshot(s, "calendar-start-moved-back.png")
        check("after the refusal, moving the start back clears the sentence without a Save",
              moved == (start_day - datetime.timedelta(days=1)).isoformat() and cleared is None, (moved, cleared))
        moved = pick_in_popup(s, begin, start_day - datetime.timedelta(days=1), 1)
        said = s.poll(error, bool, 15)
        check("…and moving it past the end again says it again", moved == start_day.isoformat() and said == "The end cannot be before the start.", (moved, said))

        # Two days after the start picked in the popup (which marks the day picked before), then one
        # click on "Add event".
        picked = pick_in_popup(s, end, start_day - datetime.timedelta(days=1), 3)
        gone = s.poll("return !document.querySelector('#event-endDate-error');", bool, 15)
        screenshot(s, "calendar-date-picked.png")
        real_click(s, submit)
        stored = wait_until(lambda: rows(db, "SELECT title, date, end_date FROM calendar_events"), bool, 15)
        check("after a day is picked in the popup one click on Add event saves",
              gone and stored == [("Dates", start_day.isoformat(), (start_day + datetime.timedelta(days=2)).isoformat())], (stored, picked))
        s.poll("return !%s;" % form, bool, 15)
    finally:
        s.close()
        wm.terminate()
        shutil.rmtree(home, ignore_errors=True)


def unreadable_store_removal(check):
    """A scheduled-tasks file that does not parse: "Remove Project…" says which file and what to do,
    "Remove Anyway" removes the project (its row gone), and the file keeps every byte."""
    home = tempfile.mkdtemp(prefix="qm-e2e-store-")
    db = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
    store = os.path.join(home, ".local", "share", "com.hollowbrook.app", "scheduled-tasks.json")
    work = os.path.join(home, "work")
    os.makedirs(work)
    os.makedirs(os.path.dirname(store))
    broken = '[{"id": "a", "title": "Task a", "prompt": "Go", "projectId": "p1",'
    with open(store, "w") as f:
        f.write(broken)
    s = start(home)
    try:
        reloaded = time.monotonic()
        s.eval("localStorage.setItem('sidebar-side', 'left'); location.reload(); return true;")
        s.wait_loaded(since=reloaded, timeout=60)
        settle(s)
        s.eval("document.querySelector('.project-card-active').click(); return true;")
        s.request({"choose": [work]})
        s.poll("return !!document.querySelector('.project-open');", bool, 30)
        s.eval("document.querySelector('.project-open').click(); return true;")
        s.poll("return document.querySelector('.project-card-active .project-name')?.textContent;", lambda v: v == "work", 30)
        project_id = wait_until(lambda: rows(db, "SELECT id FROM projects WHERE root_path = ?", (work,)), bool)[0][0]

        real_click(s, "document.querySelector('.project-card-active')")
        tile = "document.querySelector('.project-tile[aria-label=work]')"
        s.poll("return !!%s;" % tile, bool, 30)
        real_click(s, tile, "3")
        item = find("document.querySelector('.menu-floating')", "button", "Remove Project")
        # The menu opens after the click is handled: until then there is nothing to search.
        s.poll("return !!document.querySelector('.menu-floating') && !!%s;" % item, bool, 30)
        real_click(s, item)
        dialog = "document.querySelector('[aria-labelledby=remove-title]')"
        real_click(s, find(dialog, "button", "Remove"))
        said = s.poll("""const d = %s; const e = d?.querySelector('.modal-error[role=alert]');
            return e ? {error: e.textContent, kept: d.querySelector('[data-testid=remove-tasks-kept]')?.textContent ?? null,
                        text: d.querySelector('[data-testid=remove-text]').textContent,
                        buttons: [...d.querySelectorAll('button')].map(b => b.textContent)} : null;""" % dialog, bool, 30)
        screenshot(s, "remove-project-unreadable-tasks.png")
        check("the removal names the unreadable file and what to do, and offers Remove Anyway",
              said["error"].startswith("Cannot read scheduled tasks: parse error at line 1, column ")
              and said["error"].endswith(". Repair or move %s (Quillmark leaves it as it is), then restart Quillmark." % store)
              and said["kept"] and "were not removed" in said["kept"] and said["buttons"] == ["Cancel", "Remove Anyway"], said)
        check("…and the dialog no longer says the tasks will be removed",
              said["text"] == 'Remove "work"? Its terminals and calendar events will be removed. The folder on disk is not touched.', said["text"])
        real_click(s, find(dialog, "button", "Remove Anyway"))
        s.poll("return !%s;" % dialog, bool, 30)
        gone = wait_until(lambda: rows(db, "SELECT id FROM projects WHERE id = ?", (project_id,)), lambda v: not v)
        with open(store) as f:
            kept = f.read()
        check("Remove Anyway removes the project and leaves the file as it was", gone == [] and kept == broken, (gone, kept))
    finally:
        s.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    os.makedirs(os.path.dirname(artifact("x")), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    db = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
    store = os.path.join(home, ".local", "share", "com.hollowbrook.app", "scheduled-tasks.json")
    work = os.path.join(home, "work")
    os.makedirs(work)
    agents = os.path.join(home, ".agents", "skills")
    claude = os.path.join(home, ".claude", "skills")
    skill(os.path.join(agents, "review-sql"), "review-sql", "Use when reviewing SQL migrations.")
    skill(os.path.join(claude, "deploy-docs"), "deploy-docs", "Use when publishing the documentation.")
    os.symlink(os.path.join(agents, "review-sql"), os.path.join(claude, "review-sql"))

    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = start(home)
    try:
        # A project with a folder: "Open" in the picker.
        reloaded = time.monotonic()
        s.eval("localStorage.setItem('sidebar-side', 'left'); location.reload(); return true;")
        s.wait_loaded(since=reloaded, timeout=60)
        settle(s)
        s.eval("document.querySelector('.project-card-active').click(); return true;")
        s.request({"choose": [work]})
        s.poll("return !!document.querySelector('.project-open');", bool, 30)
        s.eval("document.querySelector('.project-open').click(); return true;")
        s.poll("return document.querySelector('.project-card-active .project-name')?.textContent;", lambda v: v == "work", 30)
        found = wait_until(lambda: rows(db, "SELECT id FROM projects WHERE root_path = ?", (work,)), bool)
        project_id = found[0][0]

        # The tasks section: the platform's sentence, "Schedule event" disabled.
        s.eval("window.dispatchEvent(new CustomEvent('app-switch-view', {detail: 'calendar'})); return true;")
        banner = s.poll("return document.querySelector('[data-view=calendar] .schedule-panel .calendar-banner span')?.textContent;",
                        lambda v: v, 30)
        check("the tasks section shows the platform sentence", banner == PLATFORM, banner)
        disabled = s.eval("return %s.disabled;" % find("document.querySelector('[data-view=calendar] .schedule-panel')", "button", "Schedule event"))
        check("Schedule event stays disabled", disabled is True)
        screenshot(s, "calendar-tasks.png")

        # An event from the last days of this month into the next: bars in both months.
        today = datetime.date.today()
        first = today.replace(day=1)
        next_first = (first + datetime.timedelta(days=32)).replace(day=1)
        begin = next_first - datetime.timedelta(days=3)
        end = next_first + datetime.timedelta(days=8)
        show_events(s)
        click_text(s, "New event", "document.querySelector('[data-view=calendar]')")
        s.poll("return document.querySelector('#event-form-title')?.textContent;", lambda v: v == "Add event")
        set_field(s, ".event-form input[placeholder='Event title']", "  Release week  ")
        set_field(s, ".event-form input[type=date]", begin.isoformat())
        set_field(s, ".event-form input[type=date][min]", end.isoformat())
        set_field(s, ".event-form input[type=time]", "23:30")
        set_field(s, ".event-form input[placeholder='30']", "60")
        click_text(s, "Add event", "document.querySelector('.event-form')", "button[type=submit]")
        s.poll("return !document.querySelector('.event-form');", bool, 30)
        stored = wait_until(lambda: rows(db, "SELECT title, date, end_date, start_time, end_time, project_id FROM calendar_events"), bool)
        check("the event lands in calendar_events, trimmed, end time wrapped",
              stored == [("Release week", begin.isoformat(), end.isoformat(), "23:30", "00:30", project_id)], stored)
        want = weeks_crossed(first, begin, end)
        bars = s.poll(BAR_TITLES, lambda v: len(v) == want, 30)
        check("this month shows the event as a bar in each week it crosses", bars == ["Release week"] * want, bars)
        shown = s.eval(SHOWN_MONTH)
        s.eval("document.querySelector('[aria-label=\"Next month\"]').click(); return true;")
        s.poll(SHOWN_MONTH, lambda v: v != shown)
        want = weeks_crossed(next_first, begin, end)
        bars = s.poll(BAR_TITLES, lambda v: len(v) == want, 30)
        check("the next month shows it across its weeks", want >= 2 and bars == ["Release week"] * want, bars)

        # The form with real keys and clicks: a click outside keeps what was typed, Escape cancels.
        click_text(s, "New event", "document.querySelector('[data-view=calendar]')")
        s.poll("return document.activeElement?.placeholder;", lambda v: v == "Event title", 15)
        focus_window()
        type_text("Draft title")
        s.poll("return document.querySelector('.event-form input[placeholder=\"Event title\"]').value;", lambda v: v == "Draft title", 15)
        s.eval("window.__clicked = false; addEventListener('click', () => (window.__clicked = true), {once: true}); return true;")
        real_click(s, "document.querySelector('.modal-backdrop')", at=(0.03, 0.5))
        s.poll("return window.__clicked;", bool, 15)
        kept = s.eval("""await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
                         const f = document.querySelector('.event-form input[placeholder="Event title"]');
                         return f ? f.value : null;""")
        screenshot(s, "calendar-form-kept.png")
        press("Escape")
        gone = wait_until(lambda: s.eval("return !document.querySelector('.event-form');"), bool, 15)
        check("a click outside the event form keeps the typed title, and Escape cancels the form",
              kept == "Draft title" and gone and len(rows(db, "SELECT id FROM calendar_events")) == 1, (kept, gone))

        # The compact calendar in the sidebar's Calendar module, beside the full view.
        click_text(s, "Calendar", "document.querySelector('.module-switch')")
        compact = s.poll("return !!document.querySelector('.module-host [data-testid=calendar-view].compact');", bool, 30)
        check("the sidebar's Calendar module shows the compact calendar", compact)
        # A single-day event today: in its day cell and in the list below.
        click_text(s, "Calendar events", "document.querySelector('.module-host')", "[role=tab]")
        click_text(s, "New event", "document.querySelector('.module-host')")
        set_field(s, ".event-form input[placeholder='Event title']", "Standup")
        click_text(s, "Add event", "document.querySelector('.event-form')", "button[type=submit]")
        s.poll("return !document.querySelector('.event-form');", bool, 30)
        places = s.poll("""const host = document.querySelector('.module-host [data-testid=event-calendar]');
                           const has = (sel) => [...host.querySelectorAll(sel)].some(e => e.textContent.includes('Standup'));
                           return [has('.month-day.today .month-event'), has('.month-list .month-event')];""", lambda v: v == [True, True], 30)
        check("the compact calendar lists a single-day event in its day and below", places == [True, True], places)
        screenshot(s, "calendar-events.png")

        # Skills: listed once (the linked one too), filtered, switched, created.
        s.eval("window.dispatchEvent(new CustomEvent('app-open-settings', {detail: 'skills'})); return true;")
        names = s.poll("return [...document.querySelectorAll('[data-testid=skill-row] strong')].map(n => n.textContent);",
                       lambda v: len(v) >= 2, 30)
        check("the skills are listed, a linked one once", sorted(names) == ["deploy-docs", "review-sql"], names)
        linked = s.eval("return [...document.querySelectorAll('[data-testid=skill-row]')].map(r => r.textContent).find(t => t.includes('review-sql'));")
        check("the linked skill names the other tool", "also in Claude Code" in linked, linked)
        badges = s.eval("return [...document.querySelectorAll('[data-testid=skill-row] .skills-badge')].map(b => [b.textContent, !!b.querySelector('svg')]);")
        check("each tool badge shows the tool's icon and name", sorted(badges) == [["Agents", True], ["Claude Code", True]], badges)
        tabs = s.eval("return [...document.querySelectorAll('[aria-label=\"Skill folders\"] [role=tab]')].map(t => t.textContent);")
        check("folder tabs with counts", sorted(tabs) == ["Agents 1", "All 2", "Claude Code 2"], tabs)
        set_field(s, "input[aria-label='Filter skills']", "PUBLISH")
        names = s.poll("return [...document.querySelectorAll('[data-testid=skill-row] strong')].map(n => n.textContent);",
                       lambda v: len(v) == 1, 30)
        check("the filter matches descriptions, case-insensitively", names == ["deploy-docs"], names)
        set_field(s, "input[aria-label='Filter skills']", "")
        s.poll("return document.querySelectorAll('[data-testid=skill-row]').length;", lambda v: v == 2)
        s.eval("document.querySelector('[aria-label=\"Disable review-sql\"]').click(); return true;")
        count = s.poll("return document.querySelector('.skills-filter .skills-muted')?.textContent;", lambda v: v and "off" in v, 30)
        check("a switched-off skill stays listed and is counted", count == "2 skills · 1 off", count)
        check("…its SKILL.md is renamed on disk",
              os.path.exists(os.path.join(agents, "review-sql", "SKILL.md.disabled"))
              and not os.path.exists(os.path.join(agents, "review-sql", "SKILL.md")))
        click_text(s, "New skill", "document.querySelector('.settings-body')")
        set_field(s, "input[placeholder='review-migrations']", "Ship-Notes")
        set_field(s, "textarea[placeholder^='Use when the user asks']", "Use when writing release notes.")
        chosen = s.eval("return document.querySelector('[aria-labelledby=new-skill-title] select').value;")
        check("the dialog picks the first folder that exists", chosen == "agents", chosen)
        click_text(s, "Create skill", "document.querySelector('[aria-labelledby=new-skill-title]')", "button[type=submit]")
        s.poll("return !document.querySelector('[aria-labelledby=new-skill-title]');", bool, 30)
        names = s.poll("return [...document.querySelectorAll('[data-testid=skill-row] strong')].map(n => n.textContent);",
                       lambda v: len(v) == 3, 30)
        created = os.path.join(agents, "ship-notes", "SKILL.md")
        check("a created skill is listed (name lower-cased) and written", "ship-notes" in names and os.path.exists(created), names)
        screenshot(s, "skills-page.png")
        s.eval("document.querySelector('[aria-label=\"Close settings\"]').click(); return true;")

        # Restart with tasks of this project and another in the store; the event is back.
        s.stop()
        s.close()
        with open(store, "w") as f:
            json.dump([stored_task("a", project_id, work), stored_task("b", "other-project", work),
                       stored_task("c", project_id, work)], f)
        os.chmod(store, 0o600)
        s = start(home)
        s.poll("return document.querySelector('.project-card-active .project-name')?.textContent;", lambda v: v == "work", 60)
        show_events(s)
        bars = s.poll(BAR_TITLES, lambda v: v, 30)
        check("after a restart the event is back", bars == ["Release week"], bars)

        # Removing the project removes its tasks (others kept, in order) and its events.
        s.eval("document.querySelector('.project-card-active').click(); return true;")
        s.poll("return !!document.querySelector('.project-tile[aria-label=work]');", bool, 30)
        s.eval("""document.querySelector('.project-tile[aria-label=work]').dispatchEvent(
                  new MouseEvent('contextmenu', {bubbles: true, clientX: 120, clientY: 200})); return true;""")
        click_text(s, "Remove Project", "document.querySelector('.menu-floating')")
        click_text(s, "Remove", "document.querySelector('[aria-labelledby=remove-title]')")
        s.poll("return !document.querySelector('[aria-labelledby=remove-title]');", bool, 30)
        left = wait_until(lambda: [t["id"] for t in json.load(open(store))], lambda v: v == ["b"])
        check("removal keeps only other projects' tasks", left == ["b"], left)
        events = wait_until(lambda: rows(db, "SELECT id FROM calendar_events WHERE project_id = ?", (project_id,)), lambda v: not v)
        projects = rows(db, "SELECT id FROM projects WHERE id = ?", (project_id,))
        check("…and its events and row", events == [] and projects == [], (events, projects))
    finally:
        s.close()
        wm.terminate()
        shutil.rmtree(home, ignore_errors=True)
    day_clicks_in_zones(check)
    file_over_calendar(check)
    event_form_dates(check)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        unreadable_store_removal(check)
    except (TimeoutError, RuntimeError, TypeError) as error:
        check("removing a project beside a scheduled-tasks file that does not parse", False, str(error))
    finally:
        wm.terminate()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
