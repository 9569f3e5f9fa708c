#!/usr/bin/env python3
"""End-to-end checks of how terminal tabs start and behave, in the real program under Xvfb:
"+" › Bash and Ctrl+Shift+T start `/bin/bash -l`; after a click on a tab, typed text reaches its
shell; a program that exits at once turns its tab red with the early-exit text; a program that
cannot start stays in error (no restart loop); the web view's cache is under $XDG_CACHE_HOME; the
crash screen shows above the splash; the "+" tooltip is off while its menu is open; with twelve
tabs the strip scrolls (the wheel too) with the newest tab in view and every tab clickable. With
real clicks and keys (XTest through xdotool): a Markdown tab with an unsaved edit asks before its
close button or a middle click closes it, Escape keeps it with its edit and dot; closing the window
does not ask, since the edit comes back after the restart, where Discard closes the tab; removing
a project names its unsaved file.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_tabs.py [--screenshot PATH]"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import doc_fixtures as fx  # noqa: E402
from doc_fixtures import row, shot  # noqa: E402
from harness import Checks, Program, artifact, press, real_click, type_text, wait_until  # noqa: E402

SETTINGS = {"shells": {"add": [{"name": "True", "path": "/bin/true"}, {"name": "Missing", "path": "/nonexistent/program"}]}}

TABS = """return [...document.querySelectorAll('[role=tab]')].map(t => ({
  title: t.querySelector('.tab-title').textContent, active: t.getAttribute('aria-selected') === 'true',
  error: !!t.querySelector('.tab-dot-error'), restart: !!t.querySelector('[aria-label="Restart terminal"]')}));"""
# Every terminal's text (the renderer may draw on a canvas, so the emulators' buffers are read).
ALL_TEXT = "return Object.values(window.__quillmarkTerminalTexts()).join('\\n');"


STRIP = """const st = document.querySelector('.tabs'), sr = st.getBoundingClientRect();
  const hit = (t) => { const r = t.getBoundingClientRect();
    const x = Math.min(Math.max(r.left + r.width / 2, sr.left + 2), sr.right - 2);
    const el = document.elementFromPoint(x, r.bottom - 2); return !!el && t.contains(el); };
  const active = st.querySelector('[role=tab][aria-selected=true]'), ar = active.getBoundingClientRect();
  const arrange = [...document.querySelectorAll('.split-action')].find(b => b.textContent.trim() === 'Arrange split');
  const range = document.createRange(); range.selectNodeContents(arrange);
  return {scroll: st.scrollLeft, max: st.scrollWidth - st.clientWidth, bar: st.offsetHeight - st.clientHeight,
    activeIn: ar.left >= sr.left - 1 && ar.right <= sr.right + 1, activeHit: hit(active),
    firstHit: hit(st.querySelector('[role=tab]')), arrangeLines: range.getClientRects().length};"""


def menu_entry(s, name):
    s.poll("return !!document.querySelector('.tab-add');", bool, 30)
    s.eval("document.querySelector('.tab-add').click(); return true;")
    find = "[...document.querySelectorAll('.menu button')].find(b => b.firstChild.textContent === %s)" % json.dumps(name)
    s.poll("return !!%s;" % find, bool, 15)
    s.eval("%s.click(); return true;" % find)


def type_into_focus(s, text):
    """Types into whatever has the keyboard focus, as a keyboard would; answers what had it."""
    return s.eval("""
        const el = document.activeElement;
        const where = el ? (el.className || el.tagName) : null;
        if (el && el.classList.contains('xterm-helper-textarea')) {
          el.dispatchEvent(new InputEvent('input', {data: TEXT, inputType: 'insertText', bubbles: true}));
          el.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true}));
        }
        return where;""".replace("TEXT", json.dumps(text)))


def shell_pid(s, tag):
    """The process id of the shell that has the focus, read from its own output."""
    type_into_focus(s, f"echo {tag}=$$")
    text = s.poll(ALL_TEXT, lambda v: v and f"{tag}=" in v.replace(f"echo {tag}=$$", ""), 15)
    for line in text.split("\n"):
        if line.startswith(f"{tag}="):
            return int(line.split("=", 1)[1].strip())
    raise RuntimeError(text)


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [part.decode() for part in f.read().split(b"\0") if part]


CONFIRM = "return document.querySelector('[role=alertdialog], .modal')?.innerText ?? null;"
VISIBLE = "[...document.querySelectorAll(%s)].find(e => e.offsetParent)"
EDITOR = VISIBLE % json.dumps(".cm-content")


def tab_of(name):
    return "[...document.querySelectorAll('[role=tab]')].find(t => t.querySelector('.tab-title')?.textContent === %s)" % json.dumps(name)


def close_button(name):
    return tab_of(name) + ".querySelector('.tab-button[aria-label^=\"Close\"]')"


def tab_state(s, name):
    return s.eval("const b = %s; return b ? {close: b.getAttribute('aria-label'), mark: b.textContent} : null;" % close_button(name))


UNSAVED = {"close": "Close unsaved tab", "mark": "●"}


def edit_markdown(s, name, line):
    """Opens the Markdown file from the Files module, presses "Edit" and types a line at its end."""
    real_click(s, row(name))
    s.poll("return !!(%s);" % (VISIBLE % json.dumps(".markdown-edit")), bool, 30)
    real_click(s, VISIBLE % json.dumps(".markdown-edit"))
    s.poll("return !!(%s);" % EDITOR, bool, 30)
    real_click(s, EDITOR)
    press("ctrl+End")
    type_text(line)
    s.poll("return [(%s)?.innerText ?? '', (%s)?.textContent];" % (EDITOR, VISIBLE % json.dumps(".file-strip-status")),
           lambda v: v and line in v[0] and v[1] == "Unsaved changes", 15)


def asks_to_discard(s, check, name, how, click, screenshot=None):
    """`click` (a real click) asks to discard; Escape keeps the tab with its edit and dot."""
    click()
    question = s.poll(CONFIRM, bool, 15)
    focused = s.eval("return document.activeElement?.textContent ?? null;")
    if screenshot:
        shot(s, screenshot)
    press("Escape")
    s.poll(CONFIRM, lambda v: v is None, 15)
    kept = {"tab": tab_state(s, name), "edit": "added line" in s.eval("return (%s)?.innerText ?? '';" % EDITOR)}
    check(how + " asks to discard (Cancel focused); Escape keeps the tab with its edit and dot",
          "Discard unsaved changes?" in question and "Your edits to this document have not been saved." in question
          and focused == "Cancel" and kept == {"tab": UNSAVED, "edit": True}, (question, focused, kept))


def unsaved_tabs(check):
    home = tempfile.mkdtemp(prefix="qm-e2e-unsaved-")
    notes = os.path.join(home, "notes.md")
    with open(notes, "w") as f:
        f.write("# Notes\n\nfirst line\n")
    work = os.path.join(home, "work")
    os.makedirs(work)
    with open(os.path.join(work, "todo.md"), "w") as f:
        f.write("# Todo\n")
    s = Program(home=home)
    try:
        fx.show_files(s, "notes.md")
        edit_markdown(s, "notes.md", "added line")
        check("an edited Markdown tab shows its dot and \"Close unsaved tab\"", tab_state(s, "notes.md") == UNSAVED, tab_state(s, "notes.md"))
        asks_to_discard(s, check, "notes.md", "the close button", lambda: real_click(s, close_button("notes.md")), "tabs-unsaved-asks.png")
        shot(s, "tabs-unsaved-kept.png")
        asks_to_discard(s, check, "notes.md", "a middle click", lambda: real_click(s, tab_of("notes.md"), "2"))

        # The saved workspace carries the unsaved text: closing the window does not ask.
        real_click(s, "document.querySelector('.title-close')")
        code = s.wait_exit(30)
        check("closing the window with the unsaved Markdown edit does not ask", code == 0, code)
    finally:
        s.close()

    s = Program(home=home)
    try:
        fx.show_files(s, "notes.md")
        restored = s.poll("return [%s, (%s)?.innerText ?? ''];" % (close_button("notes.md") + "?.textContent", VISIBLE % json.dumps(".markdown-pane")),
                          lambda v: v and v[0] == "●" and "added line" in v[1], 30)
        check("after the restart the tab has its edit and dot", restored)
        real_click(s, close_button("notes.md"))
        s.poll(CONFIRM, bool, 15)
        real_click(s, "[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent === 'Discard')")
        s.poll("return !(%s);" % tab_of("notes.md"), bool, 15)
        shot(s, "tabs-unsaved-discarded.png")
        check("Discard closes the tab and the file keeps its text", open(notes).read() == "# Notes\n\nfirst line\n")

        # A second project with an unsaved file: its removal names the file.
        real_click(s, "document.querySelector('.project-card-active')")
        s.request({"choose": [work]})
        real_click(s, "document.querySelector('.project-open')")
        s.poll("return document.querySelector('.project-card-active .project-name')?.textContent;", lambda v: v == "work", 30)
        s.eval("window.dispatchEvent(new CustomEvent('app-open-module', {detail: 'files'})); return true;")
        s.poll(fx.ROWS, lambda v: v and "todo.md" in v, 30)
        edit_markdown(s, "todo.md", "added line")
        real_click(s, "document.querySelector('.project-card-active')")
        tile = "[...document.querySelectorAll('.project-tile')].find(t => t.getAttribute('aria-label') === 'work')"
        s.poll("return !!(%s);" % tile, bool, 15)
        real_click(s, tile, "3")
        entry = "[...document.querySelectorAll('.menu-floating button')].find(b => b.textContent.startsWith('Remove Project'))"
        s.poll("return !!(%s);" % entry, bool, 15)
        real_click(s, entry)
        text = s.poll("return document.querySelector('[aria-labelledby=remove-title]')?.innerText ?? null;", bool, 15)
        shot(s, "tabs-remove-project-unsaved.png")
        real_click(s, "[...document.querySelectorAll('[aria-labelledby=remove-title] button')].find(b => b.textContent === 'Cancel')")
        s.poll("return !document.querySelector('[aria-labelledby=remove-title]');", bool, 15)
        check("removing a project names its unsaved file; Cancel keeps the tab unsaved",
              "Unsaved changes to todo.md will be lost." in text and tab_state(s, "todo.md") == UNSAVED, (text, tab_state(s, "todo.md")))
    finally:
        s.stop()
        s.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--screenshot", default=artifact("terminal-tabs.png"))
    args = ap.parse_args()
    os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    settings_dir = os.path.join(home, ".local", "share", "com.hollowbrook.app")
    os.makedirs(settings_dir, exist_ok=True)
    with open(os.path.join(settings_dir, "quillmark.json"), "w") as f:
        json.dump(SETTINGS, f)
    check = Checks()

    s = Program(home=home)
    try:
        s.wait_loaded(timeout=60)
        check("the web view's cache is under $XDG_CACHE_HOME",
              os.path.isdir(os.path.join(home, ".cache", "com.hollowbrook.app"))
              and not os.path.exists(os.path.join(home, ".local", ".cache")))

        menu_entry(s, "Bash")
        s.poll(ALL_TEXT, lambda v: v and v.strip(), 30)
        first = shell_pid(s, "first")
        check('"+" › Bash runs /bin/bash -l', cmdline(first) == ["/bin/bash", "-l"], cmdline(first))

        s.eval("""document.dispatchEvent(new KeyboardEvent('keydown', {key: 'T', code: 'KeyT', ctrlKey: true,
            shiftKey: true, bubbles: true})); return true;""")
        s.poll(TABS, lambda v: v and len(v) == 2, 15)
        s.poll(ALL_TEXT, lambda v: v and v.strip(), 30)
        second = shell_pid(s, "second")
        check("a Ctrl+Shift+T tab runs /bin/bash -l", cmdline(second) == ["/bin/bash", "-l"], cmdline(second))

        # A click on the first tab: the next typed line reaches the first shell.
        s.eval("""const tab = document.querySelectorAll('[role=tab]')[0];
            tab.dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); tab.focus(); tab.click(); return true;""")
        time.sleep(0.5)
        had_focus = type_into_focus(s, "echo clicked-$$")
        text = s.poll(ALL_TEXT, lambda v: v is not None, 5)
        reached = s.poll(ALL_TEXT, lambda v: v and f"clicked-{first}" in v, 10) if "xterm" in str(had_focus) else ""
        check("after clicking a tab, typed text reaches its shell", f"clicked-{first}" in reached, f"focus on {had_focus}; {text[-200:]}")

        menu_entry(s, "True")
        tabs = s.poll(TABS, lambda v: v and len(v) == 3 and v[2]["error"], 20)
        text = s.poll(ALL_TEXT, lambda v: v and "closed right after starting" in v, 10)
        check("a program that exits at once shows the early-exit text with a red tab and its restart button",
              "true closed right after starting (exit code ?)." in text and tabs[2]["restart"], f"{tabs} {text}")

        menu_entry(s, "Missing")
        s.poll(ALL_TEXT, lambda v: v and "Couldn't start program" in v, 20)
        sessions = lambda: s.eval("return Object.keys(window.__quillmarkTerminalTexts());")  # noqa: E731
        before = sessions()
        time.sleep(20)
        tabs = s.eval(TABS)
        check("a program that cannot start stays in error with its restart button (no restart loop)",
              sessions() == before and tabs[3]["error"] and tabs[3]["restart"], f"{before} -> {sessions()}; {tabs}")
        s.screenshot(args.screenshot)
        print("screenshot:", args.screenshot, flush=True)

        # The "+" tooltip stays away while its menu is open, and comes back after.
        s.eval("document.querySelector('.tab-add').dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); document.querySelector('.tab-add').click(); return true;")
        s.poll("return !!document.querySelector('.new-terminal .menu');", bool, 10)
        open_title = wait_until(lambda: s.eval("return document.querySelector('.tab-add').getAttribute('title');"),
                                lambda v: v is None, 5)
        s.eval("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;")
        s.poll("return !document.querySelector('.new-terminal .menu');", bool, 10)
        closed_title = s.eval("return document.querySelector('.tab-add').getAttribute('title');")
        check("the \"+\" button's tooltip is off while its menu is open and back after", open_title is None and bool(closed_title), [open_title, closed_title])

        # Twelve tabs: the strip scrolls without a bar over the tabs, the newest tab is in view,
        # tabs take clicks down to their lower edge, the wheel scrolls, "Arrange split" keeps one line.
        for _ in range(8):
            s.eval("""document.dispatchEvent(new KeyboardEvent('keydown', {key: 'T', code: 'KeyT', ctrlKey: true,
                shiftKey: true, bubbles: true})); return true;""")
            time.sleep(0.3)
        s.poll(TABS, lambda v: v and len(v) == 12, 30)
        # Tabs may still widen after the newest one opened (status dots, restart buttons): the strip
        # keeps the active tab in view, and is read once it has.
        strip = wait_until(lambda: s.eval(STRIP), lambda v: v["activeIn"] and v["activeHit"], 10)
        check("twelve tabs: the strip overflows and scrolls without a scrollbar over the tabs",
              strip["max"] > 0 and strip["bar"] == 0, strip)
        check("the newest tab is scrolled into view and takes a click at its lower edge", strip["activeIn"] and strip["activeHit"], strip)
        check('"Arrange split" stays on one line', strip["arrangeLines"] == 1, strip)
        s.screenshot(os.path.abspath(artifact("tab-strip.png")))
        s.eval("""const st = document.querySelector('.tabs');
            st.dispatchEvent(new WheelEvent('wheel', {deltaY: -5000, bubbles: true, cancelable: true})); return true;""")
        wheeled = s.eval(STRIP)
        check("the wheel scrolls the strip back to the first tab, which takes a click at its lower edge",
              wheeled["scroll"] == 0 and wheeled["firstHit"], wheeled)

    finally:
        s.stop()
        s.close()

    # The crash screen must not sit under the splash.
    s = Program()
    try:
        s.wait_loaded(timeout=60)
        # The splash and the crash capture mount together; the capture listens a moment later, and
        # the panic goes out once the window hears "app-crash".
        s.poll("return !!document.querySelector('.splash');", bool, 30, every=0.05)
        wait_until(lambda: s.request({"listening": "app-crash"}), bool, 30)
        s.eval("fetch('ipc://localhost/test_panic', {method: 'POST', body: '{}'}); return true;")
        # Naming the report's frames reads debug information: seconds of work on a loaded core.
        s.poll("return !!document.querySelector('.crash-screen');", bool, 60)
        top = s.eval("""const el = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
            return {crash: !!(el && el.closest('.crash-screen')), splash: !!document.querySelector('.splash')};""")
        check("the crash screen shows above the splash" + (" (shown while the splash was up)" if top["splash"] else ""), top["crash"], top)
    finally:
        s.close()
    unsaved_tabs(check)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
