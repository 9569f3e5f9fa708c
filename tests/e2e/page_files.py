#!/usr/bin/env python3
"""End-to-end checks of the file tree and the editor in the real program under Xvfb, on real files
in the temporary home (the first project's folder): the tree lists folders first and never shows
dot-names; New File refuses a rule-breaking name and creates a valid one; rename, copy and paste,
duplicate, drag and delete change the disk; editing and Ctrl+S writes the file; Ctrl+S on a binary
placeholder leaves its bytes alone; a file too large to show is refused with its sentence in the tree's
banner; a picture shows only through <img>; the Material icons load;
Find in Folder… searches only that folder; in the bottom dock, Escape in the New File dialog and
Reveal in File Explorer leave the keys in the panel, which a later Escape closes; without a folder
the scratch tree keeps its files. With real keys (XTest through xdotool): a save after a line was
appended from outside asks before it overwrites, a save into a folder renamed away asks before it
makes the folder again, a CRLF file keeps its line ends, and files over the editing limit (140 MB,
250 MB, made at run time) are refused with a sentence (from the command line: a read-only stand-in
that says why) and no hang warning; a save in place stopped midway is named by a notice at the next
start, which puts the earlier version back, and its tab comes back with the whole text being saved,
also when Ctrl+S followed the last key at once.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_files.py [--screenshot PATH]"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact, focus_window, isolated_env, press, program_path, real_click, type_text, wait_until  # noqa: E402

ROWS = "return [...document.querySelectorAll('.tree-row[data-path]')].map(r => r.dataset.path);"
STRIP = "return document.querySelector('[data-testid=file-strip]')?.textContent ?? null;"
STATUS = "return document.querySelector('.file-strip-status')?.textContent ?? null;"
EDITOR_TEXT = "return document.querySelector('.cm-content')?.textContent ?? null;"
BLOB = bytes(range(256)) * 4


def row(path):
    return "document.querySelector(`.tree-row[data-path=${CSS.escape(%s)}]`)" % json.dumps(path)


def menu(s, target, label):
    """Opens the tree's context menu on a row (or the empty area) and picks an item."""
    element = row(target) if target else "document.querySelector('.tree')"
    s.eval("%s.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 60, clientY: 120})); return true;" % element)
    find = "[...document.querySelectorAll('.menu [role=menuitem]')].find(b => b.firstChild.textContent === %s)" % json.dumps(label)
    s.poll("return !!%s;" % find, bool, 15)
    s.eval("%s.click(); return true;" % find)


def drag(s, source, target):
    s.eval("""const from = %s, to = %s;
        const dt = new DataTransfer();
        from.dispatchEvent(new DragEvent('dragstart', {bubbles: true, dataTransfer: dt}));
        to.dispatchEvent(new DragEvent('dragover', {bubbles: true, cancelable: true, dataTransfer: dt}));
        to.dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: dt}));
        from.dispatchEvent(new DragEvent('dragend', {bubbles: true, dataTransfer: dt}));
        return true;""" % (row(source), row(target)))


def menu_item(label):
    return "[...document.querySelectorAll('.menu [role=menuitem]')].find(b => b.firstChild.textContent === %s)" % json.dumps(label)


def choose_side(s, label):
    s.eval("document.querySelector(\"[aria-label='Navigation position']\").click(); return true;")
    side = "[...document.querySelectorAll('.edge-chooser button')].find(b => b.textContent.trim().startsWith(%s))" % json.dumps(label)
    s.poll("return !!%s;" % side, bool, 30)
    s.eval("%s.click(); return true;" % side)


def dock_keys(s, check, revealed):
    """With the bottom dock, real keys and clicks: Escape in the New File dialog closes the dialog
    alone with the keys left in the Files panel, Reveal in File Explorer leaves them there too, and
    a later Escape closes the panel."""
    choose_side(s, "Bottom")
    s.poll("return !!document.querySelector('.sidebar-bottom');", bool, 30)
    s.eval("window.dispatchEvent(new CustomEvent('app-open-module', {detail: 'files'})); return true;")
    s.poll("return !!document.querySelector('.dock-panel') && !!%s;" % row("hello.txt"), bool, 30)
    focus_window()
    real_click(s, row("hello.txt"), "3")
    s.poll("return !!%s;" % menu_item("New File"), bool, 15)
    real_click(s, menu_item("New File"))
    s.poll("return document.activeElement === document.querySelector('.files-dialog input');", bool, 15)
    type_text("draft.txt")
    s.poll("return document.querySelector('.files-dialog input').value;", lambda v: v == "draft.txt", 15)
    press("Escape")
    where = """return {dialog: !!document.querySelector('.files-dialog'), panel: !!document.querySelector('.dock-panel .files-panel'),
        keys: !!document.activeElement?.closest('.files-panel')};"""
    state = wait_until(lambda: s.eval(where), lambda v: not v["dialog"] and (v["keys"] or not v["panel"]), 15)
    check("in the dock, Escape in the New File dialog closes the dialog alone and leaves the keys in the panel",
          state == {"dialog": False, "panel": True, "keys": True} and not os.path.exists(os.path.join(os.path.dirname(revealed), "draft.txt")), state)
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    s.screenshot(os.path.abspath(artifact("files-dock-escape.png")))

    real_click(s, row("hello.txt"), "3")
    s.poll("return !!%s;" % menu_item("Reveal in File Explorer"), bool, 15)
    real_click(s, menu_item("Reveal in File Explorer"))
    opened = wait_until(lambda: os.path.exists(revealed) and open(revealed).read(), bool, 30)
    state = wait_until(lambda: s.eval(where), lambda v: v["keys"], 15)
    check("Reveal in File Explorer opens the folder and leaves the keys in the panel",
          opened == os.path.dirname(revealed) + "\n" and state["panel"], (opened, state))
    press("Escape")
    gone = s.poll("return !document.querySelector('.dock-panel');", bool, 15)
    check("…and a later Escape closes the panel", gone)
    choose_side(s, "Left")
    s.poll("return !!document.querySelector('.sidebar-left .module-switch');", bool, 30)


def ctrl_s(s):
    s.eval("""(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown',
        {key: 's', code: 'KeyS', ctrlKey: true, bubbles: true, cancelable: true})); return true;""")


