#!/usr/bin/env python3
"""End-to-end checks, under a window manager with real clicks, drags and keys, that panes moved
between windows keep their edits and the keyboard: a right-click in a workbook (main window and
document window) offers no Reload or other page navigation; a file open in its own window is
raised by a click in the Files tree or on its tab while the main area shows where it is; after
"Move back to main window", "Split with an open tab" and "Remove from split" typed text reaches the
workbook's cell with no click; with four workbooks unsaved the close question names the document
window's first; discarding the tab of a document in its own window closes that window, and a kill
right after brings none of its cells back; a cell typed in a document window comes back, or is
named, after SIGTERM 0.3 s after Return; a terminal dragged out of the window and reattached takes
typed keys with no click, and no tab title is left selected.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_document_windows.py"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import doc_fixtures as fx  # noqa: E402
from doc_fixtures import PANE, row, shot  # noqa: E402
from harness import Checks, Program, activate, artifact, press, real_click, screen_png, type_text, wait_until, window_id, xdo  # noqa: E402
from page_documents import CONFIRM, ROW_HEADS, SHEET_TOP, back_or_named, reached, sheet_ready, shelved, shelved_cells, tab_of, tab_state  # noqa: E402

MAIN = "^Quillmark$"
WINDOWS = "return await (await fetch('ipc://localhost/plugin%3Awindow%7Cget_all_windows', {method: 'POST', body: '{}'})).json();"
SELECTED = "return window.getSelection().toString();"
# Entries of the engine's own menu that reload the page or navigate a frame away.
NAVIGATION = {"go-back", "go-forward", "stop", "reload", "open-link", "open-link-in-new-window", "open-frame-in-new-window"}


def title_of(name):
    return "^%s$" % re.escape(name)


def windows_titled(title):
    found = subprocess.run(["xdotool", "search", "--name", title], capture_output=True, text=True, timeout=30)
    return found.stdout.split()


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True, timeout=30).stdout.strip()


def raised(title):
    """The window manager's active window is the one titled `title`, or None after a long bound."""
    return wait_until(lambda: active_window() in windows_titled(title), bool, 60)


def click_in(s, element, window, title, button="1"):
    """A real click on `element` (a script expression) of the page in `window`, titled `title`."""
    x, y = poll_in(s, window, """const r = (%s)?.getBoundingClientRect();
        return r && r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;""" % element)
    xdo("mousemove", "--window", window_id(title), str(x), str(y))
    xdo("click", button)


def poll_in(s, window, script, timeout=60):
    value = wait_until(lambda: s.eval(script, window=window), bool, timeout)
    if not value:
        raise TimeoutError("no answer in %s from %s" % (window, " ".join(script.split())[:120]))
    return value


def cell_click(s, pane, address, window, title, button="1"):
    """A real click on a cell of the spreadsheet editor's frame in `pane`."""
    col = ord(address[0]) - ord("A")
    line = int(address[1:]) - 1
    at = s.eval("const r = (%s).querySelector('iframe.document-frame').getBoundingClientRect(); return [r.left, r.top];" % pane,
                window=window)
    xdo("mousemove", "--window", window_id(title), str(int(at[0] + ROW_HEADS + col * 88 + 44)), str(int(at[1] + SHEET_TOP + line * 26 + 13)))
    xdo("click", button)


def menu_in_frame(s, pane, window, title, check, where):
    """A real right-click on a cell: the engine's menu keeps no entry that reloads or navigates."""
    since = time.monotonic()
    cell_click(s, pane, "E6", window, title, "3")
    line = s.wait_for(lambda l: l.get("contextMenu") == window and l["_at"] > since, 30)
    name = "document-menu-%s.png" % ("main" if window == "main" else "window")
    screen_png(os.path.abspath(artifact(name)))
    if line["shown"]:
        press("Escape")
    check("a right-click in a workbook in %s offers no Reload or navigation (%s)" % (where, name),
          "reload" in line["offered"] and not NAVIGATION & set(line["shown"]), line)


