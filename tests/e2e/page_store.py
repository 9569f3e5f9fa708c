#!/usr/bin/env python3
"""End-to-end checks that one bad start cannot wipe the stored workspace, in the real program under
Xvfb: a start while an sqlite3 shell holds fernwick.db with BEGIN EXCLUSIVE leaves every project's
tabs and the unsaved edit as they were, with one "Home" project. An index page overwritten with
random bytes is repaired from the rows, and an overwritten header brings back the copy kept at a
sound start: both bring back every project and tab, keep the damaged file aside byte for byte and
say so in the notice, naming the damage as found. The projects table's page damaged after text was
typed: the projects come from the copy and the typed text from the damaged file. An emptied and a
removed file come back from the copy, and a workspace value with a few bytes changed comes back
from the newest copy; three starts later the copies still hold every tab. Two tabs given one id, then
one session, by a changed byte: the page would refuse the workspace, so the start restores the copy's
and names the fault; three starts later both copies hold every tab. Text typed and terminal output
since the copy, the projects page damaged, and the start killed the moment the repair makes its
mended file or gives the damaged one its second name: the database is still at its name, and the next
start brings the text and the output back and names the damage as found. The file and both copies
overwritten: the notice says the repair failed and where the files are, the check runs once, and
the good file put back brings everything back. With a 20 MB file made dirty (too large for the
stored workspace, its text is kept in a file of its own: its tab does not warn), an edit in another
tab and the 20 MB file's edit survive kill -9 and a restart. A HOME on a small tmpfs filled to the
last byte before SIGTERM, or before the start: the next start names what could not be saved; a
project added by a second launch while it is full, then kill -9: the next start names the project list.
Screenshots: the notices (with their tooltips: locked, repaired, restored, partly restored, emptied,
removed, workspace restored, shared id, restored after a killed repair, not repaired, last session
not saved, the project list not saved) and the restored workspace.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_store.py"""

import ctypes
import ctypes.util
import json
import os
import re
import select
import signal
import sqlite3
import subprocess
import sys
import tempfile
import struct
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, activate, artifact, forward, project_home, real_click, screen_png, show_tab, started, wait_until, window_id, xdo  # noqa: E402

SAVED_KEY = "quillmark-terminal-workspace-v1"
WARNING = "const w = document.querySelector('.header-warning'); return w ? w.title : null;"
WARNING_LABEL = "return document.querySelector('.header-warning')?.textContent ?? null;"
TAB_TITLES = "return [...document.querySelectorAll('[role=tab] .tab-title')].map(e => e.textContent);"
EDITOR_TEXT = "return document.querySelector('.pane-shown .cm-content')?.textContent ?? null;"
TERMINAL_TEXTS = "return Object.values(window.__quillmarkTerminalTexts ? window.__quillmarkTerminalTexts() : {}).join('\\n');"
ASKED = "return document.querySelector('[role=alertdialog]')?.innerText.includes('Close Quillmark?') ?? false;"
ACTIVE_PROJECT = "return document.querySelector('.dock-project span, .project-card-active .project-name')?.textContent ?? null;"


def closed(s):
    """Closes the main window as its close button does and waits for the program to end; when it asks
    first (a terminal of the workspace was opened five minutes ago), the answer is "Close Quillmark"."""
    s.request({"emit": "window-close-requested", "payload": None})

    def asked():
        try:
            return s.proc.poll() is None and s.eval(ASKED)
        except Exception:  # the program is ending
            return False

    try:
        if wait_until(asked, lambda v: v or s.proc.poll() is not None, 30):
            real_click(s, "[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent === 'Close Quillmark')")
        s.wait_exit(30)
    except subprocess.TimeoutExpired:
        s.screenshot(artifact("store-close-failed.png"))
        raise RuntimeError("the program did not end after a close request: " + "".join(s.stderr[-30:]))
    s.close()


def type_in_editor(s, text):
    activate()
    s.poll("return !!document.querySelector('.pane-shown .cm-content');", bool, 60)
    s.eval("document.querySelector('.pane-shown .cm-content').focus(); return true;")
    xdo("key", "--clearmodifiers", "ctrl+End")
    xdo("type", "--delay", "30", text)