def show_files(s):
    """Waits for the page, moves the sidebar to the left edge (it starts as the bottom dock) and shows
    the Files module."""
    s.wait_loaded(timeout=60)
    s.poll("return !!document.querySelector('.dock-project, .sidebar-left .module-switch');", bool, 60)
    s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
    s.poll("return !document.querySelector('.splash');", bool, 30)
    if s.eval("return !!document.querySelector('.sidebar-left .module-switch');"):  # moved in an earlier run
        s.eval("window.dispatchEvent(new CustomEvent('app-open-module', {detail: 'files'})); return true;")
        return
    s.eval("document.querySelector(\"[aria-label='Navigation position']\").click(); return true;")
    left = "[...document.querySelectorAll('.edge-chooser button')].find(b => b.textContent.trim().startsWith('Left'))"
    s.poll("return !!%s;" % left, bool, 30)
    s.eval("%s.click(); return true;" % left)
    s.poll("return !!document.querySelector('.sidebar-left .module-switch');", bool, 30)
    s.eval("window.dispatchEvent(new CustomEvent('app-open-module', {detail: 'files'})); return true;")


def type_in_editor(s, *keys, text=None):
    """Clicks into the editor, presses the keys and types the text, as a user does."""
    # The first line, not the content's middle: a large file's content reaches far below the window.
    real_click(s, "document.querySelector('.cm-content .cm-line')", at=(0.1, 0.5))
    s.poll("return document.activeElement?.classList.contains('cm-content') ?? false;", bool, 15)
    for key in keys:
        press(key)
    if text:
        type_text(text)


QUESTION = """const d = document.querySelector('[role=alertdialog]');
    return d ? {title: d.querySelector('h2').textContent, text: d.querySelector('.modal-text').textContent,
                buttons: [...d.querySelectorAll('button')].map(b => b.textContent), focused: document.activeElement?.textContent ?? null} : null;"""
ANSWER = "[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent === %s)"
CHANGED = ("The file changed on disk since you opened it. Overwrite saves your text over the file and loses the change made on disk. "
           "Reload shows the file as it is on disk and loses your unsaved edits. Cancel keeps both.")
GONE = "The file is no longer on disk: it was moved or deleted since you opened it."
TOO_LARGE = "Too large to open in the editor (more than 32 MiB): "
LOG_LINE = "2024-05-01T12:00:00Z INFO worker handled a request in 12 ms"