def frame_has_keys(s, name, window="main"):
    """The workbook's frame holds the page's keyboard."""
    script = "return document.activeElement === (%s)?.querySelector('iframe.document-frame');" % (PANE % json.dumps(name))
    return wait_until(lambda: s.eval(script, window=window), bool, 30)


def keys_reach(s, home, name, cell, text, check, after):
    """With no click after `after`, the workbook's frame has the keys, and typed text and Return
    reach its selected cell."""
    has = frame_has_keys(s, name)
    type_text(text)
    press("Return")
    answer = reached(s, PANE % json.dumps(name), os.path.join(home, name), cell, text)
    check("after %s typed text reaches the workbook's cell with no click" % after,
          has and json.dumps(text) in json.dumps(answer), (has, answer))


def open_in_window(s, name):
    """"Open in new window" on the workbook shown in the main window: its window's label, once its view is ready."""
    pane = PANE % json.dumps(name)
    since = time.monotonic()
    real_click(s, "[...(%s).querySelectorAll('button')].find(b => b.textContent === 'Open in new window')" % pane)
    label = s.wait_for(lambda l: str(l.get("loaded", "")).startswith("detached-doc-") and l["_at"] > since, 60)["loaded"]
    poll_in(s, label, """const p = document.querySelector('[data-testid=document-pane]');
        return !!(p?.querySelector('iframe.document-frame') && !p.querySelector('.document-cover'));""")
    raised(title_of(name))
    return label


def documents(s, home, check):
    book, third = "book.xlsx", "third.xlsx"
    fx.show_files(s, book)
    activate(MAIN)
    real_click(s, row(book))
    sheet_ready(s, book)
    menu_in_frame(s, PANE % json.dumps(book), "main", MAIN, check, "the main window")

    label = open_in_window(s, book)
    menu_in_frame(s, "document.querySelector('[data-testid=document-pane]')", label, title_of(book), check, "a document window")
    away = s.poll("return document.querySelector('[data-testid=pane-away]')?.innerText ?? null;", bool, 15)
    shot(s, "document-window-place.png")
    check("the main area shows where the document is, with a way there",
          "This document is open in its own window." in away and "Go to window" in away, away)

    # The Files tree and the tab raise the window the file lives in.
    for how, element in (("its row in the Files tree", row(book)), ("its tab", tab_of(book))):
        activate(MAIN)
        real_click(s, element)
        up = raised(title_of(book))
        if how == "its tab":
            screen_png(os.path.abspath(artifact("document-window-raised.png")))
        check("a click on %s raises the document's window" % how, up, (active_window(), windows_titled(title_of(book))))

    # Move back: the workbook shows in the main window, raised, and takes typed keys with no click
    # (into its first cell, the one selected when it opened); the typed cell leaves it unsaved.
    click_in(s, "[...document.querySelectorAll('button')].find(b => b.textContent === 'Move back to main window')", label, title_of(book))
    sheet_ready(s, book)
    check("Move back to main window shows the workbook in the main window, raised", raised(MAIN), active_window())
    keys_reach(s, home, book, "A1", "back1", check, "Move back to main window")

    # Split with an open tab: the joined workbook takes the keys; Remove from split (of it, from its
    # pane's menu) shows it alone, with the keys in its grid (the cells below, as Return moves on).
    real_click(s, row(third))
    sheet_ready(s, third)
    real_click(s, "document.querySelector('.split-action')")
    real_click(s, "[...document.querySelectorAll('[role=menuitem]')].find(b => b.textContent === %s)" % json.dumps(book))
    s.poll("return document.querySelectorAll('.pane-in-grid').length;", lambda v: v == 2, 30)
    keys_reach(s, home, book, "A2", "split1", check, "Split with an open tab")
    real_click(s, "(%s).querySelector('.document-header')" % (PANE % json.dumps(book)), "3")
    real_click(s, "[...document.querySelectorAll('[role=menuitem]')].find(b => b.textContent === 'Remove from split')")
    s.poll("return document.querySelectorAll('.pane-in-grid').length;", lambda v: v == 0, 30)
    shot(s, "document-keys-after-split.png")
    keys_reach(s, home, book, "A3", "alone1", check, "Remove from split")

    # Two more workbooks with typed cells in the main window, and one in its own window.
    for name in ("fourth.xlsx", "fifth.xlsx"):
        activate(MAIN)
        real_click(s, row(name))
        sheet_ready(s, name)
        cell_click(s, PANE % json.dumps(name), "B2", "main", MAIN)
        type_text("main1")
        press("Return")
        reached(s, PANE % json.dumps(name), os.path.join(home, name), "B2", "main1")
    real_click(s, row(third))
    sheet_ready(s, third)
    label = open_in_window(s, third)
    pane = "document.querySelector('[data-testid=document-pane]')"
    cell_click(s, pane, "B2", label, title_of(third))
    type_text("win1")
    press("Return")
    s.poll("return true;", lambda _: (tab_state(s, third) or {}).get("mark") == "●", 30)
    activate(MAIN)
    real_click(s, "document.querySelector('.title-close')")
    question = s.poll(CONFIRM, lambda v: v and "Close and discard" in v, 15)
    shot(s, "document-close-names-all.png")
    press("Escape")
    s.poll(CONFIRM, lambda v: v is None, 15)
    check("with four workbooks unsaved the close question names the document window's first, then the main window's",
          "A document window has unsaved changes. Unsaved changes to third.xlsx, book.xlsx, fourth.xlsx and 1 more will be lost." in question,
          question)

    # A word still being typed in that window is kept; discarding the tab in the main window closes
    # the window, and a kill right after brings nothing of it back.
    activate(title_of(third))
    cell_click(s, pane, "B3", label, title_of(third))
    type_text("discarded-wintabx-2")
    shelved(s, home, "B3", "discarded-wintabx-2")
    activate(MAIN)
    real_click(s, tab_of(third) + ".querySelector('.tab-button[aria-label^=\"Close\"]')")
    asked = s.poll(CONFIRM, lambda v: v and "Discard" in v, 15)
    real_click(s, "[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent === 'Discard')")
    gone = s.poll(WINDOWS, lambda v: isinstance(v, list) and label not in v, 30)
    closed = not wait_until(lambda: windows_titled(title_of(third)), lambda v: not v, 30)
    os.kill(s.proc.pid, signal.SIGKILL)
    s.wait_exit(60)
    check("discarding the tab of a document in its own window closes that window, after the question",
          "Discard unsaved changes?" in asked and label not in gone and closed, (asked, gone))


