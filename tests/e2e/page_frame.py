#!/usr/bin/env python3
"""End-to-end checks of the main window's frame in the real program under Xvfb: keys pressed with
xdotool go through the keybinding registry (Ctrl+B reaches the shell inside a terminal while
Ctrl+Shift+T opens the shell that the empty workspace marks "default"; a changed binding works
after a reload and shows in the "+" tooltip), the sidebar moves to an edge and folds, the Settings
dialog writes quillmark.json keeping its comments, the Keybindings page reports reserved and
assigned shortcuts, and projects opened, renamed and coloured land in the database. Real clicks on
Maximize and in the application menu leave the keys in the terminal, and the picker's "Rename…"
keeps its field open for the typed name. "Remove Project…" on a project with an unsaved tab, the
bottom dock's panel behind it: Escape and Cancel close the dialog alone and give the keyboard back
to the project's tile (frame-remove-dialog.png, frame-remove-cancelled.png). With three projects
the dock's picker keeps every card's height and scrolls (frame-picker-three.png,
frame-picker-three-scrolled.png).

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_frame.py [--screenshot PATH]"""

import argparse
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, activate, artifact, press, real_click, type_text, wait_until, xdo  # noqa: E402

SETTINGS_TEXT = """// my own notes stay
{
  "shells": { "hide": [] }, // nothing hidden
  "terminal": {
    "scrollback": 5000,
  },
}
"""

ALL_TEXT = "return Object.values(window.__quillmarkTerminalTexts()).join('\\n');"
MODULE = "const t = document.querySelector('.module-switch [aria-pressed=true]'); return t ? t.textContent : null;"
TAB_COUNT = "return document.querySelectorAll('[role=tab]').length;"


def projects(db):
    with sqlite3.connect(db) as c:
        return {row[0]: row[1:] for row in c.execute("SELECT id, name, root_path, color, background, gem_cut FROM projects")}


def child_shells(pid):
    """The names of the shell programs that the program `pid` runs as its children."""
    names = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            exe = os.path.basename(os.readlink("/proc/%s/exe" % entry))
        except (OSError, ValueError, IndexError):
            continue
        if ppid == pid and exe in ("bash", "zsh", "fish", "sh", "dash"):
            names.append(exe)
    return names


def typed_line_runs(marker, text):
    """Types `echo <text> > <marker>` and Enter with real keys; what the file holds once a shell ran
    it (or None after 30 s)."""
    type_text("echo %s > %s" % (text, marker))
    press("Return")
    read = lambda: os.path.exists(marker) and open(marker).read() or None  # noqa: E731
    return wait_until(read, bool, 30)


# These find and click in one step: a list drawn again between two steps would lose the element.
def click(s, selector):
    s.poll("const e = document.querySelector(%s); e?.click(); return !!e;" % json.dumps(selector), bool, 30)


def button(s, text, within="document"):
    s.poll("""const b = [...(%s)?.querySelectorAll('button') ?? []].find(b => b.textContent.trim().startsWith(%s));
        b?.click(); return !!b;""" % (within, json.dumps(text)), bool, 30)


FOCUSED = """const a = document.activeElement;
    return !a || a === document.body ? 'body' : (a.getAttribute('aria-label') || a.textContent.trim()).slice(0, 40);"""


def past_the_splash(s):
    """Waits for a first start's window (the sidebar as the bottom dock with the Home project) and lets
    the splash go."""
    s.wait_loaded(timeout=60)
    s.poll("return document.querySelector('.sidebar-bottom .dock-project')?.textContent;", lambda v: v == "Home", 60)
    s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
    s.poll("return !document.querySelector('.splash');", bool, 30)