def log_file(path, size):
    """A log file of about `size` bytes, made at run time."""
    with open(path, "wb") as f:
        block = (LOG_LINE + "\n").encode() * (1 << 14)
        for _ in range(size // len(block)):
            f.write(block)


def saves_see_the_disk(check):
    """With real keys: a save after a line was appended from outside asks (Cancel focused; Escape
    keeps the file, Reload shows it); a save into a folder renamed away asks and makes nothing until
    Save Anyway; a one-word edit to a CRLF file changes only that line on disk; a 30 MB file opens,
    takes an edit and is saved with Ctrl+S; 140 MB and 250 MB files are refused with a sentence (from
    the command line: a read-only stand-in that says why); and none of it brings a hang warning."""
    home = tempfile.mkdtemp(prefix="qm-e2e-disk-")
    p = lambda *names: os.path.join(home, *names)  # noqa: E731
    os.makedirs(p("src", "deep"))
    with open(p("notes.txt"), "w") as f:
        f.write("first line\n")
    with open(p("crlf.txt"), "wb") as f:
        f.write(b"line one\r\nline two\r\nline three\r\n")
    with open(p("src", "deep", "x.txt"), "w") as f:
        f.write("deep\n")
    log_file(p("large.log"), 30_000_000)
    for name, size in (("big.log", 140_000_000), ("huge.log", 250_000_000)):
        with open(p(name), "wb") as f:
            f.truncate(size)  # refused by its size: sparse, so it takes no disk
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = Program(home=home)
    try:
        show_files(s)
        s.poll(ROWS, lambda v: v and "notes.txt" in v, 60)
        focus_window()

        # A line appended from outside while the tab has an edit: the save asks, Cancel focused.
        real_click(s, row("notes.txt"))
        s.poll(EDITOR_TEXT, lambda v: v == "first line", 60)
        type_in_editor(s, "ctrl+End", text="typed")
        s.poll(STRIP, lambda v: v and "Unsaved changes" in v, 15)
        subprocess.run(["sh", "-c", "echo 'agent line' >> notes.txt"], cwd=home, check=True)
        press("ctrl+s")
        asked = s.poll(QUESTION, bool, 15)
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("save-changed-on-disk.png")))
        check("a save after a line was appended outside asks, saying what each answer loses, with Cancel focused",
              asked == {"title": "notes.txt", "text": CHANGED, "buttons": ["Cancel", "Overwrite", "Reload"], "focused": "Cancel"}, asked)
        press("Escape")
        s.poll("return !document.querySelector('[role=alertdialog]');", bool, 15)
        with open(p("notes.txt")) as f:
            disk = f.read()
        check("Escape writes nothing and keeps the edit", disk == "first line\nagent line\n" and "Unsaved changes" in s.eval(STRIP), disk)
        press("ctrl+s")
        s.poll(QUESTION, bool, 15)
        real_click(s, ANSWER % json.dumps("Reload"))
        shown = s.poll(EDITOR_TEXT, lambda v: v and "agent line" in v, 15)
        strip = s.poll(STRIP, lambda v: v and v.startswith("Saved"), 15)
        type_in_editor(s, "ctrl+End", text="more")
        press("ctrl+s")
        s.poll(STRIP, lambda v: v and v.startswith("Saved"), 15)
        with open(p("notes.txt")) as f:
            disk = f.read()
        check("Reload shows the file as it is; the next save writes without asking and the appended line survives",
              shown == "first lineagent line" and disk == "first line\nagent line\nmore" and not s.eval(QUESTION), (shown, strip, disk))

        # A one-word edit and a new line in a CRLF file: only that line changes on disk.
        real_click(s, row("crlf.txt"))
        s.poll(EDITOR_TEXT, lambda v: v == "line oneline twoline three", 60)
        type_in_editor(s, "ctrl+Home", "End", text=" word")
        press("Return")
        type_text("new")
        s.poll(STRIP, lambda v: v and "Unsaved changes" in v, 15)
        press("ctrl+s")
        s.poll(STRIP, lambda v: v and v.startswith("Saved"), 15)
        with open(p("crlf.txt"), "rb") as f:
            disk = f.read()
        check("a one-word edit to a CRLF file changes only that line, and a new line takes CRLF",
              disk == b"line one word\r\nnew\r\nline two\r\nline three\r\n", disk)

        # The file's folder renamed away: the save says the file is gone and makes nothing until asked.
        s.eval("const r = %s; if (r.getAttribute('aria-expanded') !== 'true') r.click(); return true;" % row("src"))
        s.poll(ROWS, lambda v: v and "src/deep" in v, 15)
        s.eval("const r = %s; if (r.getAttribute('aria-expanded') !== 'true') r.click(); return true;" % row("src/deep"))
        s.poll(ROWS, lambda v: v and "src/deep/x.txt" in v, 15)
        real_click(s, row("src/deep/x.txt"))
        s.poll(EDITOR_TEXT, lambda v: v == "deep", 60)
        type_in_editor(s, "ctrl+Home", "End", text="er")
        s.poll(STRIP, lambda v: v and "Unsaved changes" in v, 15)
        os.rename(p("src", "deep"), p("src", "moved"))
        press("ctrl+s")
        asked = s.poll(QUESTION, bool, 15)
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("save-file-gone.png")))
        press("Escape")
        s.poll("return !document.querySelector('[role=alertdialog]');", bool, 15)
        kept = not os.path.exists(p("src", "deep"))
        press("ctrl+s")
        s.poll(QUESTION, bool, 15)
        real_click(s, ANSWER % json.dumps("Save Anyway"))
        s.poll(STRIP, lambda v: v and v.startswith("Saved"), 15)
        with open(p("src", "deep", "x.txt")) as f:
            disk = f.read()
        check("a save into a folder renamed away says the file is gone, makes nothing on Cancel, and writes it again on Save Anyway",
              asked["text"].startswith(GONE) and asked["buttons"] == ["Cancel", "Save Anyway"] and asked["focused"] == "Cancel"
              and kept and disk == "deeper\n", (asked, kept, disk))

        # The largest files the editor takes open, take an edit and save; larger ones are refused
        # with a sentence before they are read. The window never stalls long enough for the hang
        # watchdog (its longest stall is printed).
        s.eval("""window.__longestStall = 0; let last = performance.now();
            setInterval(() => { const now = performance.now(); window.__longestStall = Math.max(window.__longestStall, now - last); last = now; }, 50);
            return true;""")
        large = os.path.getsize(p("large.log"))
        real_click(s, row("large.log"))
        s.poll(EDITOR_TEXT, lambda v: v and v.startswith(LOG_LINE), 180)
        type_in_editor(s, "ctrl+Home", text="edited ")
        s.poll(STRIP, lambda v: v and "Unsaved changes" in v, 60)
        press("ctrl+s")
        s.poll(STRIP, lambda v: v and v.startswith("Saved"), 180)
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("files-large-saved.png")))
        with open(p("large.log")) as f:
            head = [f.readline(), f.readline()]
        check("a 30 MB file opens, takes an edit with real keys and is saved with Ctrl+S",
              head == ["edited " + LOG_LINE + "\n", LOG_LINE + "\n"] and os.path.getsize(p("large.log")) == large + len("edited "), head)
        s.eval("document.querySelector('[role=tab][aria-selected=true] [aria-label^=Close]').click(); return true;")
        for name in ("big.log", "huge.log"):
            real_click(s, row(name))
            banner = s.poll("return document.querySelector('.files-banner span')?.textContent ?? null;", bool, 30)
            if name == "big.log":
                s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
                s.screenshot(os.path.abspath(artifact("files-large-refused.png")))
            s.eval("document.querySelector('.files-banner button').click(); return true;")
            check("a %d MB file is refused with its sentence in the tree's banner" % (os.path.getsize(p(name)) // 1_000_000),
                  banner == TOO_LARGE + p(name), banner)
        # Given on the command line, the same file opens as a read-only stand-in that says why.
        later = subprocess.run([program_path(), "huge.log"], cwd=home, env=isolated_env(home), capture_output=True, text=True, timeout=30)
        shown = s.poll("""const t = document.querySelector('[role=tab][aria-selected=true] .tab-title')?.textContent;
            return t === 'huge.log' ? [document.querySelector('.cm-content')?.innerText ?? null,
                                       document.querySelector('.file-save')?.disabled] : null;""", lambda v: v and v[0], 30)
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("files-large-launched.png")))
        check("`quillmark huge.log` opens a read-only stand-in that names why",
              later.returncode == 0 and [shown[0].rstrip("\n"), shown[1]] == ["[Error reading: huge.log]\n" + TOO_LARGE + p("huge.log"), True], (later.returncode, shown))
        stall = s.eval("return Math.round(window.__longestStall);")
        warned = [line for line in s.stderr if "[HANG]" in line or "FREEZE" in line]
        print("longest stall while opening and saving the large file: %d ms" % stall, flush=True)
        check("opening and saving the large files brings no hang warning", not warned, warned)
    finally:
        s.stop()
        s.close()
        wm.terminate()
        shutil.rmtree(home, ignore_errors=True)


NOTICE = """const n = document.querySelector('.unfinished-save[role=alert]');
    return n ? {title: n.querySelector('h3').textContent, text: n.querySelector('p').textContent,
                since: n.querySelector('.unfinished-save-since')?.textContent ?? null,
                question: n.querySelector('.unfinished-save-question')?.textContent ?? null,
                buttons: [...n.querySelectorAll('button')].map(b => b.textContent)} : null;"""
NOTE = "return document.querySelector('.unfinished-save-note p')?.textContent ?? null;"
# The time a notice gives: "at 14:05", or with the date on another day.
AT = r"(?:on \d{4}-\d\d-\d\d )?at \d\d:\d\d"


def stopped_text(path):
    return re.compile(re.escape("Quillmark stopped while it was saving %s " % path) + AT +
                      re.escape(", so the file may hold only part of the new text. The earlier version was kept."))