def discarded_and_window_end(s, home, check):
    """After the kill that followed the discard: nothing of the discarded workbook comes back. Then a
    cell typed in a document window, and SIGTERM 0.3 s after Return: back, or named, at the next start."""
    third, name = "third.xlsx", "win.xlsx"
    fx.show_files(s, name)
    tab = s.eval("return !!(%s);" % tab_of(third))
    values = []
    if tab:
        real_click(s, tab_of(third))
        sheet_ready(s, third)
        values = [reached(s, PANE % json.dumps(third), os.path.join(home, third), cell, None) for cell in ("B2", "B3")]
    kept = shelved_cells(home)
    check("tab × and Discard for a document in its own window, then kill -9: the discarded cells do not come back",
          "win1" not in json.dumps(values) and "discarded-" not in json.dumps(values)
          and not any(c and (c.get("B2") == ("s", "win1") or "B3" in c) for c in kept.values()), (tab, values, kept))

    activate(MAIN)
    real_click(s, row(name))
    sheet_ready(s, name)
    label = open_in_window(s, name)
    cell_click(s, "document.querySelector('[data-testid=document-pane]')", "B2", label, title_of(name))
    type_text("win-term")
    press("Return")
    time.sleep(0.3)  # pacing: the moment of the end, not a wait for anything
    s.proc.send_signal(signal.SIGTERM)
    s.wait_exit(60)
    s.close()
    s = Program(home=home)
    fx.show_files(s, name)
    outcome, seen = back_or_named(s, home, name, "B2", "win-term")
    check("a cell typed in a document window, then SIGTERM 0.3 s after Return: back, or named (%s)" % outcome, outcome in ("back", "named"), seen)
    return s