def remove_dialog_keys(check):
    """"Remove Project…" on a project with an unsaved tab, the bottom dock's panel open behind it,
    with real keys and clicks: the dialog names the unsaved tab and has the keyboard; Escape closes
    it alone (the project and the dock's panel stay); after Escape and after Cancel the keyboard is
    back on the project's tile where it was."""
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    work = os.path.join(home, "work")
    os.makedirs(work)
    with open(os.path.join(work, "notes.txt"), "w") as f:
        f.write("notes\n")
    db = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = Program(home=home)
    try:
        past_the_splash(s)
        activate()
        # A second project, "work", with an unsaved edit in a file tab.
        click(s, ".dock-project")
        click(s, ".project-card-active")
        s.request({"choose": [work]})
        click(s, ".project-open")
        s.poll("return document.querySelector('.dock-project span')?.textContent;", lambda v: v == "work", 30)
        s.eval("""window.dispatchEvent(new CustomEvent('editor-open-file', {detail: {title: 'notes.txt', path: 'notes.txt',
                  fullPath: %s, extension: 'txt', content: 'notes\\n'}})); return true;""" % json.dumps(os.path.join(work, "notes.txt")))
        editor = "document.querySelector('.pane-active .cm-content')"
        s.poll("return !!%s;" % editor, bool, 30)
        real_click(s, editor)
        s.poll("return document.activeElement === %s;" % editor, bool, 15)
        type_text("edited ")
        s.poll("return document.querySelector('.pane-active .file-strip-status')?.textContent;", lambda v: v == "Unsaved changes", 15)

        # The dock's panel with the picker, then the work tile's menu.
        if not s.eval("return !!document.querySelector('.dock-panel');"):
            real_click(s, "document.querySelector('.dock-project')")
        s.poll("return !!document.querySelector('.dock-panel .project-card-active');", bool, 15)
        tile = "document.querySelector('.project-tile[aria-label=work]')"
        s.poll("""if (!document.querySelector('.project-picker')) document.querySelector('.dock-panel .project-card-active')?.click();
                  return !!%s;""" % tile, bool, 15)
        dialog = "document.querySelector('[aria-labelledby=remove-title]')"
        item = "[...document.querySelectorAll('.menu-floating [role=menuitem]')].find(b => b.textContent === 'Remove Project…')"
        shown = {}
        for way in ("Escape", "Cancel"):
            real_click(s, tile, "3")
            s.poll("return !!%s;" % item, bool, 15)
            real_click(s, item)
            s.poll("return !!%s && !!document.activeElement?.closest('[aria-labelledby=remove-title]');" % dialog, bool, 15)
            if way == "Escape":
                shown = s.eval("""const d = %s; return {unsaved: d.querySelector('[data-testid=remove-unsaved]')?.textContent ?? null,
                                  focused: document.activeElement.textContent};""" % dialog)
                s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
                s.screenshot(os.path.abspath(artifact("frame-remove-dialog.png")))
                press("Escape")
            else:
                real_click(s, "[...%s.querySelectorAll('button')].find(b => b.textContent === 'Cancel')" % dialog)
            s.poll("return !%s;" % dialog, bool, 15)
            focused = wait_until(lambda: s.eval(FOCUSED), lambda v: v != "body", 5)
            after = s.eval("return [!!document.querySelector('.dock-panel .project-picker'), !!%s];" % tile)
            if way == "Escape":
                check("the Remove project dialog names the unsaved tab and has the keyboard on Cancel",
                      shown.get("unsaved") and "notes.txt" in shown["unsaved"] and shown.get("focused") == "Cancel", shown)
                check("Escape closes the Remove project dialog alone: the dock's panel and the project stay",
                      after == [True, True] and len(projects(db)) == 2, (after, projects(db)))
            else:
                check("Cancel keeps the project", after == [True, True] and len(projects(db)) == 2, after)
            check("after %s the keyboard is back on the project's tile" % way, focused == "work", focused)
        s.screenshot(os.path.abspath(artifact("frame-remove-cancelled.png")))
    except (TimeoutError, RuntimeError) as error:
        check("the Remove project dialog with real keys", False, str(error))
    finally:
        s.close()
        wm.terminate()


TILES = """return [...document.querySelectorAll('.dock-panel .project-tile')].map(t => {
        const r = t.getBoundingClientRect();
        return {name: t.getAttribute('aria-label') || t.textContent.trim(), height: Math.round(r.height), content: t.scrollHeight};
    });"""


