#!/usr/bin/env python3
"""End-to-end checks of the split grid and detached windows in the real program under Xvfb:
"Split right" twice saves a three-column grid; dragging a divider changes the saved column weights;
a tab dragged onto the left edge of a pane docks there; zoom and Escape; the grid's detach button
opens "Terminal — {title}" with the tabs marked in the main window and the same shells running;
Reattach brings them back with the same shell processes; a tab dragged out of the window detaches
its grid, and closing that window ends its shells and removes the tabs; after a real right-click
menu of a pane in a grid, real keys go to that pane. Writes screenshots of the three-column grid,
of the detached window and of the grid after the menu (split-menu-keys.png).

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_split.py"""

import json
import os
import re
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from doc_fixtures import shot  # noqa: E402
from harness import Checks, Program, artifact, real_click, type_text, wait_until, window_id, xdo  # noqa: E402

SAVED_KEY = "quillmark-terminal-workspace-v1"
TABS = """return [...document.querySelectorAll('[role=tab]')].map(t => ({id: t.dataset.tabId,
  title: t.querySelector('.tab-title').textContent, detached: !!t.querySelector('.tab-dot-detached')}));"""
SHOWN = "return [...document.querySelectorAll('.pane-shown')].map(p => p.dataset.paneTab);"
TEXTS = "return Object.values(window.__quillmarkTerminalTexts ? window.__quillmarkTerminalTexts() : {}).join('\\n');"


def poll(s, script, accept, timeout=45.0, window="main"):
    deadline = time.monotonic() + timeout
    value = None
    while time.monotonic() < deadline:
        try:
            value = s.eval(script, window=window)
        except RuntimeError as error:  # the window is not there (yet, or any more)
            value = error
        if not isinstance(value, RuntimeError) and accept(value):
            return value
        time.sleep(0.25)
    raise TimeoutError("condition not met; last value: %r" % (value,))


def saved_state(home):
    """The workspace as the main window last wrote it to the page database."""
    path = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
    if os.path.exists(path):
        con = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
        try:
            row = con.execute("SELECT value FROM terminal_state WHERE key = ?", (SAVED_KEY,)).fetchone()
        except sqlite3.Error:
            row = None
        finally:
            con.close()
        if row and row[0]:
            return json.loads(row[0])["state"]
    return None


def wait_saved(home, accept, timeout=45.0):
    deadline = time.monotonic() + timeout
    state = None
    while time.monotonic() < deadline:
        state = saved_state(home)
        if state is not None and accept(state):
            return state
        time.sleep(0.25)
    raise TimeoutError("saved workspace not as expected: %r" % (state and {"layout": state.get("layout")},))


def reading_order(layout):
    return [c["tabId"] for c in sorted(layout["cells"], key=lambda c: (c["row"], c["col"]))]


def pane_menu(s, tab_id, entry):
    s.eval("""const pane = document.querySelector('[data-pane-tab="%s"]');
        const r = pane.getBoundingClientRect();
        pane.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
          clientX: r.left + r.width / 2, clientY: r.top + r.height / 2}));
        return true;""" % tab_id)
    find = "[...document.querySelectorAll('[role=menu] [role=menuitem]')].find(b => b.firstChild.textContent === %s)" % json.dumps(entry)
    poll(s, "return !!%s;" % find, bool, 15)
    s.eval("%s.click(); return true;" % find)


def pointer_drag(s, start_selector, points, window="main"):
    """Presses on the element's centre, moves through the points (client coordinates) and releases at the last."""
    s.eval("""const el = document.querySelector(%s);
        const r = el.getBoundingClientRect();
        const at = (type, x, y, target) => target.dispatchEvent(new PointerEvent(type, {bubbles: true, cancelable: true,
          clientX: x, clientY: y, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, isPrimary: true}));
        at('pointerdown', r.left + r.width / 2, r.top + r.height / 2, el);
        const points = %s;
        for (const [x, y] of points) at('pointermove', x, y, document);
        const [x, y] = points[points.length - 1];
        at('pointerup', x, y, document);
        return true;""" % (json.dumps(start_selector), json.dumps(points)), window=window)