def click_notice_button(s, label):
    focus_window()
    real_click(s, "[...document.querySelectorAll('.unfinished-save button')].find(b => b.textContent === %s)" % json.dumps(label))


def next_start(home):
    """Starts the program again and waits for the page to be past its splash."""
    s = Program(home=home)
    s.wait_loaded(timeout=60)
    s.poll("return !!document.querySelector('.dock-project, .project-card-active');", bool, 60)
    s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
    s.poll("return !document.querySelector('.splash');", bool, 30)
    return s


# Stops the program (pid) the moment the file begins with the given bytes. A process of its own,
# at real-time priority where it may: on a loaded machine a waiter that shares a lock with other
# threads (this script's readers of the program's output) or waits behind busy processes sees the
# first bytes too late, after the save has finished.
STOP_AT_FIRST_BYTES = r"""
import os, signal, sys, time
path, first, pid, bound = sys.argv[1], os.fsencode(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
try:
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
except OSError:
    pass
fd = os.open(path, os.O_RDONLY)
print("ready", flush=True)
deadline = time.monotonic() + bound
while os.pread(fd, len(first), 0) != first and time.monotonic() < deadline:
    time.sleep(0.0005)  # a large write shows its first bytes long before it ends
os.kill(pid, signal.SIGSTOP)
"""


def kill_during_a_save(check, home, name, typed="torn ", pause=True):
    """With real keys: the file `name` in `home` (with a second name, so a save writes it in place)
    is opened from the tree, `typed` typed at its top and Ctrl+S pressed (after the tab shows the
    edit, or at once without `pause`); the program is stopped (SIGSTOP) the moment the first new
    bytes are on disk, then killed."""
    p = lambda *names: os.path.join(home, *names)  # noqa: E731
    with open(p(name), "rb") as f:
        old = f.read()
    kept = p(".local", "share", "com.hollowbrook.app", "unfinished-saves")
    first = typed.encode()
    s = Program(home=home)
    try:
        show_files(s)
        s.poll(ROWS, lambda v: v and name in v, 60)
        focus_window()
        real_click(s, row(name))
        s.poll(EDITOR_TEXT, lambda v: v and v.startswith(LOG_LINE), 180)
        type_in_editor(s, "ctrl+Home", text=typed)
        if pause:
            s.poll(STRIP, lambda v: v and "Unsaved changes" in v, 60)
        stopper = subprocess.Popen([sys.executable, "-c", STOP_AT_FIRST_BYTES, p(name), typed, str(s.proc.pid), "180"],
                                   stdout=subprocess.PIPE, text=True)
        try:
            stopper.stdout.readline()
            press("ctrl+s")
            stopper.wait(200)
        finally:
            stopper.kill()
            stopper.stdout.close()
        midway = [n for n in os.listdir(kept) if n.endswith(".unfinished")] if os.path.isdir(kept) else []
        os.kill(s.proc.pid, signal.SIGKILL)
        s.proc.wait(30)
        with open(p(name), "rb") as f:
            torn = f.read()
        print("after the kill: %d of %d bytes, %s" % (len(torn), len(old), "the new text whole" if torn == first + old else "torn"), flush=True)
        check("the program was stopped with the first new bytes on disk and its earlier version kept",
              torn.startswith(first) and len(midway) == 1, midway)
    finally:
        s.close()


def a_linked_log(prefix):
    """A new home holding a 20 MB linked.log with a second name, same-linked.log: the home, a path
    maker under it and the log's bytes."""
    home = tempfile.mkdtemp(prefix=prefix)
    p = lambda *names: os.path.join(home, *names)  # noqa: E731
    log_file(p("linked.log"), 20_000_000)
    os.link(p("linked.log"), p("same-linked.log"))
    with open(p("linked.log"), "rb") as f:
        return home, p, f.read()


def an_interrupted_save_is_found_at_next_start(check):
    """A save in place killed midway: the next start shows a notice naming the file and the time,
    and "Put back the earlier version" gives the old bytes under both names, the same inode, and
    nothing kept."""
    home, p, old = a_linked_log("qm-e2e-torn-")
    inode = os.stat(p("linked.log")).st_ino
    kept = p(".local", "share", "com.hollowbrook.app", "unfinished-saves")
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        kill_during_a_save(check, home, "linked.log")
        s = next_start(home)
        try:
            notice = s.poll(NOTICE, bool, 60)
            s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
            s.screenshot(os.path.abspath(artifact("unfinished-save-notice.png")))
            check("the next start shows a notice naming the file and the time, offering the earlier version back",
                  notice["title"] == "A save did not finish" and stopped_text(p("linked.log")).fullmatch(notice["text"])
                  and notice["since"] is None
                  and notice["buttons"] == ["Put back the earlier version", "Keep the file as it is"], notice)
            click_notice_button(s, "Put back the earlier version")
            s.poll("return !document.querySelector('.unfinished-save');", bool, 60)
            with open(p("linked.log"), "rb") as f:
                restored = f.read()
            with open(p("same-linked.log"), "rb") as f:
                other = f.read()
            check("putting the earlier version back gives the old bytes under both names, the same file, and keeps nothing",
                  restored == old and other == old and os.stat(p("linked.log")).st_ino == inode and os.listdir(kept) == [],
                  (len(restored), len(other), os.listdir(kept)))
        finally:
            s.stop()
            s.close()
    finally:
        wm.terminate()
        shutil.rmtree(home, ignore_errors=True)