def killed_when_named(home, db, part):
    """Starts the program and kills it with SIGKILL the moment a file named "fernwick.db{part}..."
    appears beside the database (inotify); answers that name, or None when none appeared before the
    program ended or 90 s passed."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    in_create, in_moved_to = 0x100, 0x80
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, os.path.dirname(db).encode(), in_create | in_moved_to) < 0:
        raise OSError(ctypes.get_errno(), "inotify")
    prefix = os.path.basename(db) + part
    s = Program(home=home)
    try:
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and s.proc.poll() is None:
            if not select.select([fd], [], [], 0.5)[0]:
                continue
            data, at = os.read(fd, 65536), 0
            while at < len(data):
                length = struct.unpack_from("iIII", data, at)[3]
                name = data[at + 16:at + 16 + length].split(b"\0")[0].decode()
                at += 16 + length
                if name.startswith(prefix):
                    os.kill(s.proc.pid, signal.SIGKILL)
                    return name
        return None
    finally:
        os.close(fd)
        if s.proc.poll() is None:
            os.kill(s.proc.pid, signal.SIGKILL)
        s.wait_exit(30)
        s.close()


def stored(db):
    """(workspace text, project names) as the database holds them."""
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10)
    try:
        row = con.execute("SELECT value FROM terminal_state WHERE key = ?", (SAVED_KEY,)).fetchone()
        names = [r[0] for r in con.execute("SELECT name FROM projects ORDER BY name")]
    finally:
        con.close()
    return (row[0] if row else None), names


def tabs_by_project(text):
    state = json.loads(text)["state"]
    return sorted((t.get("groupId", "g1"), t["title"], t.get("content") if t.get("isDirty") else None) for t in state["tabs"])


def hover(s, selector, path):
    """Points at the element with the real pointer so its tooltip shows, then shoots the screen."""
    activate()
    x, y = s.eval("const r = document.querySelector(%s).getBoundingClientRect(); return [r.left + Math.min(20, r.width / 2), r.top + r.height / 2];"
                  % json.dumps(selector))
    # A few small steps across it, as a hand moves: two jumps alone did not bring the tooltip.
    for dx in range(0, 30, 3):
        xdo("mousemove", "--window", window_id(), str(int(x) + dx), str(int(y)))
        time.sleep(0.05)  # pacing between the steps
    time.sleep(1.5)  # pacing: the tooltip's own delay; the screenshot shows whether it came
    screen_png(path)
    print("screenshot:", path, flush=True)


def damage(path, offset, size=4096):
    """Overwrites `size` bytes at `offset` with random bytes; answers the file's bytes after."""
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(os.urandom(size))
    with open(path, "rb") as f:
        return f.read()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def fill_to_the_last_byte(folder):
    """Fills the file system of `folder` until not one byte more fits; answers the filler's path."""
    path = os.path.join(folder, "filler")
    with open(path, "wb", buffering=0) as f:
        for size in (1 << 20, 4096, 1):
            block = b"x" * size
            try:
                while True:
                    f.write(block)
            except OSError:
                pass
    return path


def started_with_a_new_terminal(home, tabs):
    """A start showing "Home", with a terminal opened by its keys; `tabs` is the count after it."""
    s = started(home)
    s.poll(ACTIVE_PROJECT, lambda v: v == "Home", 60)
    activate()
    s.eval("document.activeElement?.blur(); return true;")
    xdo("key", "--clearmodifiers", "ctrl+shift+t")
    s.poll(TAB_TITLES, lambda v: v and len(v) == tabs, 30)
    return s


def ended_and_freed(s, home, sig, filler):
    """Ends the program by `sig`, frees the filled space and starts again; answers the new program
    and its notice once that names the last session."""
    os.kill(s.proc.pid, sig)
    s.wait_exit(30)
    s.close()
    os.remove(filler)
    s = started(home)
    return s, s.poll(WARNING, lambda v: v and "When Quillmark last ran" in v, 60)


