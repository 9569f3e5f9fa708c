#!/usr/bin/env python3
"""End-to-end checks of the page's workspace and terminal pane in the real program under Xvfb:
a "Home" project; "+" opens a shell that runs `echo hi`; after a reload each line of `seq 1 30`
shows exactly once; after a restart the same terminals come back; 90 s idle bring no "[HANG]"
line. Writes a screenshot of the window with a terminal showing output.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_terminal.py [--idle SECONDS] [--screenshot PATH]"""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact  # noqa: E402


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
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
