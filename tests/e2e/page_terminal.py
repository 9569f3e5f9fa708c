#!/usr/bin/env python3
"""End-to-end checks of the page's workspace and terminal pane in the real program under Xvfb:
a "Home" project; "+" opens a shell that runs `echo hi`; after a reload each line of `seq 1 30`
shows exactly once; after a restart the same terminals come back; 90 s idle bring no "[HANG]"
line. Writes a screenshot of the window with a terminal showing output.

With real keys, clicks and the X clipboard (xdotool, xclip) in that terminal after one more start
that makes it ten minutes old (so that closing it asks first): text copied in the terminal, in the
editor or by another program goes in once with Ctrl+Shift+V, Shift+Insert and the pane menu's
"Paste", and one Enter runs it once; a program that asked for bracketed paste gets it once between
the brackets; after the menu's "Clear", "Paste" and "Close pane" then Cancel the terminal has the
keys again (terminal-paste-once.png, terminal-pane-menu.png, terminal-close-cancel.png). Escape
that closes the terminal's menu goes nowhere else: the command typed next runs whole and `od -c`
reads no ESC (terminal-menu-escape.png).

A terminal whose program let go of it (`exec nohup sleep`) says that a process it started still
runs, and a click ends it (terminal-still-running.png); one running sleep keeps Quillmark in the
background, and the window names it (terminal-background-notice.png); a menu Paste that fails says
so over the pane (terminal-paste-failed.png). Closing a terminal from its tab removes its history
from the database.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_terminal.py [--idle SECONDS] [--screenshot PATH]"""

import argparse
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact, press, type_text, wait_until, window_id, xdo  # noqa: E402


TEXTS = "return window.__quillmarkTerminalTexts ? window.__quillmarkTerminalTexts() : null;"
TABS = "return [...document.querySelectorAll('[role=tab] .tab-title')].map(e => e.textContent);"


def type_line(s, text):
    # Text arrives as the emulator's input event, Enter as a key press, as from a keyboard.
    s.eval(
        """
        const area = document.querySelector('.pane-active .xterm-helper-textarea');
        if (!area) throw new Error('no terminal input');
        area.focus();
        area.dispatchEvent(new InputEvent('input', {data: TEXT, inputType: 'insertText', bubbles: true}));
        area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true}));
        return true;
        """.replace("TEXT", repr(text))
    )


def active_text(s):
    return s.eval(
        """
        const texts = window.__quillmarkTerminalTexts();
        const ids = Object.keys(texts);
        return ids.length ? texts[ids[ids.length - 1]] : '';
        """
    )


def real_click(s, element, button="1", repeat=1, dy=None):
    """A pointer click through the X server on the element `element` finds: its middle, or `dy`
    pixels below its top."""
    x, y = s.eval("""const e = %s; const r = e.getBoundingClientRect();
        return [Math.round(r.x + Math.min(40, r.width / 2)), Math.round(%s)];""" % (element, "r.y + r.height / 2" if dy is None else "r.y + %d" % dy))
    xdo("mousemove", "--window", window_id(), str(x), str(y), "click", "--repeat", str(repeat), "--delay", "60", button)


SCREEN = "document.querySelector('.pane-active .xterm-screen')"
PROMPT = "const t = Object.values(window.__quillmarkTerminalTexts(true)); return t.length ? t[t.length - 1].split('\\n').pop() : null;"


def pane_menu(s, entry, shot=None):
    """The terminal's own menu (a real right-click), then a real click on `entry`."""
    real_click(s, SCREEN, "3")
    find = "[...document.querySelectorAll('[role=menu] [role=menuitem]')].find(b => b.firstChild.textContent === %s)" % json.dumps(entry)
    s.poll("return !!%s;" % find, bool, 15)
    if shot:
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(shot)
    real_click(s, find)
    s.poll("return !document.querySelector('[role=menu]');", bool, 15)