def a_stopped_save_sees_what_became_of_the_file(check):
    """A save in place killed midway, the notice seen and left; then another program changes the
    file and renames it. The next start says the file changed (with the time) and is named
    otherwise now; Put back asks first, then writes the earlier version into the file itself (both
    of its names) and says which name it did not restore. Then, killed again and saved to the end
    from the editor, no later start offers the earlier version over that save."""
    home, p, old = a_linked_log("qm-e2e-torn-since-")
    kept = p(".local", "share", "com.hollowbrook.app", "unfinished-saves")
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        kill_during_a_save(check, home, "linked.log")
        s = next_start(home)
        try:
            s.poll(NOTICE, bool, 60)
        finally:
            s.stop()
            s.close()
        with open(p("linked.log"), "ab") as f:
            f.write(b"a line written by another program\n")
        os.rename(p("linked.log"), p("renamed.log"))

        s = next_start(home)
        try:
            notice = s.poll(NOTICE, lambda v: v and v["since"], 60)
            s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
            s.screenshot(os.path.abspath(artifact("unfinished-save-changed.png")))
            since = re.compile(re.escape("The file was changed since, ") + AT + re.escape(
                ": putting the earlier version back replaces that change. The file is now named ") +
                "(%s|%s)" % (re.escape(p("renamed.log")), re.escape(p("same-linked.log"))) +
                re.escape(", and the earlier version goes back into it."))
            check("the notice says the file changed since, when, and under which name it is now",
                  stopped_text(p("linked.log")).fullmatch(notice["text"]) and since.fullmatch(notice["since"]), notice)
            click_notice_button(s, "Put back the earlier version")
            asked = s.poll(NOTICE, lambda v: v and v["question"], 30)
            s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
            s.screenshot(os.path.abspath(artifact("unfinished-save-question.png")))
            check("Put back asks before it replaces the later change",
                  re.fullmatch("Replace the change made " + AT + " with the earlier version\\?", asked["question"])
                  and asked["buttons"] == ["Replace the change", "Cancel"], asked)
            click_notice_button(s, "Replace the change")
            note = s.poll(NOTE, bool, 60)
            s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
            s.screenshot(os.path.abspath(artifact("unfinished-save-note.png")))
            with open(p("renamed.log"), "rb") as f:
                renamed = f.read()
            with open(p("same-linked.log"), "rb") as f:
                other = f.read()
            check("the earlier version goes into the file under both its names, and the lost name is named",
                  renamed == old and other == old and not os.path.exists(p("linked.log")) and os.listdir(kept) == []
                  and note.endswith("%s was not restored: it is gone." % p("linked.log")), (len(renamed), len(other), note))
        finally:
            s.stop()
            s.close()

        kill_during_a_save(check, home, "renamed.log")
        s = next_start(home)
        try:
            s.poll(NOTICE, bool, 60)
            show_files(s)
            s.poll(ROWS, lambda v: v and "renamed.log" in v, 60)
            focus_window()
            real_click(s, row("renamed.log"))
            s.poll(EDITOR_TEXT, lambda v: v and v.startswith("torn "), 180)
            type_in_editor(s, "ctrl+Home", text="good ")
            s.poll(STRIP, lambda v: v and "Unsaved changes" in v, 60)
            press("ctrl+s")
            # The tab is over the stopped save: its save asks before the earlier version goes.
            asked = s.poll(QUESTION, bool, 180)
            check("a save of the tab over the stopped save asks first", asked["text"] == stopped_question(p("renamed.log")), asked)
            real_click(s, ANSWER % json.dumps("Save"))
            s.poll(STRIP, lambda v: v and v.startswith("Saved"), 180)
        finally:
            s.stop()
            s.close()
        with open(p("same-linked.log"), "rb") as f:
            saved = f.read(10)
        s = next_start(home)
        try:
            listed = [n for n in os.listdir(kept) if n.endswith(".unfinished")] if os.path.isdir(kept) else []
            notice = s.eval(NOTICE)
            check("after a save that finished, no start offers the earlier version",
                  saved.startswith(b"good ") and listed == [] and notice is None, (saved, listed, notice))
        finally:
            s.stop()
            s.close()
    finally:
        wm.terminate()
        shutil.rmtree(home, ignore_errors=True)


STOPPED_NOTE = "The file may hold only part of a save that did not finish: see \u201cA save did not finish\u201d above."


def stopped_question(path):
    return ("A save of %s did not finish, so the file may hold only part of it, and Quillmark kept its earlier version "
            "(see \u201cA save did not finish\u201d). Saving writes this text over the file and lets the earlier version go." % path)


def save_the_tab(s):
    """Clicks into the editor and presses Ctrl+S."""
    focus_window()
    type_in_editor(s)
    press("ctrl+s")


def a_save_stopped_at_once_comes_back_with_its_text(check):
    """With real keys, three times: a word typed at the top of the linked log and Ctrl+S pressed at
    once, the program killed at the first new bytes. The next start shows the tab with the whole word
    as unsaved changes and says the file may hold only part of a save. Ctrl+S there asks before the
    earlier version goes, then writes the whole text; "Put back the earlier version" gives the old
    bytes and leaves the text in the tab to save; a line another program appended before that start
    is named by the notice, and Put back asks before it replaces that line."""
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for run in range(3):
            home, p, old = a_linked_log("qm-e2e-torn-text-")
            typed = "NEWCONTENT%d " % run
            whole = typed.encode() + old
            kept = p(".local", "share", "com.hollowbrook.app", "unfinished-saves")
            both = lambda: [open(p(n), "rb").read() for n in ("linked.log", "same-linked.log")]  # noqa: E731
            try:
                kill_during_a_save(check, home, "linked.log", typed, pause=False)
                if run == 2:
                    with open(p("linked.log"), "ab") as f:
                        f.write(b"a line another program appended\n")
                s = next_start(home)
                try:
                    strip = s.poll(STATUS, lambda v: v and v.startswith("Unsaved changes"), 180)
                    text = s.poll(EDITOR_TEXT, lambda v: v and LOG_LINE in v, 180)
                    check("run %d: the restored tab holds the whole typed text, unsaved, and says the file may hold only part of a save" % run,
                          strip == "Unsaved changes. " + STOPPED_NOTE and text.startswith(typed + LOG_LINE), (strip, text[:60]))
                    notice = s.poll(NOTICE, bool, 60)
                    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
                    if run == 0:
                        s.screenshot(os.path.abspath(artifact("unfinished-save-tab.png")))
                        save_the_tab(s)
                        asked = s.poll(QUESTION, lambda v: v and v["focused"], 60)
                        check("Ctrl+S over the stopped save asks before the earlier version goes, Cancel focused",
                              asked == {"title": "linked.log", "text": stopped_question(p("linked.log")), "buttons": ["Cancel", "Save"],
                                        "focused": "Cancel"}, asked)
                        real_click(s, ANSWER % json.dumps("Save"))
                        saved = s.poll(STATUS, lambda v: v == "Saved", 180)
                        gone = s.poll("return !document.querySelector('.unfinished-save');", bool, 60)
                        check("…and then writes the whole text under both names, never the torn file, and lets the earlier version go",
                              both() == [whole, whole] and gone and os.listdir(kept) == [], (saved, [len(b) for b in both()], os.listdir(kept)))
                        continue
                    if run == 2:
                        s.screenshot(os.path.abspath(artifact("unfinished-save-changed-before-start.png")))
                        check("a line appended by another program before the first start is named by the notice",
                              notice["since"] and re.fullmatch(re.escape("The file was changed since, ") + AT +
                                                               re.escape(": putting the earlier version back replaces that change."), notice["since"]), notice)
                    click_notice_button(s, "Put back the earlier version")
                    if run == 2:
                        asked = s.poll(NOTICE, lambda v: v and v["question"], 30)
                        check("…and Put back asks before it replaces that line",
                              re.fullmatch("Replace the change made " + AT + " with the earlier version\\?", asked["question"])
                              and b"a line another program appended" in open(p("linked.log"), "rb").read(), asked)
                        click_notice_button(s, "Replace the change")
                    s.poll("return !document.querySelector('.unfinished-save');", bool, 60)
                    strip = s.poll(STATUS, lambda v: v == "Unsaved changes", 60)
                    check("run %d: Put back gives the earlier version under both names and the tab keeps the typed text" % run,
                          both() == [old, old] and strip == "Unsaved changes", [len(b) for b in both()])
                    save_the_tab(s)
                    s.poll(STATUS, lambda v: v == "Saved", 180)
                    check("run %d: …which Ctrl+S then writes whole" % run, both() == [whole, whole], [len(b) for b in both()])
                finally:
                    s.stop()
                    s.close()
            finally:
                shutil.rmtree(home, ignore_errors=True)
    finally:
        wm.terminate()