def full_home_at_sigterm(check, shot, project_shot):
    """A HOME on a small tmpfs that fills up while a terminal runs, then one full before the start;
    SIGTERM; the next start, with the space freed, names what the last session could not save and
    when. Then a project added by a second launch while HOME is full, and kill -9: the next start has
    it back or names the project list."""
    home = tempfile.mkdtemp(prefix="qm-e2e-full-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128m,mode=0700", "tmpfs", home], check=True)
    s = None
    try:
        db = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
        s = started_with_a_new_terminal(home, 1)
        wait_until(lambda: stored(db)[0], lambda v: v and '"tabs":[{' in v, 30)
        filler = fill_to_the_last_byte(home)
        activate()
        xdo("type", "--delay", "30", "echo typed after the disk filled\n")
        s, notice = ended_and_freed(s, home, signal.SIGTERM, filler)
        label = s.eval(WARNING_LABEL)
        check("after a full HOME at SIGTERM the next start names what could not be saved, when and why",
              label and "Last session not saved" in label and "terminal output could not be saved (at " in notice
              and "database or disk is full" in notice, (label, notice))
        hover(s, ".header-warning", shot)
        closed(s)

        # A start on a HOME that is full already: the session's refusals still reach its mark, and
        # the next start names them.
        mark = os.path.join(home, ".config", "com.hollowbrook.app", "storage-session.json")
        filler = fill_to_the_last_byte(home)
        s = started_with_a_new_terminal(home, 2)
        named = wait_until(lambda: json.loads(read_bytes(mark))["unstored"], bool, 60)
        check("a session begun on a full HOME records its refused writes in the mark", named, named)
        s, notice = ended_and_freed(s, home, signal.SIGTERM, filler)
        check("after a session begun on a full HOME the next start names what could not be saved",
              "Last session not saved" in (s.eval(WARNING_LABEL) or "") and "the workspace" in notice
              and "database or disk is full" in notice, notice)
        closed(s)

        # A project added by a second launch while HOME is full, then kill -9 once the mark names it.
        added = os.path.join(home, "added")
        os.makedirs(added)
        s = started(home)
        filler = fill_to_the_last_byte(home)
        forward(home, added)
        s.poll(ACTIVE_PROJECT, lambda v: v == "added", 60)
        named = wait_until(lambda: [e["key"] for e in json.loads(read_bytes(mark))["unstored"] if e["key"].startswith("project:")],
                           bool, 60)
        check("a project write refused on a full HOME is recorded in the session mark", named, read_bytes(mark)[:300])
        s, notice = ended_and_freed(s, home, signal.SIGKILL, filler)
        names = stored(db)[1]
        check("a project added while HOME was full is back or named at the next start",
              "added" in names or ("the project list" in notice.split(" could not be saved")[0] and "database or disk is full" in notice),
              (names, notice))
        hover(s, ".header-warning", project_shot)
        closed(s)
        s = None
    finally:
        if s and s.proc.poll() is None:
            s.close()
        subprocess.run(["umount", "-l", home], check=False)