def reattached_terminal(s, check):
    """A terminal tab dragged out of the window with the pointer, then reattached with a click:
    typed keys run in it with no click, and no tab title is selected."""
    activate(MAIN)
    main_id = window_id(MAIN)
    # Room beside the main window for the drop.
    xdo("windowmove", main_id, "0", "0")
    xdo("windowsize", "--sync", main_id, "1000", "700")
    s.poll("return window.innerWidth <= 1000;", bool, 30)
    s.eval("""document.dispatchEvent(new KeyboardEvent('keydown', {key: 'T', code: 'KeyT', ctrlKey: true,
        shiftKey: true, bubbles: true})); return true;""")
    tab = s.poll("""const t = [...document.querySelectorAll('[role=tab]')].find(t => t.querySelector('.tab-title').textContent === 'bash');
        return t ? t.dataset.tabId : null;""", bool, 30)
    texts = "return Object.values(window.__quillmarkTerminalTexts ? window.__quillmarkTerminalTexts() : {}).join('\\n');"
    s.poll(texts, lambda v: v and v.strip(), 60)
    x, y = s.eval("const r = document.querySelector('[role=tab][data-tab-id=\"%s\"] .tab-title').getBoundingClientRect(); return [r.left + 4, r.top + r.height / 2];" % tab)
    xdo("mousemove", "--window", main_id, str(int(x)), str(int(y)))
    xdo("mousedown", "1")
    for step in range(1, 9):
        xdo("mousemove", "--window", main_id, str(int(x) + 140 * step), str(int(y) + 90 * step))
    since = time.monotonic()
    xdo("mouseup", "1")
    label = s.wait_for(lambda l: l.get("loaded") == "detached-" + tab and l["_at"] > since, 60)["loaded"]
    poll_in(s, label, "return !!document.querySelector('.detached-reattach:not([disabled])');")
    dragged = s.eval(SELECTED)

    click_in(s, "document.querySelector('.detached-reattach')", label, "^Terminal ")
    s.poll(WINDOWS, lambda v: isinstance(v, list) and label not in v, 30)
    s.poll("return !!document.querySelector('[data-pane-tab=\"%s\"] .xterm-helper-textarea');" % tab, bool, 30)
    up = raised(MAIN)
    focused = wait_until(lambda: s.eval("return !!document.activeElement?.closest('[data-pane-tab=\"%s\"] .xterm');" % tab), bool, 30)
    type_text("echo back-$((6*7))")
    press("Return")
    ran = wait_until(lambda: s.eval(texts), lambda v: v and "back-42" in v, 30)
    shot(s, "terminal-reattached-keys.png")
    selected = s.eval(SELECTED)
    check("after Reattach typed keys run in the terminal with no click",
          up and focused and ran and "back-42" in ran, (up, focused, (ran or "")[-200:]))
    check("no tab title is left selected after the drag out and after Reattach", dragged == "" and selected == "", (dragged, selected))


def main():
    home = tempfile.mkdtemp(prefix="qm-e2e-docwin-")
    books = (("book.xlsx", {"A1": "Item", "B1": "Cost"}), ("third.xlsx", {"A1": "Third"}), ("fourth.xlsx", {"A1": "Fourth"}),
             ("fifth.xlsx", {"A1": "Fifth"}), ("win.xlsx", {"A1": "Window"}))
    for name, cells in books:
        with open(os.path.join(home, name), "wb") as f:
            f.write(fx.xlsx(cells))
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = Program(home=home)
    try:
        documents(s, home, check)
        s.close()
        s = Program(home=home)
        s = discarded_and_window_end(s, home, check)
        reattached_terminal(s, check)
    except Exception:
        screen_png(os.path.abspath(artifact("document-windows-failure.png")))
        raise
    finally:
        s.close()
        wm.terminate()
        wm.wait(10)
    sys.exit(check.status())


if __name__ == "__main__":
    main()
