#!/usr/bin/env python3
"""End-to-end checks of the program's end, in the real program under Xvfb: SIGTERM (what a logout
sends) saves text typed just before it and the terminals' output, and the program exits 0 within
seconds; the restored terminal's history survives a later kill -9; closing the main window while a
terminal is detached to its own window ends the program within seconds, and the next start shows the
main window with that terminal's tab and history. Screenshot: the workspace restored after SIGTERM.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_session_end.py"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, activate, artifact, forward, project_home, show_tab, started, xdo  # noqa: E402

TEXTS = "return Object.values(window.__quillmarkTerminalTexts ? window.__quillmarkTerminalTexts() : {}).join('\\n');"
TABS = """return [...document.querySelectorAll('[role=tab]')].map(t => ({id: t.dataset.tabId,
  title: t.querySelector('.tab-title').textContent, detached: !!t.querySelector('.tab-dot-detached')}));"""
EDITOR_TEXT = "return document.querySelector('.pane-shown .cm-content')?.textContent ?? null;"
# An end within the pages' bound (4 s) and the harness's slack on a busy machine.
END_WITHIN_S = 12


def type_in_terminal(s, text):
    activate()
    s.poll("return !!document.querySelector('.pane-shown .xterm-helper-textarea');", bool, 60)
    s.eval("document.querySelector('.pane-shown .xterm-helper-textarea').focus(); return true;")
    xdo("type", "--delay", "20", text)
    xdo("key", "Return")


def ended_within(s, seconds):
    """Seconds until the program ended, or None when it still runs after `seconds`."""
    begin = time.monotonic()
    try:
        s.wait_exit(seconds)
    except subprocess.TimeoutExpired:
        return None
    return time.monotonic() - begin


def main():
    home, work = project_home({"notes.txt": "first line\n"})
    notes = os.path.join(work, "notes.txt")
    shot = artifact("session-end-restored.png")
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = None
    try:
        s = started(home, [work])
        s.poll(TABS, lambda v: v and len(v) == 1, 60)
        s.poll(TEXTS, lambda v: v and v.strip(), 60)
        type_in_terminal(s, "echo marker-$((6*7))-before-sigterm")
        s.poll(TEXTS, lambda v: v and "marker-42-before-sigterm" in v, 30)
        forward(home, notes)
        s.poll(EDITOR_TEXT, lambda v: v and "first line" in v, 60)
        activate()
        s.eval("document.querySelector('.pane-shown .cm-content').focus(); return true;")
        xdo("key", "--clearmodifiers", "ctrl+End")
        xdo("type", "--delay", "20", " typed just before")
        s.poll(EDITOR_TEXT, lambda v: v and "typed just before" in v, 10)
        s.proc.send_signal(signal.SIGTERM)  # at once: the store would write it 400 ms later
        took = ended_within(s, END_WITHIN_S)
        check("SIGTERM ends the program with status 0 within seconds", took is not None and s.proc.returncode == 0,
              (took, s.proc.returncode, "".join(s.stderr[-10:])))
        s.close()

        s = started(home)
        show_tab(s, "notes.txt")
        text = s.poll(EDITOR_TEXT, lambda v: v and "first line" in v, 60)
        check("text typed just before SIGTERM is back after a restart", "typed just before" in text, text)
        show_tab(s, "work")
        history = s.poll(TEXTS, lambda v: v and "marker-42-before-sigterm" in v, 60)
        check("the terminal's output before SIGTERM is back after a restart", "marker-42-before-sigterm" in history)
        s.screenshot(shot)
        print("screenshot:", shot, flush=True)
        os.kill(s.proc.pid, signal.SIGKILL)
        s.wait_exit(30)
        s.close()

        s = started(home)
        show_tab(s, "work")
        history = s.poll(TEXTS, lambda v: v and "marker-42" in v, 60)
        check("a restored terminal's history survives a later kill -9", "marker-42-before-sigterm" in history, history[-300:])

        # A terminal detached into its own window, then the main window closed.
        tab = s.poll(TABS, lambda v: v and any(t["title"] == "work" for t in v), 30)
        tab_id = next(t["id"] for t in tab if t["title"] == "work")
        s.eval("""const el = document.querySelector('[role=tab][data-tab-id="%s"]'); const r = el.getBoundingClientRect();
            const at = (type, x, y, target) => target.dispatchEvent(new PointerEvent(type, {bubbles: true, cancelable: true,
              clientX: x, clientY: y, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, isPrimary: true}));
            at('pointerdown', r.left + r.width / 2, r.top + r.height / 2, el);
            at('pointermove', 300, 120, document); at('pointermove', -40, 200, document); at('pointerup', -40, 200, document);
            return true;""" % tab_id)
        label = "detached-" + tab_id
        s.wait_loaded(window=label, timeout=60)
        s.poll(TABS, lambda v: v and any(t["detached"] for t in v), 45)
        for _ in range(180):
            try:
                if s.eval("return !!document.querySelector('.pane-shown .xterm-helper-textarea');", window=label):
                    break
            except RuntimeError:
                pass
            time.sleep(0.25)
        s.eval("document.querySelector('.pane-shown .xterm-helper-textarea').focus(); return true;", window=label)
        activate("^Terminal — ")
        xdo("type", "--delay", "20", "echo detached-$((6*7))-marker")
        xdo("key", "Return")
        for _ in range(120):
            if "detached-42-marker" in s.eval(TEXTS, window=label):
                break
            time.sleep(0.25)
        activate()
        xdo("key", "--clearmodifiers", "alt+F4")
        took = ended_within(s, END_WITHIN_S)
        check("closing the main window with a detached terminal ends the program within seconds, status 0",
              took is not None and s.proc.returncode == 0, (took, s.proc.returncode, "".join(s.stderr[-10:])))
        s.close()

        s = started(home)
        tabs = s.poll(TABS, lambda v: v and any(t["title"] == "work" for t in v), 60)
        check("the next start shows the main window with the detached terminal's tab inline",
              any(t["title"] == "work" and not t["detached"] for t in tabs), tabs)
        show_tab(s, "work")
        history = s.poll(TEXTS, lambda v: v and "detached-42-marker" in v, 60)
        check("…with the output it showed in its own window", "detached-42-marker" in history, history[-300:])
    finally:
        if s and s.proc.poll() is None:
            s.close()
        wm.terminate()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