def main():
    line = "a line of a twenty megabyte file, long enough to fill it quickly ..........\n"
    home, work = project_home({"notes.txt": "first line\n", "big.txt": line * (20_000_000 // len(line))})
    notes, big = os.path.join(work, "notes.txt"), os.path.join(work, "big.txt")
    db = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
    shots = {name: artifact(f"store-{name}.png") for name in ("locked-notice", "repaired-notice", "restored-notice",
                                                              "unsaved-session-notice", "restored-workspace",
                                                              "partly-restored-notice", "emptied-notice", "removed-notice",
                                                              "workspace-notice", "not-repaired-notice",
                                                              "shared-id-notice", "killed-repair-notice",
                                                              "unsaved-project-notice")}
    os.makedirs(os.path.dirname(shots["locked-notice"]), exist_ok=True)
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = None
    try:
        # A workspace worth keeping: a "work" project with a terminal and an unsaved edit, and a
        # terminal in "Home".
        s = started(home, [work])
        s.poll(TAB_TITLES, lambda v: v and len(v) == 1, 60)
        forward(home, notes)
        s.poll(EDITOR_TEXT, lambda v: v and "first line" in v, 60)
        type_in_editor(s, " typed before the lock")
        wait_until(lambda: stored(db)[0], lambda v: v and "typed before the lock" in v, 30)
        forward(home, home)
        s.poll(ACTIVE_PROJECT, lambda v: v == "Home", 30)
        activate()
        s.eval("document.activeElement?.blur(); return true;")
        xdo("key", "--clearmodifiers", "ctrl+shift+t")
        s.poll(TAB_TITLES, lambda v: v and len(v) == 1, 30)
        closed(s)
        good_text, good_names = stored(db)
        good_tabs = tabs_by_project(good_text)
        check("the workspace to keep: two projects, three tabs, one unsaved edit",
              good_names == ["Home", "work"] and len(good_tabs) == 3 and any(t[2] and "typed before the lock" in t[2] for t in good_tabs),
              (good_names, good_tabs))

        # A start while another program holds the database.
        lock = subprocess.Popen(["sqlite3", db], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lock.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n")
        lock.stdin.flush()
        check("the sqlite3 shell holds the database", lock.stdout.readline().strip() == "held")
        s = started(home)
        notice = s.poll(WARNING, lambda v: v, 90)
        check("the locked start's notice says another window may hold the database",
              "Another Quillmark window may be holding it: close it and restart Quillmark." in notice, notice)
        s.poll(ACTIVE_PROJECT, lambda v: v, 90)
        hover(s, ".header-warning", shots["locked-notice"])
        closed(s)
        lock.stdin.write("ROLLBACK;\n.quit\n")
        lock.stdin.close()
        lock.wait(30)

        def restored_as_before(label):
            s = started(home)
            s.poll(ACTIVE_PROJECT, lambda v: v, 60)
            text, names = stored(db)
            check(f"{label}: one \"Home\" project and the others as before", names == good_names, names)
            check(f"{label}: every project's tabs and the unsaved edit are stored as before", tabs_by_project(text) == good_tabs,
                  (tabs_by_project(text), good_tabs))
            return s

        def three_starts_keep_every_tab(after=""):
            for start in range(3):
                closed(restored_as_before(f"start {start + 1} of 3{after}"))
            for copy in (db + ".kept-1", db + ".kept-2"):
                text, _ = stored(copy)
                check(f"three starts later {os.path.basename(copy)} holds every tab", text and tabs_by_project(text) == good_tabs)

        s = restored_as_before("after a locked start")
        forward(home, work)
        s.poll(ACTIVE_PROJECT, lambda v: v == "work", 30)
        show_tab(s, "notes.txt")
        check("the unsaved edit is back in its editor",
              "typed before the lock" in (s.poll(EDITOR_TEXT, lambda v: v and "typed" in v, 30) or ""))
        s.screenshot(shots["restored-workspace"])
        print("screenshot:", shots["restored-workspace"], flush=True)
        closed(s)

        # One index page overwritten with random bytes: the rows still read, so they are copied
        # into a new file; the damaged file is kept aside as it was.
        folder = os.path.dirname(db)
        asides = lambda: sorted(os.path.join(folder, n) for n in os.listdir(folder) if ".damaged-" in n and not n.endswith("-journal"))
        check("a sound start kept a copy of the database", os.path.exists(db + ".kept-1"))
        page = int(subprocess.run(["sqlite3", db, "SELECT pageno FROM dbstat WHERE name = 'sqlite_autoindex_projects_1'"],
                                  capture_output=True, text=True, check=True).stdout)
        damaged = damage(db, (page - 1) * 4096)
        s = restored_as_before("after an index page was damaged")
        notice = s.poll(WARNING, lambda v: v and "has been repaired" in v, 60)
        kept_aside = asides()
        check("the repaired notice names the damage, the repair and where the damaged file is kept",
              "Database repaired" in s.eval(WARNING_LABEL) and len(kept_aside) == 1
              and f"Quillmark's database {db} was damaged (" in notice and re.search(rf"\(\d damaged pages? \(pages? [\d, ]*\b{page}\b", notice)
              and "and has been repaired" in notice
              and f"The damaged file is kept as {kept_aside[0]}." in notice, (notice, kept_aside))
        check("the damaged file is kept aside byte for byte", kept_aside and read_bytes(kept_aside[0]) == damaged)
        hover(s, ".header-warning", shots["repaired-notice"])
        closed(s)

        # The header overwritten: nothing of the file reads, so the copy kept at the last sound
        # start comes back.
        damaged = damage(db, 0)
        s = restored_as_before("after the header was damaged")
        notice = s.poll(WARNING, lambda v: v and "was restored" in v, 60)
        kept_aside = [p for p in asides() if read_bytes(p) == damaged]
        check("the restored notice names the damage, the copy's time and where the damaged file is kept",
              "Database restored" in s.eval(WARNING_LABEL) and len(kept_aside) == 1
              and f"Quillmark's database {db} was damaged (file is not a database), so the copy kept at " in notice
              and f"The damaged file is kept as {kept_aside[0]}." in notice, (notice, kept_aside))
        hover(s, ".header-warning", shots["restored-notice"])
        closed(s)

        # Text typed after the copy was kept, then the projects table's only page damaged: the
        # projects come from the copy, the workspace with the text from the damaged file.
        s = restored_as_before("before the projects page was damaged")
        forward(home, work)
        s.poll(ACTIVE_PROJECT, lambda v: v == "work", 30)
        show_tab(s, "notes.txt")
        s.poll(EDITOR_TEXT, lambda v: v and "typed before the lock" in v, 60)
        type_in_editor(s, " typed since the copy")
        wait_until(lambda: stored(db)[0], lambda v: v and "typed since the copy" in v, 30)
        closed(s)
        good_text, good_names = stored(db)
        good_tabs = tabs_by_project(good_text)
        page = int(subprocess.run(["sqlite3", db, "SELECT pageno FROM dbstat WHERE name = 'projects'"],
                                  capture_output=True, text=True, check=True).stdout)
        damage(db, (page - 1) * 4096)
        s = restored_as_before("after the projects page was damaged")
        notice = s.poll(WARNING, lambda v: v and "taken from the copy" in v, 60)
        check("the restored notice names the damaged page and says only the project list came from the copy",
              "Database restored" in s.eval(WARNING_LABEL) and f"Quillmark's database {db} was damaged (1 damaged page (page {page}))." in notice
              and "Everything it could still read whole was kept; only the project list was taken from the copy kept at " in notice, notice)
        forward(home, work)
        s.poll(ACTIVE_PROJECT, lambda v: v == "work", 30)
        show_tab(s, "notes.txt")
        text = s.poll(EDITOR_TEXT, lambda v: v and "typed" in v, 60)
        check("the text typed since the copy is back in its editor", "typed since the copy" in text, text)
        hover(s, ".header-warning", shots["partly-restored-notice"])
        closed(s)

        # An emptied, then a removed file: the copy kept at the last start comes back, and three
        # starts later both copies still hold every tab.
        for found in ("empty", "missing"):
            if found == "empty":
                os.truncate(db, 0)
            else:
                os.remove(db)
            s = restored_as_before(f"after the database was {found}")
            notice = s.poll(WARNING, lambda v: v and "was restored" in v, 60)
            check(f"the notice says the {found} file was restored from its copy",
                  "Database restored" in s.eval(WARNING_LABEL) and f"Quillmark's database {db} was {found}, so the copy kept at " in notice,
                  notice)
            hover(s, ".header-warning", shots["emptied-notice" if found == "empty" else "removed-notice"])
            closed(s)
        three_starts_keep_every_tab()

        # A few bytes of the stored workspace changed (the pages stay sound): the tabs come back from
        # the newest copy and the notice says so.
        con = sqlite3.connect(db)
        con.execute("UPDATE terminal_state SET value = substr(value, 1, 30) || '#~#' || substr(value, 34) WHERE key = ?", (SAVED_KEY,))
        con.commit()
        con.close()
        s = restored_as_before("after the workspace value was changed")
        notice = s.poll(WARNING, lambda v: v and "workspace" in v, 60)
        check("the notice says the workspace was restored from a copy",
              "Workspace restored" in s.eval(WARNING_LABEL)
              and f"The workspace stored in Quillmark's database {db} could not be read (the stored workspace is not valid JSON), "
              "so the workspace of the copy kept at " in notice, notice)
        hover(s, ".header-warning", shots["workspace-notice"])
        closed(s)
        for start in range(3):
            closed(restored_as_before(f"start {start + 1} of 3"))
        text, _ = stored(db + ".kept-2")
        check("three starts later the older copy still holds every tab", text and tabs_by_project(text) == good_tabs)

        # Two tabs given one id, then one session, by a changed byte: the page would refuse the
        # workspace, so the start restores the copy's and names the fault; the copies keep the tabs.
        for member, fault in (("id", "share an id"), ("sessionId", "share a terminal session")):
            tabs = json.loads(stored(db)[0])["state"]["tabs"]
            first, second = (json.dumps({member: t[member]}, separators=(",", ":"))[1:-1] for t in tabs[:2])
            con = sqlite3.connect(db)
            con.execute("UPDATE terminal_state SET value = replace(value, ?, ?) WHERE key = ?", (second, first, SAVED_KEY))
            con.commit()
            con.close()
            faulty, before = stored(db)[0], set(asides())
            s = restored_as_before(f"after two tabs were given one {member}")
            notice = s.poll(WARNING, lambda v: v and "workspace" in v, 60)
            kept_aside = [p for p in set(asides()) - before if stored(p)[0] == faulty]
            check(f"the notice says two tabs {fault} and where the workspace was kept",
                  "Workspace restored" in s.eval(WARNING_LABEL) and len(kept_aside) == 1
                  and f"could not be read (two tabs of the stored workspace {fault}), so the workspace of the copy kept at " in notice
                  and f"The database as it was is kept as {kept_aside[0]}." in notice, (notice, kept_aside))
            if member == "id":
                hover(s, ".header-warning", shots["shared-id-notice"])
            closed(s)
            three_starts_keep_every_tab(f" after one {member}")

        # Text typed and a terminal's output stored since the copy, the projects page damaged, and
        # the start killed the moment the repair makes its mended file, then when it gives the
        # damaged one its second name: the database is never missing, and the next start brings
        # the text and the output back and names the damage as found.
        shot_taken = False
        for part in (".mending-", ".damaged-"):
            s = restored_as_before(f"before a kill at {part}")
            forward(home, work)
            s.poll(ACTIVE_PROJECT, lambda v: v == "work", 30)
            show_tab(s, "notes.txt")
            s.poll(EDITOR_TEXT, lambda v: v and "typed" in v, 60)
            typed = f" before a kill at {part.strip('.-')}"
            type_in_editor(s, typed)
            wait_until(lambda: stored(db)[0], lambda v: v and typed in v, 30)
            output = f"HIST-{part.strip('.-')}-$((6*7))"
            show_tab(s, "work")
            activate()
            s.poll("return !!document.querySelector('.pane-shown .xterm-helper-textarea');", bool, 60)
            s.eval("document.querySelector('.pane-shown .xterm-helper-textarea').focus(); return true;")
            xdo("type", "--delay", "30", f"echo {output}\n")
            shown = output.replace("$((6*7))", "42")
            s.poll(TERMINAL_TEXTS, lambda v: v and shown in v, 30)
            os.kill(s.proc.pid, signal.SIGTERM)
            s.wait_exit(30)
            s.close()
            good_text, good_names = stored(db)
            good_tabs = tabs_by_project(good_text)
            con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
            histories = "".join(v or "" for (v,) in con.execute("SELECT value FROM terminal_state WHERE key LIKE 'fernwick-scrollback:%'"))
            con.close()
            check(f"the database holds the typed text and the output before the kill at {part}, the copy does not",
                  typed in good_text and shown in histories and typed not in (stored(db + ".kept-1")[0] or ""))
            page = int(subprocess.run(["sqlite3", db, "SELECT pageno FROM dbstat WHERE name = 'projects'"],
                                      capture_output=True, text=True, check=True).stdout)
            damaged = damage(db, (page - 1) * 4096)
            before = set(asides())
            name = killed_when_named(home, db, part)
            cut_short = os.path.exists(db) and read_bytes(db) == damaged
            print(f"killed at {name}; the repair was cut short: {cut_short}", flush=True)
            check(f"a kill at {part} leaves the database at its name", name and os.path.exists(db), name)
            s = restored_as_before(f"after a kill at {part}")
            if cut_short:
                s.poll(WARNING_LABEL, lambda v: v and "Database restored" in v, 60)
                notice = s.eval(WARNING)
                new = sorted(set(asides()) - before)
                check(f"after a kill at {part} the next start names the damage as found and the one file kept aside",
                      f"Quillmark's database {db} was damaged (1 damaged page (page {page})). Everything it could still read whole was kept;" in notice
                      and len(new) == 1 and read_bytes(new[0]) == damaged and f"The damaged file is kept as {new[0]}." in notice,
                      (notice, new))
                if not shot_taken:
                    hover(s, ".header-warning", shots["killed-repair-notice"])
                    shot_taken = True
            check(f"after a kill at {part} no notice says the database was missing", "missing" not in (s.eval(WARNING) or ""))
            forward(home, work)
            s.poll(ACTIVE_PROJECT, lambda v: v == "work", 30)
            show_tab(s, "notes.txt")
            text = s.poll(EDITOR_TEXT, lambda v: v and "typed" in v, 60)
            check(f"after a kill at {part} the typed text is back", typed in text, text)
            show_tab(s, "work")
            history = s.poll(TERMINAL_TEXTS, lambda v: v and shown in v, 60)
            check(f"after a kill at {part} the terminal's output is back", shown in history, history[-300:])
            closed(s)

        # The file and both copies overwritten by random bytes, then the good file put back.
        with open(db, "rb") as f:
            backup = f.read()
        damaged = os.urandom(len(backup))
        for name in (db, db + ".kept-1", db + ".kept-2"):
            with open(name, "wb") as f:
                f.write(damaged if name == db else os.urandom(len(backup)))
        s = started(home)
        notice = s.poll(WARNING, lambda v: v and "could not be repaired" in v and "cannot be used" in v, 90)
        check("the notice says the repair and both copies failed and where the files are, before the problem",
              "Database not repaired" in (s.eval(WARNING_LABEL) or "")
              and f"Quillmark's database {db} is damaged (file is not a database) and could not be repaired" in notice
              and f"The files are kept as they were: {db}, {db}.kept-1 and {db}.kept-2." in notice
              and f"The database {db} cannot be used: file is not a database." in notice and "Another Quillmark window" not in notice, notice)
        s.poll(ACTIVE_PROJECT, lambda v: v, 90)
        hover(s, ".header-warning", shots["not-repaired-notice"])
        closed(s)
        check("the damaged database is checked once per start",
              "".join(s.stderr).count("is damaged") == 1, [l for l in s.stderr if "[storage]" in l])
        with open(db, "rb") as f:
            check("the damaged file is left as it was", f.read() == damaged)
        with open(db, "wb") as f:
            f.write(backup)
        closed(restored_as_before("after a damaged start and the good file put back"))

        # A 20 MB file with a typed word: its text is left out of the stored workspace but kept in a
        # file of its own (its tab does not warn), and an edit in another tab still survives kill -9.
        s = started(home)
        forward(home, big)
        s.poll("return document.querySelector('[role=tab][aria-selected=true] .tab-title')?.textContent;", lambda v: v == "big.txt", 120)
        s.poll("return !!document.querySelector('.pane-shown .cm-content');", bool, 120)
        type_in_editor(s, "word ")
        kept = os.path.join(home, ".local", "share", "com.hollowbrook.app", "unsaved-texts")
        wait_until(lambda: os.listdir(kept) if os.path.isdir(kept) else [], bool, 60)
        check("the big tab does not warn that its unsaved text is lost",
              s.eval("return document.querySelector('.tab-unkept')?.title ?? null;") is None)
        forward(home, notes)
        s.poll(EDITOR_TEXT, lambda v: v and "typed before the lock" in v, 60)
        type_in_editor(s, " and after the big file")
        saved = wait_until(lambda: stored(db)[0], lambda v: v and "and after the big file" in v, 30)
        check("the small edit reaches the database beside the 20 MB dirty tab", saved and "and after the big file" in saved)
        os.kill(s.proc.pid, signal.SIGKILL)
        s.wait_exit(30)
        s.close()
        s = started(home)
        s.poll(ACTIVE_PROJECT, lambda v: v == "work", 60)
        show_tab(s, "notes.txt")
        text = s.poll(EDITOR_TEXT, lambda v: v and "typed" in v, 60)
        check("after kill -9 and a restart the small edit is back", "and after the big file" in text, text)
        titles = s.poll(TAB_TITLES, lambda v: v and "big.txt" in v, 30)
        check("the big file's tab is back too", "big.txt" in titles, titles)
        show_tab(s, "big.txt")
        s.poll("return document.querySelector('[role=tab][aria-selected=true] .tab-title')?.textContent;", lambda v: v == "big.txt", 60)
        type_in_editor(s, "")  # to its end, with real keys
        text = s.poll(EDITOR_TEXT, lambda v: v and "word" in v, 120)
        check("…with its unsaved edit", text and "word " in text, (text or "")[-200:])
        closed(s)
        s = None

        full_home_at_sigterm(check, shots["unsaved-session-notice"], shots["unsaved-project-notice"])
    finally:
        if s and s.proc.poll() is None:
            s.close()
        wm.terminate()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