def shell_pid(s, tab_id, tag, window="main"):
    """The process id of the shell in that tab's pane, read from its own output."""
    poll(s, "return !!document.querySelector('[data-pane-tab=\"%s\"] .xterm-helper-textarea');" % tab_id, bool, 45, window)
    poll(s, TEXTS, lambda v: v and v.strip(), 45, window)
    s.eval("""const area = document.querySelector('[data-pane-tab="%s"] .xterm-helper-textarea');
        area.focus();
        area.dispatchEvent(new InputEvent('input', {data: %s, inputType: 'insertText', bubbles: true}));
        area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true}));
        return true;""" % (tab_id, json.dumps(f"echo {tag}=$((1000000+$$))")), window=window)
    text = poll(s, TEXTS, lambda v: v and re.search(tag + r"=1(\d{6})", v), 45, window)
    return int(re.search(tag + r"=1(\d{6})", text).group(1))


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def main():
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    shots = {"grid": artifact("split-grid.png"), "detached": artifact("detached-window.png"), "menu": artifact("pane-menu.png")}
    os.makedirs(os.path.dirname(shots["grid"]), exist_ok=True)
    check = Checks()
    s = Program(home=home)
    try:
        s.wait_loaded(timeout=60)
        poll(s, "return !!document.querySelector('.workspace') && !document.querySelector('.splash');", bool, 60)
        s.eval("""document.dispatchEvent(new KeyboardEvent('keydown', {key: 'T', code: 'KeyT', ctrlKey: true,
            shiftKey: true, bubbles: true})); return true;""")
        first = poll(s, TABS, lambda v: v and len(v) == 1)[0]["id"]
        pid_first = shell_pid(s, first, "first")

        # "Split right" twice: three columns, saved.
        pane_menu(s, first, "Split right")
        poll(s, SHOWN, lambda v: v and len(v) == 2)
        second = s.eval("return document.querySelector('[role=tab][aria-selected=true]').dataset.tabId;")
        pane_menu(s, second, "Split right")
        poll(s, SHOWN, lambda v: v and len(v) == 3)
        third = s.eval("return document.querySelector('[role=tab][aria-selected=true]').dataset.tabId;")
        state = wait_saved(home, lambda st: st.get("layout") and st["layout"]["columnCount"] == 3)
        check('"Split right" twice saves a three-column grid', reading_order(state["layout"]) == [first, second, third], state["layout"])
        tabs = s.eval(TABS)
        ids = [t["id"] for t in tabs]
        chip = s.eval("const c = document.querySelector('.group-chip'); return c && [c.textContent, c.title];")
        check("the tab bar gathers the grid's tabs behind its chip", chip == ["Group 1", "Split group on screen"], chip)

        # A divider dragged 120 px to the right widens the first column.
        rect = s.eval("""const d = document.querySelector('[data-pane-tab="%s"] .split-divider-column');
            const r = d.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];""" % ids[0])
        pointer_drag(s, '[data-pane-tab="%s"] .split-divider-column' % ids[0], [[rect[0] + 40, rect[1]], [rect[0] + 120, rect[1]]])
        state = wait_saved(home, lambda st: st["layout"]["columnRatios"][0] > st["layout"]["columnRatios"][1] * 1.2)
        ratios = state["layout"]["columnRatios"]
        check("dragging a divider moves weight from the right column to the left one",
              abs(sum(ratios) - 3) < 1e-6 and ratios[2] == 1, ratios)
        s.screenshot(shots["grid"])
        print("screenshot:", shots["grid"], flush=True)

        # Docking: the third tab dropped on the left edge of the first pane goes first.
        target = s.eval("""const r = document.querySelector('[data-pane-tab="%s"]').getBoundingClientRect();
            return [r.left + 8, r.top + r.height / 2];""" % ids[0])
        pointer_drag(s, '[role=tab][data-tab-id="%s"]' % ids[2], [[target[0] + 40, target[1] - 40], target])
        state = wait_saved(home, lambda st: reading_order(st["layout"])[0] == ids[2])
        check("a tab docked at the left edge of a pane lands left of it", reading_order(state["layout"]) == [ids[2], ids[0], ids[1]],
              reading_order(state["layout"]))

        # A pane's grip dropped on another pane swaps the two.
        centre = s.eval("""const r = document.querySelector('[data-pane-tab="%s"]').getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];""" % ids[1])
        pointer_drag(s, '[data-pane-tab="%s"] .pane-grip' % ids[0], [[centre[0] - 60, centre[1]], centre])
        state = wait_saved(home, lambda st: reading_order(st["layout"]) == [ids[2], ids[1], ids[0]])
        check("a pane moved by its grip onto another pane swaps places with it", True)

        # Zoom from the pane menu; Escape restores.
        pane_menu(s, ids[0], "Zoom pane")
        zoomed = poll(s, SHOWN, lambda v: v == [ids[0]])
        s.eval("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;")
        restored = poll(s, SHOWN, lambda v: v and len(v) == 3)
        check("zoom shows one pane and Escape shows the grid again", zoomed == [ids[0]] and len(restored) == 3, restored)

        # Detach the grid with its button: one window, the tabs marked here, the same shells there.
        s.eval("""document.querySelector('[data-pane-tab="%s"] [aria-label="Detach the split view to a window (keeps the grid)"]').click();
            return true;""" % ids[0])
        label = "detached-" + ids[2]
        s.wait_loaded(window=label, timeout=60)
        tabs = poll(s, TABS, lambda v: v and all(t["detached"] for t in v))
        check("the main window marks the detached tabs", len(tabs) == 3, tabs)
        header = poll(s, "const h = document.querySelector('.detached-title'); return h && [h.textContent, document.title];",
                      lambda v: v and v[0].endswith(" +2") and v[1].startswith("Terminal — "), 45, label)
        check('the detached window is titled "Terminal — {title}" and its header counts the further tabs',
              header[1].startswith("Terminal — ") and header[0].endswith(" +2"), header)
        poll(s, SHOWN, lambda v: v and len(v) == 3, 45, label)
        pid_there = shell_pid(s, ids[0], "there", label)
        check("the detached window shows the same shell", pid_there == pid_first, (pid_there, pid_first))
        s.screenshot(shots["detached"], window=label)
        print("screenshot:", shots["detached"], flush=True)

        # Reattach: the tabs come back inline with the same shell; the window goes.
        s.eval("document.querySelector('.detached-reattach').click(); return true;", window=label)
        tabs = poll(s, TABS, lambda v: v and len(v) == 3 and not any(t["detached"] for t in v))
        poll(s, "return (await (await fetch('ipc://localhost/plugin%3Awindow%7Cget_all_windows', {method: 'POST', body: '{}'})).json());",
             lambda v: v == ["main"] or (isinstance(v, list) and label not in v))
        poll(s, SHOWN, lambda v: v and len(v) == 3)
        pid_back = shell_pid(s, ids[0], "back")
        check("Reattach returns the tabs with the same shell process", pid_back == pid_first and alive(pid_first), (pid_back, pid_first))

        # A tab dragged out of the window detaches its grid; closing that window ends the shells.
        pids = [pid_first] + [shell_pid(s, tab_id, f"p{n}") for n, tab_id in enumerate(ids[1:])]
        order = reading_order(saved_state(home)["layout"])
        pointer_drag(s, '[role=tab][data-tab-id="%s"]' % ids[1], [[300, 120], [-40, 200]])
        label = "detached-" + order[0]
        s.wait_loaded(window=label, timeout=60)
        poll(s, TABS, lambda v: v and all(t["detached"] for t in v))
        poll(s, "return !!document.querySelector('.detached-close');", bool, 45, label)
        s.eval("document.querySelector('.detached-close').click(); return true;", window=label)
        tabs = poll(s, TABS, lambda v: v == [])
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and any(alive(p) for p in pids):
            time.sleep(0.25)
        check("dragging a tab out detaches it, and closing that window ends its shells and removes the tabs",
              tabs == [] and not any(alive(p) for p in pids), [(p, alive(p)) for p in pids])

        # "Split down", then the row divider moved with the keyboard: 10 px per press.
        s.eval("""document.dispatchEvent(new KeyboardEvent('keydown', {key: 'T', code: 'KeyT', ctrlKey: true,
            shiftKey: true, bubbles: true})); return true;""")
        top = poll(s, TABS, lambda v: v and len(v) == 1)[0]["id"]
        poll(s, "return !!document.querySelector('[data-pane-tab=\"%s\"] .xterm-helper-textarea');" % top, bool)
        pane_menu(s, top, "Split down")
        poll(s, SHOWN, lambda v: v and len(v) == 2)
        bottom = s.eval("return document.querySelector('[role=tab][aria-selected=true]').dataset.tabId;")
        pane_menu(s, top, "Split right")
        poll(s, SHOWN, lambda v: v and len(v) == 3)
        s.eval("""const pane = document.querySelector('[data-pane-tab="%s"]'); const r = pane.getBoundingClientRect();
            pane.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 200, clientY: r.top + 80}));
            return true;""" % top)
        poll(s, "return !!document.querySelector('[role=menu][aria-label=Pane]');", bool)
        s.screenshot(shots["menu"])
        print("screenshot:", shots["menu"], flush=True)
        s.eval("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;")
        poll(s, "return !document.querySelector('[role=menu]');", bool)
        before = s.eval("return Number(document.querySelector('.split-divider-row').getAttribute('aria-valuenow'));")
        s.eval("""const handle = document.querySelector('.split-divider-row');
            handle.focus();
            for (let i = 0; i < 3; i++) handle.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true}));
            return true;""")
        state = wait_saved(home, lambda st: st.get("layout") and st["layout"].get("rowRatios") and st["layout"]["rowRatios"][0] > 1)
        after = s.eval("return Number(document.querySelector('.split-divider-row').getAttribute('aria-valuenow'));")
        check("ArrowDown on the row divider grows the upper row and reports its share", before == 50 and after > 50, (before, after, state["layout"]))

        # Real clicks: with the keys in one pane, the menu of another pane gives that pane the keys.
        pids = {tab_id: shell_pid(s, tab_id, "k%d" % n) for n, tab_id in enumerate((top, bottom))}
        xdo("windowfocus", "--sync", window_id())
        screen = "document.querySelector('[data-pane-tab=\"%s\"] .xterm-screen')"
        real_click(s, screen % top)
        poll(s, "return document.activeElement?.closest('[data-pane-tab]')?.dataset.paneTab;", lambda v: v == top, 15)
        real_click(s, screen % bottom, "3")
        entry = "[...document.querySelectorAll('[role=menu] [role=menuitem]')].find(b => b.firstChild.textContent === 'Clear')"
        poll(s, "return !!%s;" % entry, bool, 15)
        real_click(s, entry)
        poll(s, "return !document.querySelector('[role=menu]');", bool, 15)
        marker = os.path.join(home, "split-keys.txt")
        type_text("echo $$ > %s\n" % marker)
        ran = wait_until(lambda: os.path.exists(marker) and open(marker).read().strip(), bool, 30)
        check("after the menu of a pane in a grid, the keys typed next go to that pane",
              ran == str(pids[bottom]), (ran, pids))
        shot(s, "split-menu-keys.png")
    finally:
        s.stop()
        s.close()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