def runs_below(root, argv):
    """Whether a process running `argv` descends from the process `root`."""
    parents, found = {}, []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if f.read().split(b"\0")[:-1] == [a.encode() for a in argv]:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    for pid in found:
        while pid in parents and pid != root:
            pid = parents[pid]
        if pid == root:
            return True
    return False


def read(path):
    if os.path.exists(path):
        with open(path) as f:
            return f.read()
    return None


def clipboard(selection="clipboard"):
    return subprocess.run(["xclip", "-selection", selection, "-o"], capture_output=True, text=True, timeout=30).stdout


def age_terminals(home, minutes):
    """Makes the saved terminal tabs `minutes` older (closing an old terminal asks first)."""
    path = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
    with sqlite3.connect(path, timeout=10) as con:
        key = "quillmark-terminal-workspace-v1"
        saved = json.loads(con.execute("SELECT value FROM terminal_state WHERE key = ?", (key,)).fetchone()[0])
        for tab in saved["state"]["tabs"]:
            tab["openedAt"] -= minutes * 60_000
        con.execute("UPDATE terminal_state SET value = ? WHERE key = ?", (json.dumps(saved), key))


def paste_once(s, home, name, copied):
    """Pastes `copied` (a line that appends "hi" to the file `name`) with each paste key and the
    menu's "Paste", each followed by one Enter; answers the ways whose text did not go in once or
    whose Enter did not run it exactly once."""
    wrong = {}
    for n, way in enumerate(["Ctrl+Shift+V", "Shift+Insert", "Paste"], 1):
        if way == "Paste":
            pane_menu(s, "Paste")
        else:
            press(way.replace("Ctrl", "ctrl").replace("Shift", "shift").replace("+V", "+v"))
        line = s.poll(PROMPT, lambda v: v and copied in v, 15)
        press("Return")
        path = os.path.join(home, name)
        text = wait_until(lambda: read(path), lambda v: v == "hi\n" * n, 15)
        if line.count(copied) != 1 or text != "hi\n" * n:
            wrong[way] = {"line": line, "file": text}
            with open(path, "w") as f:
                f.write("hi\n" * n)
    return wrong