def picker_cards_in_the_dock(check):
    """Three projects open, the picker in the bottom dock's panel (the short place): every card
    keeps the height its emblem and names need, and the picker scrolls to the last one instead."""
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    folders = [os.path.join(home, name) for name in ("alpha", "beta")]
    for folder in folders:
        os.makedirs(folder)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = Program(home=home)
    try:
        past_the_splash(s)
        activate()
        for folder in folders:
            if not s.eval("return !!document.querySelector('.dock-panel');"):
                real_click(s, "document.querySelector('.dock-project')")
            s.poll("return !!document.querySelector('.dock-panel .project-card-active');", bool, 15)
            if not s.eval("return !!document.querySelector('.project-picker');"):
                real_click(s, "document.querySelector('.dock-panel .project-card-active')")
            s.request({"choose": [folder]})
            real_click(s, "document.querySelector('.project-open')")
            s.poll("return document.querySelector('.dock-project span')?.textContent;", lambda v, n=os.path.basename(folder): v == n, 30)
        if not s.eval("return !!document.querySelector('.dock-panel');"):
            real_click(s, "document.querySelector('.dock-project')")
        s.poll("return !!document.querySelector('.dock-panel .project-card-active');", bool, 15)
        real_click(s, "document.querySelector('.dock-panel .project-card-active')")
        tiles = s.poll(TILES, lambda v: len(v) == 4, 15)
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        tiles = s.eval(TILES)
        s.screenshot(os.path.abspath(artifact("frame-picker-three.png")))
        check("with three projects every card in the dock's picker keeps its height",
              [t["name"] for t in tiles] == ["Home", "alpha", "beta", "+Open"]
              and all(t["height"] >= max(60, t["content"]) for t in tiles), tiles)
        s.eval("document.querySelector('.dock-panel .project-open').scrollIntoView({block: 'nearest'}); return true;")
        shown = s.poll("""const p = document.querySelector('.dock-panel .project-picker').getBoundingClientRect();
            const o = document.querySelector('.dock-panel .project-open').getBoundingClientRect();
            return o.top >= p.top - 1 && o.bottom <= p.bottom + 1 ? Math.round(o.height) : null;""", bool, 15)
        check("…and the picker scrolls to the last card, whole", shown >= 60, shown)
        s.screenshot(os.path.abspath(artifact("frame-picker-three-scrolled.png")))
    except (TimeoutError, RuntimeError) as error:
        check("the picker with three projects in the dock", False, str(error))
    finally:
        s.close()
        wm.terminate()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--screenshot", default=artifact("frame-window.png"))
    args = ap.parse_args()
    os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    data = os.path.join(home, ".local", "share", "com.hollowbrook.app")
    os.makedirs(data, exist_ok=True)
    settings_file = os.path.join(data, "quillmark.json")
    with open(settings_file, "w") as f:
        f.write(SETTINGS_TEXT)
    db = os.path.join(home, ".config", "com.hollowbrook.app", "fernwick.db")
    work = os.path.join(home, "work")
    os.makedirs(work)
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = Program(home=home)
    try:
        s.wait_loaded(timeout=60)
        # The sidebar starts as the bottom dock with the active project.
        s.poll("return document.querySelector('.sidebar-bottom .dock-project')?.textContent;", lambda v: v == "Home", 60)
        check("a title bar without a system frame", s.eval("return !!document.querySelector('.title-bar [aria-label=Close]');"))
        # Let the splash go, then move the sidebar to the left edge through the title bar's chooser.
        s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
        s.poll("return !document.querySelector('.splash');", bool, 30)
        s.screenshot(os.path.abspath(artifact("frame-dock.png")))
        # The empty workspace: the project's emblem, and the "default" mark with the shortcut on the
        # shell the shortcut opens (no default set: the platform's bash, whichever shell is detected first).
        check("the empty workspace draws the project's emblem", s.eval("return !!document.querySelector('.empty-workspace canvas.emblem');"))
        marked = s.poll("return [...document.querySelectorAll('.empty-workspace button')]"
                        ".filter(b => b.querySelector('.menu-note')?.textContent.startsWith('default')).map(b => b.textContent);", bool, 30)
        check("the default mark and shortcut sit on Bash, which Ctrl+Shift+T opens", marked == ["Bashdefault · Ctrl+Shift+T"], marked)
        plus = "return document.querySelector('.tab-add').title;"
        check('the "+" tooltip names the shortcut', s.eval(plus) == "New terminal (Ctrl+Shift+T)", s.eval(plus))
        click(s, "[aria-label='Navigation position']")
        button(s, "Left", "document.querySelector('.edge-chooser')")
        s.poll("return !!document.querySelector('.sidebar-left');", bool)
        check("the edge is stored", s.eval("return localStorage.getItem('sidebar-side');") == "left")

        activate()
        s.eval("document.activeElement?.blur(); document.body.focus(); return true;")
        press("ctrl+b")
        check("Ctrl+B shows Files", s.poll(MODULE, lambda v: v == "Files") == "Files")
        press("ctrl+b")
        s.poll(MODULE, lambda v: v == "Terminals")

        press("ctrl+shift+t")
        s.poll(TAB_COUNT, lambda v: v == 1, 30)
        s.poll(ALL_TEXT, lambda v: v and v.strip(), 30)
        check("Ctrl+Shift+T opens a terminal", s.eval(TAB_COUNT) == 1)
        check("…running the shell marked default", child_shells(s.proc.pid) == ["bash"], child_shells(s.proc.pid))
        s.eval("document.querySelector('.xterm-helper-textarea').focus(); return true;")
        xdo("type", "--delay", "20", "echo ab")
        press("ctrl+b")  # readline: one character back; the sidebar must not change
        xdo("type", "--delay", "20", "X")
        press("Return")
        text = s.poll(ALL_TEXT, lambda v: v and any(line.strip() == "aXb" for line in v.split("\n")), 30)
        check("inside a terminal Ctrl+B reaches the shell", s.eval(MODULE) == "Terminals", s.eval(MODULE))
        press("ctrl+shift+t")
        check("Ctrl+Shift+T opens a terminal from inside one", s.poll(TAB_COUNT, lambda v: v == 2, 30) == 2)

        # A click on Maximize leaves the keys in the terminal: a typed line runs there, and neither
        # its spaces nor its Enter toggle the window's size.
        size = "return [window.outerWidth, window.outerHeight];"
        normal = s.eval(size)
        real_click(s, "document.querySelector('.pane-active .xterm-screen')")
        s.poll("return !!document.activeElement?.closest('.pane-active .xterm');", bool, 15)
        real_click(s, "document.querySelector('.title-bar [aria-label=Maximize]')")
        # The window manager may size it in steps (height first): wait for the whole work area.
        maximized = s.poll("return [window.outerWidth, window.outerHeight, screen.availWidth, screen.availHeight];",
                           lambda v: v[:2] == v[2:], 15)[:2]
        ran = typed_line_runs(os.path.join(work, "after-maximize.txt"), "kept by the terminal")
        check("after a click on Maximize a typed line runs in the terminal", ran == "kept by the terminal\n", ran)
        check("…and its keys leave the window's size alone", s.eval(size) == maximized, [normal, maximized, s.eval(size)])
        s.screenshot(os.path.abspath(artifact("frame-maximize-keys.png")))
        real_click(s, "document.querySelector('.title-bar [aria-label=Maximize]')")
        s.poll(size, lambda v: v == normal, 15)
        # The application menu, opened and used with the mouse, gives the keys back to the terminal.
        real_click(s, "document.querySelector('.title-bar [aria-label=Menu]')")
        entry = "[...document.querySelectorAll('.app-menu-list button, .app-submenu button')].find(b => b.textContent.startsWith(%s))"
        s.poll("return !!%s;" % (entry % json.dumps("View")), bool, 15)
        real_click(s, entry % json.dumps("View"))
        s.poll("return !!%s;" % (entry % json.dumps("Reset Text Size")), bool, 15)
        real_click(s, entry % json.dumps("Reset Text Size"))
        s.poll("return !document.querySelector('.app-menu-list');", bool, 15)
        ran = typed_line_runs(os.path.join(work, "after-menu.txt"), "back in the terminal")
        check("after the application menu is used with the mouse a typed line runs in the terminal", ran == "back in the terminal\n", ran)

        # Settings: Ctrl+, opens General; background mode off writes false, on removes the key.
        s.eval("document.activeElement?.blur(); return true;")
        press("ctrl+comma")
        s.poll("return document.querySelector('.settings-body')?.dataset.page;", lambda v: v == "general", 30)
        check("Ctrl+, opens Settings at General", True)
        s.screenshot(os.path.abspath(artifact("frame-settings.png")))
        page_text = s.eval("return document.querySelector('.settings-body').textContent;")
        check("the background-mode hint says what closing does here (no tray on this desktop)",
              "closing the window minimizes Quillmark instead" in page_text and "tray" not in page_text.lower(), page_text)
        s.eval("document.querySelector('[aria-label=\"Keep running after closing\"]').click(); return true;")
        text = ""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and '"keepRunning": false' not in text:
            text = open(settings_file).read()
            time.sleep(0.2)
        check("keep-running off writes false", '"keepRunning": false' in text, text)
        check("comments stay", "// my own notes stay" in text and "// nothing hidden" in text, text)
        s.eval("document.querySelector('[aria-label=\"Keep running after closing\"]').click(); return true;")
        while time.monotonic() < deadline + 30 and "keepRunning" in text:
            text = open(settings_file).read()
            time.sleep(0.2)
        check("keep-running on removes the key", "keepRunning" not in text and "// nothing hidden" in text, text)

        # Keybindings: reserved and assigned messages, then a new binding that survives a reload.
        button(s, "Keybindings", "document.querySelector('.settings-nav')")
        s.poll("return document.querySelector('.settings-body')?.dataset.page;", lambda v: v == "keybindings")
        record = "document.querySelector('[data-action=toggleFiles] .shortcut-button').click(); return true;"
        error = "return document.querySelector('[data-action=toggleFiles] .settings-error')?.textContent ?? null;"
        s.eval(record)
        press("ctrl+c")
        reserved = s.poll(error, lambda v: v, 15)
        check("recording Ctrl+C shows the reserved message", reserved.startswith("Use Ctrl / Alt plus a key"), reserved)
        press("ctrl+shift+equal")
        assigned = s.poll(error, lambda v: v and v.startswith("Already"), 15)
        check("Ctrl+Shift+= names its holder", assigned == "Already assigned to Increase terminal & chat font. Disable or change it first.", assigned)
        s.screenshot(os.path.abspath(artifact("frame-keybindings.png")))
        press("ctrl+shift+k")
        s.poll("return localStorage.getItem('app-keybindings');", lambda v: v and "Ctrl+Shift+K" in v, 15)
        check("the new binding is stored", True)
        s.poll("return !document.querySelector('.shortcut-button.recording');", bool, 15)
        s.eval("document.querySelector('[data-action=newTerminalInPane] .shortcut-button').click(); return true;")
        press("ctrl+shift+y")
        title = s.poll(plus, lambda v: v.endswith("Y)"), 15)
        check('rebinding "New terminal from a pane" changes the "+" tooltip', title == "New terminal (Ctrl+Shift+Y)", title)
        s.poll("return !document.querySelector('.shortcut-button.recording');", bool, 15)
        press("Escape")
        s.poll("return !document.querySelector('.settings-dialog');", bool, 15)

        loaded_at = time.monotonic()
        s.eval("location.reload(); return true;")
        s.wait_loaded(since=loaded_at, timeout=60)
        s.poll("return !!document.querySelector('.project-card-active');", bool, 60)
        # The restored terminals take the keyboard once attached; keys here are meant for the frame.
        s.poll(ALL_TEXT, lambda v: v and v.strip(), 60)
        activate()
        s.poll("document.activeElement?.blur(); return !document.activeElement?.closest('.xterm');", bool, 15)
        press("ctrl+b")
        press("ctrl+shift+k")
        check("after a reload the changed binding opens Files", s.poll(MODULE, lambda v: v == "Files") == "Files")
        press("ctrl+shift+k")
        s.poll(MODULE, lambda v: v == "Terminals")

        # Projects: "Open" with a chosen folder adds a row and a terminal named after the folder.
        click(s, ".project-card-active")
        s.request({"choose": [work]})
        click(s, ".project-open")
        s.poll("return document.querySelector('.project-card-active .project-name')?.textContent;", lambda v: v == "work", 30)
        s.poll("return [...document.querySelectorAll('.tab-title')].map(t => t.textContent);", lambda v: v == ["work"], 30)
        rows = {}
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any(r[1] == work for r in rows.values()):
            rows = projects(db)
            time.sleep(0.2)
        check("Open adds a projects row", any(r[0] == "work" and r[1] == work for r in rows.values()), rows)
        check("…and a terminal titled after the folder", True)
        work_id = next(i for i, r in rows.items() if r[1] == work)

        # The new terminal can take the focus late on a loaded machine, which closes the field
        # (keeping the old name), even before a poll sees it open: open it again until the typing
        # reaches it.
        for _ in range(8):
            s.eval("document.querySelector('.project-card-active').dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return true;")
            try:
                s.poll("return !!document.querySelector('.rename-field');", bool, 5)
            except TimeoutError:
                continue
            if s.eval("""const f = document.querySelector('.rename-field');
                         if (!f) return false;
                         f.value = '  Renamed work  '; f.dispatchEvent(new InputEvent('input', {bubbles: true}));
                         f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return true;"""):
                break
        s.poll("return document.querySelector('.project-card-active .project-name')?.textContent;", lambda v: v == "Renamed work")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and projects(db)[work_id][0] != "Renamed work":
            time.sleep(0.2)
        check("a rename lands in the database, trimmed", projects(db)[work_id][0] == "Renamed work", projects(db))

        click(s, ".project-card-active")
        s.poll("return document.querySelectorAll('.project-tile:not(.project-open)').length;", lambda v: v == 2)
        s.eval("""const t = [...document.querySelectorAll('.project-tile')].find(t => t.getAttribute('aria-label') === 'Renamed work');
                  t.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 120, clientY: 200})); return true;""")
        click(s, ".color-chip[aria-label=Teal]")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and projects(db)[work_id][2] != "teal":
            time.sleep(0.2)
        check("a colour lands in the database", projects(db)[work_id][2] == "teal", projects(db))
        s.screenshot(os.path.abspath(artifact("frame-picker.png")))

        # "Rename…" on the active project's tile in the picker: the field stays open and takes the
        # typed name (the sidebar card shows the same project and must not open a field of its own).
        tile = "[...document.querySelectorAll('.project-tile')].find(t => t.getAttribute('aria-label') === 'Renamed work')"
        s.poll("return !!%s && !document.querySelector('.menu-floating');" % tile, bool, 15)
        activate()
        real_click(s, tile, "3")
        item = "[...document.querySelectorAll('.menu-floating [role=menuitem]')].find(b => b.textContent === 'Rename…')"
        s.poll("return !!%s;" % item, bool, 15)
        real_click(s, item)
        s.poll("return document.activeElement?.classList.contains('rename-field');", bool, 15)
        fields = s.eval("return document.querySelectorAll('.rename-field').length;")
        press("ctrl+a")
        type_text("Picked work")
        s.poll("return document.querySelector('.rename-field')?.value;", lambda v: v == "Picked work", 15)
        s.screenshot(os.path.abspath(artifact("frame-picker-rename.png")))
        press("Return")
        name = wait_until(lambda: projects(db)[work_id][0], lambda v: v == "Picked work", 30)
        check('the picker\'s "Rename…" keeps its one field open for the typed name', name == "Picked work" and fields == 1, [name, fields])

        # Appearance: a stone and a cut land in the database; a stone clears the colour.
        s.eval("""document.querySelector('.project-card-active').dispatchEvent(
                  new MouseEvent('contextmenu', {bubbles: true, clientX: 100, clientY: 120})); return true;""")
        button(s, "Change Appearance", "document.querySelector('.menu-floating')")
        click(s, ".appearance-dialog .swatch[aria-label=Lapis]")
        click(s, ".appearance-dialog .swatch[aria-label=Pear]")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and projects(db)[work_id][3:] != ("preset:lapis", "pear"):
            time.sleep(0.2)
        row = projects(db)[work_id]
        check("a stone and a cut land in the database", row[2:] == (None, "preset:lapis", "pear"), row)
        button(s, "Done", "document.querySelector('.appearance-dialog')")

        # Removal: its first step asks the task store; the project leaves only when every step worked.
        s.eval("""const t = [...document.querySelectorAll('.project-tile')].find(t => t.getAttribute('aria-label') === 'Picked work');
                  t.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 120, clientY: 200})); return true;""")
        button(s, "Remove Project", "document.querySelector('.menu-floating')")
        button(s, "Remove", "document.querySelector('[aria-labelledby=remove-title]')")
        outcome = s.poll("""const e = document.querySelector('.modal-error');
            if (e) return {error: e.textContent};
            return document.querySelector('[aria-labelledby=remove-title]') ? null : {removed: true};""", bool, 30)
        if "removed" in outcome:
            check("removal deletes the row and the tab", work_id not in projects(db) and s.eval(TAB_COUNT) == 2, projects(db))
            last = "Home"
        else:
            check("a failed removal keeps the project and shows why", work_id in projects(db) and outcome["error"], outcome)
            button(s, "Cancel", "document.querySelector('[aria-labelledby=remove-title]')")
            last = None
        if last:
            s.eval("""const t = document.querySelector('.project-tile:not(.project-open)');
                      t.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 120, clientY: 200})); return true;""")
            disabled = s.poll("""const b = [...document.querySelectorAll('.menu-floating button')].find(b => b.textContent.startsWith('Remove Project'));
                                 return b ? b.disabled : null;""", lambda v: v is not None)
            check("the last project cannot be removed", disabled is True)
            press("Escape")

        # Fold the sidebar by dragging its edge far in; the strip remains.
        s.eval("""const e = document.querySelector('.sidebar-edge'); const r = e.getBoundingClientRect();
                  const at = (type, x) => e.dispatchEvent(new PointerEvent(type, {bubbles: true, button: 0, pointerId: 1, clientX: x, clientY: 300}));
                  at('pointerdown', r.left + 3); at('pointermove', 80); at('pointerup', 80); return true;""")
        s.poll("return !!document.querySelector('.sidebar-left.sidebar-folded');", bool, 15)
        check("dragging the edge past half folds the sidebar", s.eval("return localStorage.getItem('sidebar-collapsed');") == "true")
        s.eval("""const e = document.querySelector('.sidebar-edge');
                  const at = (type, x) => e.dispatchEvent(new PointerEvent(type, {bubbles: true, button: 0, pointerId: 1, clientX: x, clientY: 300}));
                  at('pointerdown', 44); at('pointermove', 200); at('pointerup', 200); return true;""")
        s.poll("return !!document.querySelector('.sidebar-left:not(.sidebar-folded)');", bool, 15)
        check("dragging the strip out unfolds it", True)

        s.eval("requestAnimationFrame(() => {}); return true;")
        s.poll("return !document.querySelector('.splash');", bool, 30)
        s.screenshot(os.path.abspath(args.screenshot))
        check("screenshot written", os.path.exists(args.screenshot))
    finally:
        s.close()
        wm.terminate()
    remove_dialog_keys(check)
    picker_cards_in_the_dock(check)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