def folder_under_home_opens_as_project(check):
    """`quillmark <folder>` for a folder under HOME, sent to the running program, opens that folder
    as a project of its own (the home folder's project keeps only the home folder)."""
    home = tempfile.mkdtemp(prefix="qm-e2e-launch-")
    folder = os.path.join(home, "code", "app")
    os.makedirs(folder)
    db = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
    s = Program(home=home)
    try:
        s.wait_loaded(timeout=60)
        s.poll("return !!document.querySelector('.dock-project, .project-card-active');", bool, 60)
        later = subprocess.run([program_path(), "."], cwd=folder, env=isolated_env(home), capture_output=True, text=True, timeout=30)
        name = s.poll("return document.querySelector('.dock-project > span, .project-card-active .project-name')?.textContent ?? null;",
                      lambda v: v == "app", 30)
        with sqlite3.connect(db) as c:
            roots = sorted(r[0] for r in c.execute("SELECT root_path FROM projects"))
        check("`quillmark .` in a folder under HOME opens it as its own project",
              later.returncode == 0 and name == "app" and roots == sorted([home, folder]), (later.returncode, name, roots))
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("launch-folder-under-home.png")))
    finally:
        s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--screenshot", default=artifact("files-editor.png"))
    args = ap.parse_args()
    os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    p = lambda *names: os.path.join(home, *names)  # noqa: E731
    os.makedirs(p("src"))
    os.makedirs(p("docs"))
    with open(p("src", "main.rs"), "w") as f:
        f.write('fn main() {\n    println!("hello");\n}\n')
    with open(p("notes.txt"), "w") as f:
        f.write("first line\n")
    with open(p("README.md"), "w") as f:
        f.write("# Project\n")
    with open(p("hello.txt"), "w") as f:
        f.write("hello from the root\n")
    with open(p("blob.zip"), "wb") as f:
        f.write(BLOB)
    with open(p("logo.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><circle cx="20" cy="20" r="18" fill="#d0457a"/></svg>')
    with open(p(".secret"), "w") as f:
        f.write("hidden")
    with open(p("huge.log"), "wb") as f:
        f.truncate(2 << 30)  # sparse: 2 GiB that take no disk
    check = Checks()
    # The desktop's opener, standing in: it writes where it was asked to go.
    tools = tempfile.mkdtemp(prefix="qm-e2e-bin-")
    revealed = p("revealed")
    with open(os.path.join(tools, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" > %s\n" % shlex.quote(revealed + ".part") + "mv %s %s\n" % (shlex.quote(revealed + ".part"), shlex.quote(revealed)))
    os.chmod(os.path.join(tools, "xdg-open"), 0o755)

    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = Program(home=home, env={"PATH": tools + os.pathsep + os.environ.get("PATH", "")})
    try:
        show_files(s)
        rows = s.poll(ROWS, lambda v: v and "notes.txt" in v, 60)
        # (the order within files follows the page's locale, which the test machine may not have)
        check("the tree lists folders first, then the files, and no dot-names",
              rows[:2] == ["docs", "src"] and sorted(rows[2:]) == ["README.md", "blob.zip", "hello.txt", "huge.log", "logo.svg", "notes.txt"], rows)

        # New File: a rule-breaking name shows its message with Create disabled; a valid one is made.
        menu(s, None, "New File")
        s.poll("return !!document.querySelector('.files-dialog input');", bool, 15)
        check("the New File dialog opens with its name field focused",
              s.eval("return document.activeElement === document.querySelector('.files-dialog input');"))
        typed = """const i = document.querySelector('.files-dialog input'); i.value = %s;
            i.dispatchEvent(new Event('input', {bubbles: true})); return true;"""
        state = """return {error: document.querySelector('.files-dialog-error')?.textContent ?? null,
            create: !document.querySelector('.files-dialog [type=submit]').disabled};"""
        s.eval(typed % json.dumps("a:b.ts"))
        got = s.poll(state, lambda v: v["error"] is not None, 10)
        check("a rule-breaking name shows its message with Create disabled",
              got == {"error": 'Names cannot contain \\ / : * ? " < > |', "create": False}, got)
        s.eval(typed % json.dumps("new.ts"))
        s.poll(state, lambda v: v["create"], 10)
        s.eval("document.querySelector('.files-dialog [type=submit]').click(); return true;")
        rows = s.poll(ROWS, lambda v: v and "new.ts" in v, 15)
        check("Create makes the file on disk and the tree lists it", os.path.isfile(p("new.ts")), rows)

        # Rename to a dot-name: the file is renamed and disappears from the tree.
        menu(s, "notes.txt", "Rename…")
        s.poll("return !!document.querySelector('.tree-input');", bool, 10)
        s.eval("""const i = document.querySelector('.tree-input'); i.value = '.notes.txt';
            i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return true;""")
        rows = s.poll(ROWS, lambda v: v and "notes.txt" not in v, 15)
        check("a rename to a dot-name renames on disk and the entry stays hidden",
              os.path.isfile(p(".notes.txt")) and not os.path.exists(p("notes.txt")) and not any(r.startswith(".") for r in rows), rows)

        # Copy and paste into the same folder, then Duplicate: free copy names.
        menu(s, "README.md", "Copy")
        menu(s, None, "Paste")
        s.poll(ROWS, lambda v: v and "README copy.md" in v, 15)
        menu(s, "README.md", "Duplicate")
        rows = s.poll(ROWS, lambda v: v and "README copy 2.md" in v, 15)
        check("paste and duplicate beside the original take the first free copy names",
              os.path.isfile(p("README copy.md")) and os.path.isfile(p("README copy 2.md")), rows)

        # Drag: docs onto src moves it; src onto its own sub-folder does nothing.
        drag(s, "docs", "src")
        s.poll(ROWS, lambda v: v and "docs" not in v, 15)
        ok = os.path.isdir(p("src", "docs")) and not os.path.exists(p("docs"))
        s.poll(ROWS, lambda v: v and "src/docs" in v, 15)
        drag(s, "src", "src/docs")
        s.eval("return true;")
        check("a dragged folder moves into the target folder, never into its own sub-folder",
              ok and os.path.isdir(p("src", "docs")) and os.path.isdir(p("src")), s.eval(ROWS))

        # A folder that cannot be listed is named in the banner and not drawn open. As a plain user
        # it is a folder without read permission; root reads every folder, so there the folder has
        # become a file since the tree was drawn, which fails the listing the same way.
        locked = p("src", "docs")
        if os.geteuid() != 0:
            os.chmod(locked, 0)
            reason = "Permission denied (os error 13)"
        else:
            os.rmdir(locked)
            open(locked, "w").close()
            reason = "Not a directory: " + locked
        s.eval("%s.click(); return true;" % row("src/docs"))
        banner = s.poll("return document.querySelector('.files-banner span')?.textContent ?? null;", bool, 30)
        shut = s.eval("return %s.getAttribute('aria-expanded');" % row("src/docs"))
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("files-folder-unreadable.png")))
        check("a folder that cannot be listed is named in the error and stays closed",
              banner == "Cannot open the folder src/docs: " + reason and shut == "false", (banner, shut))
        s.eval("document.querySelector('.files-banner button').click(); return true;")
        if os.geteuid() != 0:
            os.chmod(locked, 0o755)
        else:
            os.remove(locked)
            os.makedirs(locked)

        # Delete after confirmation, from a menu opened at the window's bottom edge: it flips above
        # the pointer and stays inside the window.
        s.eval("%s.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: innerWidth - 30, clientY: innerHeight - 3})); return true;"
               % row("README copy 2.md"))
        box = s.poll("""const m = document.querySelector('.menu-floating'); if (!m) return null; const r = m.getBoundingClientRect();
            return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: innerWidth, height: innerHeight};""", bool, 10)
        check("a context menu opened at the bottom right corner stays inside the window",
              box["top"] >= 0 and box["left"] >= 0 and box["bottom"] <= box["height"] and box["right"] <= box["width"], box)
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("menu-bottom-edge.png")))
        s.eval("[...document.querySelectorAll('.menu [role=menuitem]')].find(b => b.firstChild.textContent === 'Delete').click(); return true;")
        s.poll("return document.querySelector('[role=alertdialog] p')?.textContent ?? null;",
               lambda v: v == 'Delete "README copy 2.md"? This cannot be undone.', 10)
        s.eval("[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent === 'Delete').click(); return true;")
        rows = s.poll(ROWS, lambda v: v and "README copy 2.md" not in v, 15)
        check("Delete removes the file after confirmation", not os.path.exists(p("README copy 2.md")), rows)

        # A binary placeholder: read-only, Save disabled, Ctrl+S leaves the bytes alone.
        s.eval("%s.click(); return true;" % row("blob.zip"))
        s.poll(EDITOR_TEXT, lambda v: v == "[Binary file: blob.zip]", 60)
        save_off = s.eval("return document.querySelector('.file-save').disabled;")
        s.eval("document.querySelector('.cm-content').focus(); document.execCommand('insertText', false, 'x'); return true;")
        ctrl_s(s)
        text = s.eval(EDITOR_TEXT)
        with open(p("blob.zip"), "rb") as f:
            same = f.read() == BLOB
        check("a binary placeholder is read-only, Save is off and Ctrl+S leaves the file's bytes unchanged",
              save_off and same and text == "[Binary file: blob.zip]", {"save_off": save_off, "text": text})

        # A file larger than the editor handles: refused before it is read, the sentence in the banner.
        s.eval("%s.click(); return true;" % row("huge.log"))
        banner = s.poll("return document.querySelector('.files-banner span')?.textContent ?? null;", bool, 30)
        check("a 2 GiB file is refused with its sentence in the tree's banner",
              banner == "Too large to open in the editor (more than 32 MiB): " + p("huge.log"), banner)
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("files-too-large.png")))
        s.eval("document.querySelector('.files-banner button').click(); return true;")

        # A picture only through <img>.
        s.eval("%s.click(); return true;" % row("logo.svg"))
        img = s.poll("""const i = document.querySelector('.file-image'); return i ? {src: i.src.slice(0, 26),
            other: document.querySelectorAll('.file-image-pane object, .file-image-pane iframe, .file-image-pane svg').length} : null;""", bool, 30)
        check("an SVG picture is shown through <img> from a data address", img == {"src": "data:image/svg+xml;base64,", "other": 0}, img)

        # Editing and Ctrl+S writes the file; the strip reads "Saved".
        s.eval("const r = %s; if (r.getAttribute('aria-expanded') !== 'true') r.click(); return true;" % row("src"))
        s.poll(ROWS, lambda v: v and "src/main.rs" in v, 15)
        s.eval("%s.click(); return true;" % row("src/main.rs"))
        s.poll(EDITOR_TEXT, lambda v: v and "println" in v, 60)
        s.eval("""const c = document.querySelector('.cm-content'); c.focus();
            document.execCommand('insertText', false, '// edited\\n'); return true;""")
        s.poll(STRIP, lambda v: v and "Unsaved changes" in v, 15)
        ctrl_s(s)
        strip = s.poll(STRIP, lambda v: v and v.startswith("Saved"), 15)
        with open(p("src", "main.rs")) as f:
            disk = f.read()
        check('editing and Ctrl+S writes the file and the strip reads "Saved"', disk.startswith("// edited\n") and "println" in disk, (strip, disk))
        highlighted = s.poll("return document.querySelectorAll('.cm-content span[class]').length;", lambda v: v and v > 0, 30)
        check("the Rust file is highlighted", highlighted > 0)

        # The Material style, taken over from another window's change: its pictures come from the page.
        s.eval("""localStorage.setItem('file-icon-theme', 'material');
            window.dispatchEvent(new StorageEvent('storage', {key: 'file-icon-theme'})); return true;""")
        icons = s.poll("""const imgs = [...document.querySelectorAll('.tree-row img.file-icon')];
            return imgs.length && imgs.every(i => i.complete) ? imgs.map(i => [i.getAttribute('src'), i.naturalWidth > 0]) : null;""", bool, 30)
        check("the Material style shows its pictures from /file-icons/material/",
              ["/file-icons/material/rust.svg", True] in icons and all(ok for _, ok in icons), icons)

        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(args.screenshot))
        print("screenshot:", args.screenshot, flush=True)

        # Find in Folder… limits the search to that folder.
        menu(s, "src", "Find in Folder…")
        s.poll("return document.activeElement?.placeholder;", lambda v: v == "Search in files…", 30)
        s.eval("""const f = document.querySelector('.search-query input'); f.value = 'hello';
            f.dispatchEvent(new InputEvent('input', {bubbles: true})); return true;""")
        done = """return document.querySelector('.search-results')?.getAttribute('aria-busy') === 'false'
            ? document.querySelector('.search-summary')?.textContent ?? null : null;"""
        summary = s.poll(done, lambda v: v and not v.endswith("…") and v[0].isdigit(), 60)
        names = s.eval("return [...document.querySelectorAll('.search-file .search-file-name')].map(e => e.textContent);")
        check("Find in Folder… finds only the matches inside the folder", summary == "1 result in 1 file" and names == ["main.rs"], (summary, names))
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("files-search.png")))
        s.eval("document.querySelector('.search-query input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;")
        s.poll(ROWS, lambda v: v and "src/main.rs" in v, 15)

        # Rename with the file's tab open and unsaved: the tab follows, Ctrl+S writes the new name.
        s.eval("%s.click(); return true;" % row("src/main.rs"))
        s.poll(EDITOR_TEXT, lambda v: v and "println" in v, 30)
        s.eval("""const c = document.querySelector('.cm-content'); c.focus();
            document.execCommand('insertText', false, '// after rename\\n'); return true;""")
        s.poll(STRIP, lambda v: v and "Unsaved changes" in v, 15)
        menu(s, "src/main.rs", "Rename…")
        s.poll("return !!document.querySelector('.tree-input');", bool, 10)
        s.eval("""const i = document.querySelector('.tree-input'); i.value = 'app.rs';
            i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return true;""")
        title = s.poll("return document.querySelector('[role=tab][aria-selected=true] .tab-title')?.textContent;", lambda v: v == "app.rs", 15)
        kept = s.eval(STRIP)
        s.eval("document.querySelector('.cm-content').focus(); return true;")
        ctrl_s(s)
        s.poll(STRIP, lambda v: v and v.startswith("Saved"), 15)
        with open(p("src", "app.rs")) as f:
            disk = f.read()
        check("a renamed file's open tab takes the new name, keeps its unsaved text, and Ctrl+S writes the new file only",
              title == "app.rs" and "Unsaved changes" in kept and disk.startswith("// after rename\n// edited\n")
              and not os.path.exists(p("src", "main.rs")), (title, kept, disk))
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("files-rename.png")))

        dock_keys(s, check, revealed)

        # Close folder: the scratch tree; a file added there opens without a path on disk.
        s.eval("document.querySelector('[aria-label=\"Close folder\"]').click(); return true;")
        s.poll("return document.querySelector('.files-state p')?.textContent ?? null;", lambda v: v == "No folder open", 15)
        s.eval("document.querySelector('[aria-label=\"New file\"]').click(); return true;")
        s.poll("return !!document.querySelector('.tree-input');", bool, 10)
        s.eval("""const i = document.querySelector('.tree-input'); i.value = 'scratch.md';
            i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return true;""")
        s.poll(ROWS, lambda v: v == ["scratch.md"], 10)
        s.eval("%s.click(); return true;" % row("scratch.md"))
        # Markdown opens in its preview; "Edit" shows the editor.
        edit = "[...document.querySelectorAll('.markdown-edit')].find(b => b.offsetParent)"
        s.poll("return !!%s;" % edit, bool, 30)
        s.eval("%s.click(); return true;" % edit)
        strip = s.poll(STRIP, lambda v: v and v.startswith("No file path"), 30)
        stored = s.eval("return [localStorage.getItem('workspace-files'), localStorage.getItem('file-contents')];")
        check("without a folder, a scratch file is stored in the page and opens with no path on disk",
              '"scratch.md"' in stored[0] and json.loads(stored[1]) == {"scratch.md": ""}, (strip, stored))
    finally:
        s.stop()
        s.close()
        wm.terminate()
        shutil.rmtree(tools, ignore_errors=True)
    folder_under_home_opens_as_project(check)
    saves_see_the_disk(check)
    an_interrupted_save_is_found_at_next_start(check)
    a_stopped_save_sees_what_became_of_the_file(check)
    a_save_stopped_at_once_comes_back_with_its_text(check)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