def keys_case(s, check, home):
    """Real keys, clicks and clipboard in the restored (and aged) terminal."""
    xdo("windowfocus", "--sync", window_id())
    s.poll("return !!document.querySelector('.pane-active .xterm-helper-textarea');", bool, 30)
    real_click(s, SCREEN)

    # The menu's "Clear" leaves the keys in the terminal: the line typed next runs.
    pane_menu(s, "Clear", artifact("terminal-pane-menu.png"))
    type_text("echo 'echo hi >> from-terminal.txt'\n")
    screen = s.poll("return Object.values(window.__quillmarkTerminalTexts(true)).pop();",
                    lambda v: v and "\necho hi >> from-terminal.txt\n" in v, 15)
    check('after the menu\'s "Clear" a line typed with real keys runs in the terminal', True)

    # Copied in the terminal: a triple click selects the output line, then Ctrl+Shift+C.
    row = screen.split("\n").index("echo hi >> from-terminal.txt")
    cell = s.eval("return parseFloat(document.querySelector('.pane-active .xterm-helper-textarea').style.height);")
    real_click(s, SCREEN, repeat=3, dy=int((row + 0.5) * cell))
    wait_until(lambda: clipboard("primary"), lambda v: v == "echo hi >> from-terminal.txt", 15)  # the selection is made
    press("ctrl+shift+c")
    copied = wait_until(clipboard, lambda v: v, 15)
    wrong = paste_once(s, home, "from-terminal.txt", "echo hi >> from-terminal.txt")
    check("text copied in the terminal (Ctrl+Shift+C) is on the clipboard once and pastes once every way",
          copied == "echo hi >> from-terminal.txt" and not wrong, (copied, wrong))

    # Copied in the editor: Ctrl+A, Ctrl+C on a file, then back to the terminal's tab.
    with open(os.path.join(home, "paste-source.txt"), "w") as f:
        f.write("echo hi >> from-editor.txt")
    terminal_tab = s.eval("return document.querySelector('[role=tab][aria-selected=true]').dataset.tabId;")
    s.eval("window.dispatchEvent(new CustomEvent('app-open-module', {detail: 'files'})); return true;")
    source = "document.querySelector('.tree-row[data-path=\"paste-source.txt\"]')"
    s.poll("return !!%s;" % source, bool, 30)
    real_click(s, source)
    s.poll("return document.querySelector('.pane-active .cm-content')?.textContent ?? null;", lambda v: v == "echo hi >> from-editor.txt", 30)
    real_click(s, "document.querySelector('.pane-active .cm-content')")
    s.poll("return document.activeElement === document.querySelector('.pane-active .cm-content');", bool, 15)
    press("ctrl+a", "ctrl+c")
    copied = wait_until(clipboard, lambda v: v == "echo hi >> from-editor.txt", 15)
    real_click(s, "document.querySelector('[role=tab][data-tab-id=\"%s\"]')" % terminal_tab)
    s.poll("return !!document.querySelector('.pane-active .xterm-screen');", bool, 15)
    wrong = paste_once(s, home, "from-editor.txt", "echo hi >> from-editor.txt")
    check("text copied in the editor (Ctrl+C) pastes once with both keys and the menu, and one Enter runs it once",
          copied == "echo hi >> from-editor.txt" and not wrong, (copied, wrong))

    # Put on the clipboard by another program.
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input="echo hi >> from-other.txt", text=True, check=True, timeout=30)
    wrong = paste_once(s, home, "from-other.txt", "echo hi >> from-other.txt")
    check("another program's text pastes once with both keys and the menu's \"Paste\"", not wrong, wrong)

    # A program that asked for bracketed paste gets the text once between the brackets.
    type_text("printf '\\e[?2004h'; cat -A\n")
    wait_until(lambda: runs_below(s.proc.pid, ["cat", "-A"]), bool, 15)
    press("ctrl+shift+v")
    press("Return")
    bracketed = "^[[200~echo hi >> from-other.txt^[[201~$"
    screen = s.poll("return Object.values(window.__quillmarkTerminalTexts(true)).pop();", lambda v: v and bracketed in v, 15)
    press("ctrl+c")
    check("a bracketed paste reaches the program once, between the brackets",
          screen.count(bracketed) == 1 and "^[[201~^[[200~" not in screen, screen[-400:])
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    s.screenshot(artifact("terminal-paste-once.png"))

    # "Close pane" on an old terminal asks first; after Cancel, Ctrl+C reaches the running program.
    type_text("sleep 500\n")
    wait_until(lambda: runs_below(s.proc.pid, ["sleep", "500"]), bool, 15)
    pane_menu(s, "Close pane")
    cancel = "[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent === 'Cancel')"
    s.poll("return !!%s;" % cancel, bool, 15)
    real_click(s, cancel)
    s.poll("return !document.querySelector('[role=alertdialog]');", bool, 15)
    press("ctrl+c")
    type_text("echo back > back.txt\n")
    back = wait_until(lambda: read(os.path.join(home, "back.txt")), bool, 15)
    check('after "Close pane" then Cancel, Ctrl+C stops sleep and the next line runs',
          back == "back\n" and not runs_below(s.proc.pid, ["sleep", "500"]), s.eval(PROMPT))
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    s.screenshot(artifact("terminal-close-cancel.png"))


def escape_closes_menu(s, check, home):
    """Escape closes the terminal's menu and reaches nothing else: a line typed next runs whole,
    and a program reading the terminal receives the typed bytes without an ESC before them."""
    xdo("windowfocus", "--sync", window_id())
    s.poll("return !!document.querySelector('.pane-active .xterm-helper-textarea');", bool, 30)
    real_click(s, SCREEN)
    menu = "return !!document.querySelector('[role=menu]');"

    def menu_then_escape(shot=None):
        real_click(s, SCREEN, "3")
        s.poll(menu, bool, 15)
        if shot:
            s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
            s.screenshot(shot)
        press("Escape")
        s.poll("return !document.querySelector('[role=menu]');", bool, 15)

    menu_then_escape(artifact("terminal-menu-escape.png"))
    type_text("echo m4 >> out.log\n")
    ran = wait_until(lambda: read(os.path.join(home, "out.log")), bool, 15)
    check("after Escape closes the terminal's menu, a typed command runs whole", ran == "m4\n", (ran, s.eval(PROMPT)))

    # What the program reads: od shows every byte the terminal sent after the menu's Escape.
    type_text("od -c > received.txt\n")
    wait_until(lambda: runs_below(s.proc.pid, ["od", "-c"]), bool, 15)
    menu_then_escape()
    type_text("m4\n")
    press("ctrl+d")
    received = wait_until(lambda: read(os.path.join(home, "received.txt")), lambda v: v and v.strip().endswith("0000003"), 15)
    check("…and the program reads the typed bytes with no ESC (od -c)", received is not None and "033" not in received
          and received.split("\n")[0].split()[1:] == ["m", "4", "\\n"], received)


NOTICE = "return document.querySelector('.background-notice span')?.textContent ?? null;"
PANE_NOTICE = "return document.querySelector('.pane-active .terminal-notice span')?.textContent ?? null;"


def new_terminal(s, count):
    """A real click on "+" and on the shell marked default; waits for the new tab's prompt."""
    real_click(s, "document.querySelector('.tab-add')")
    marked = "[...document.querySelectorAll('[role=menu] [role=menuitem]')].find(b => b.querySelector('.menu-note')?.textContent === 'default')"
    s.poll("return !!%s;" % marked, bool, 15)
    real_click(s, marked)
    s.poll("return document.querySelectorAll('[role=tab]').length;", lambda v: v == count, 30)
    s.poll(PROMPT, lambda v: v and v.strip(), 30)


def background_case(check):
    """A terminal whose program let go of it (`exec nohup sleep`) says its process exited and keeps
    nothing running; a terminal running sleep does, and the window says which one when it comes
    back from background mode. With only the exited pane left, × closes the program. A menu Paste
    that fails says so over the pane (the failure is made by answering the paste command with an
    error in the page, as no real clipboard here fails)."""
    home = tempfile.mkdtemp(prefix="qm-e2e-bg-")
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = start(home)
    stray = None
    try:
        s.poll("return !document.querySelector('.splash') && !!document.querySelector('.tab-add');", bool, 60)
        xdo("windowactivate", "--sync", window_id())
        new_terminal(s, 1)
        real_click(s, SCREEN)
        type_text("exec nohup sleep 4242\n")
        shown = s.poll("return Object.values(window.__quillmarkTerminalTexts(true)).pop();",
                       lambda v: v and "Click to end it and restart" in v, 30)
        stray = wait_until(lambda: sleeping("4242"), bool, 15)
        check("after exec nohup sleep the pane says a process it started still runs while sleep lives on",
              bool(stray) and "but a process it started is still running" in shown and "Process exited" not in shown,
              (stray, shown[-200:]))
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(artifact("terminal-still-running.png"))
        # The click it announced ends that process and starts the terminal again.
        real_click(s, SCREEN)
        left = wait_until(lambda: sleeping("4242"), lambda v: not v, 30)
        check("a click on that pane ends the process it named", not left, left)
        s.poll(PROMPT, lambda v: v and v.strip(), 30)

        # A menu Paste that fails says so over the pane.
        new_terminal(s, 2)
        real_click(s, SCREEN)
        s.eval("""const real = window.fetch;
            window.__realFetch = real;
            window.fetch = (u, o) => String(u).endsWith('/window_paste')
              ? Promise.resolve(new Response('The clipboard could not be read.', {status: 400})) : real(u, o);
            return true;""")
        pane_menu(s, "Paste")
        notice = s.poll(PANE_NOTICE, bool, 15)
        s.eval("window.fetch = window.__realFetch; return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(artifact("terminal-paste-failed.png"))
        check("a menu Paste that fails says so over the terminal", notice == "Paste failed: The clipboard could not be read.", notice)
        real_click(s, "document.querySelector('.pane-active .terminal-notice button')")
        s.poll(PANE_NOTICE, lambda v: v is None, 15)

        # Background mode names the terminal that still runs a program, not the exited one.
        title = s.eval("return document.querySelector('[role=tab][aria-selected=true] .tab-title').textContent;")
        real_click(s, SCREEN)
        type_text("sleep 4343\n")
        wait_until(lambda: runs_below(s.proc.pid, ["sleep", "4343"]), bool, 15)
        real_click(s, "document.querySelector('.title-close')")
        notice = s.poll(NOTICE, bool, 30)
        xdo("windowactivate", "--sync", window_id())
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(artifact("terminal-background-notice.png"))
        check("closing with sleep running keeps Quillmark and names that terminal only",
              s.proc.poll() is None and notice == 'Quillmark kept running when you closed its window: the terminal "%s" is still running a program. '
              'Close it, or turn off "Keep running after closing" in Settings, to quit with the window.' % title, notice)

        # With sleep stopped, the idle shells alone do not keep the program: × closes it.
        real_click(s, SCREEN)
        press("ctrl+c")
        wait_until(lambda: runs_below(s.proc.pid, ["sleep", "4343"]), lambda v: not v, 15)
        real_click(s, "document.querySelector('.title-close')")
        ended = wait_until(lambda: s.proc.poll(), lambda v: v is not None, 30)
        check("with only idle shells left, × closes the program", ended == 0, ended)
    finally:
        s.stop()
        wm.terminate()
        for pid in sleeping("4242"):
            try:
                os.kill(int(pid), 9)
            except OSError:
                pass


def sleeping(seconds):
    return [p for p in os.listdir("/proc") if p.isdigit() and read_cmdline(p) == ["sleep", seconds]]


def history_rows(home):
    """The terminal histories in the database: {key: value}."""
    path = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
    with sqlite3.connect(path, timeout=10) as con:
        return dict(con.execute("SELECT key, value FROM terminal_state WHERE key LIKE 'fernwick-scrollback:%'").fetchall())


def closed_history_case(check):
    """Closing a terminal from its tab takes its history out of the database, and the pane's last
    save as it goes does not bring it back."""
    home = tempfile.mkdtemp(prefix="qm-e2e-close-")
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = start(home)
    try:
        s.poll("return !document.querySelector('.splash') && !!document.querySelector('.tab-add');", bool, 60)
        xdo("windowactivate", "--sync", window_id())
        new_terminal(s, 1)
        new_terminal(s, 2)

        def saved(word):
            s.eval("window.dispatchEvent(new Event('terminal-save-scrollback')); return true;")
            return [k for k, v in history_rows(home).items() if v and word in v]

        type_line(s, "echo closing-$((6*7))")
        s.poll(PROMPT, lambda v: v is not None and "closing" not in v, 15)
        rows = wait_until(lambda: saved("closing-42"), bool, 30)
        check("the terminal's history is in the database before the close", len(rows) == 1, rows)
        real_click(s, "document.querySelector('[role=tab][aria-selected=true] button[aria-label=\"Close tab\"]')")
        s.poll("return document.querySelectorAll('[role=tab]').length;", lambda v: v == 1, 30)
        gone = wait_until(lambda: rows[0] in history_rows(home), lambda v: not v, 30)
        # A later save of the other terminal flushes after anything the closed pane queued.
        type_line(s, "echo staying-$((6*7))")
        other = wait_until(lambda: saved("staying-42"), bool, 30)
        check("closing a terminal from its tab removes its history for good",
              not gone and other and rows[0] not in history_rows(home), (rows, list(history_rows(home))))
    finally:
        s.stop()
        wm.terminate()


def read_cmdline(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
    except OSError:
        return None


def start(home):
    s = Program(home=home)
    s.wait_loaded(timeout=60)
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--idle", type=int, default=90)
    ap.add_argument("--screenshot", default=artifact("terminal-window.png"))
    args = ap.parse_args()
    os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    check = Checks()

    s = start(home)
    try:
        project = s.poll("const o = document.querySelector('.dock-project span, .project-card-active .project-name'); return o ? o.textContent : null;", lambda v: v)
        check('a "Home" project', project == "Home", project)

        s.eval("document.querySelector('.tab-add').click(); return true;")
        s.poll("return !!document.querySelector('.menu button');", bool)
        s.eval("document.querySelector('.menu button').click(); return true;")
        s.poll(TEXTS, lambda v: v and any(t.strip() for t in v.values()), 30)
        time.sleep(1)
        type_line(s, "echo hi")
        text = s.poll(
            "const t = window.__quillmarkTerminalTexts(); return Object.values(t).join('\\n');",
            lambda v: v and any(line.strip() == "hi" for line in v.split("\n")),
            15,
        )
        check('"+" opens a shell that answers echo hi', True)
        type_line(s, "seq 1 30")
        s.poll("return Object.values(window.__quillmarkTerminalTexts()).join('\\n');", lambda v: v and "\n30" in v, 15)
        time.sleep(0.5)
        s.screenshot(args.screenshot)
        print("screenshot:", args.screenshot, flush=True)

        tabs_before = s.eval(TABS)
        reloaded_after = time.monotonic()
        s.eval("setTimeout(() => location.reload(), 0); return true;")
        s.wait_loaded(timeout=60, since=reloaded_after)
        text = s.poll(
            "const t = window.__quillmarkTerminalTexts && window.__quillmarkTerminalTexts(); return t ? Object.values(t).join('\\n') : null;",
            lambda v: v and "\n30" in v,
            30,
        )
        lines = [line.strip() for line in text.split("\n")]
        counts = {n: lines.count(str(n)) for n in range(1, 31)}
        check("after a reload each line of seq 1 30 shows exactly once", all(c == 1 for c in counts.values()), counts)
        check("the tabs survive a reload", s.eval(TABS) == tabs_before, s.eval(TABS))

        if args.idle:
            mark = len(s.stderr)
            time.sleep(args.idle)
            hangs = [line for line in s.stderr[mark:] if "[HANG]" in line]
            check(f"{args.idle} s idle without a [HANG] line", not hangs, hangs[:3])
    finally:
        s.stop()

    s = start(home)
    try:
        tabs = s.poll(TABS, lambda v: v, 30)
        check("the same terminals come back after a restart", tabs == tabs_before, f"{tabs} != {tabs_before}")
        s.poll(TEXTS, lambda v: v and len(v) == len(tabs_before), 30)
        type_line(s, "echo again")
        s.poll("return Object.values(window.__quillmarkTerminalTexts()).join('\\n');", lambda v: v and "\nagain" in v, 15)
        check("a restored terminal works", True)
        s.request({"emit": "window-close-requested", "payload": None})
        deadline = time.monotonic() + 15
        while s.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        check("closing the main window ends the program with status 0", s.proc.poll() == 0, s.proc.poll())
    finally:
        s.stop()
    print("stderr tail:\n" + "".join(s.stderr[-15:]))

    try:
        closed_history_case(check)
    except (TimeoutError, RuntimeError) as error:
        check("a closed terminal's history", False, str(error))
    try:
        background_case(check)
    except (TimeoutError, RuntimeError) as error:
        check("background mode and a failed Paste", False, str(error))

    # Once more with the terminal opened ten minutes ago, so that closing it asks first.
    age_terminals(home, 10)
    s = start(home)
    try:
        keys_case(s, check, home)
    except (TimeoutError, RuntimeError) as error:
        check("real keys, clicks and the clipboard in a terminal", False, str(error))
    try:
        escape_closes_menu(s, check, home)
    except (TimeoutError, RuntimeError) as error:
        check("Escape on the terminal's menu", False, str(error))
    finally:
        s.stop()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
