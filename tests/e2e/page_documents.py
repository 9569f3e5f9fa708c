#!/usr/bin/env python3
"""End-to-end checks of document panes and providers in the real program under Xvfb: an .xlsx
opens in the included "Spreadsheet editor" on its own origin, takes cells typed with real key
presses and clicks (XTest through xdotool) and saves them on Ctrl+S pressed inside its frame; text
still in the cell editor counts as unsaved (header, tab dot, closing the tab or the window asks) and
Ctrl+S with a refused input open leaves the workbook unsaved; a typed cell stays, unsaved, while
another tab, another project and a split are shown and Ctrl+S then writes it; Shift+Tab commits and
moves one cell left; after "Close and discard" a restart shows no unsaved mark; an agent operation with save
(emitted as "document-operation-request") asks "Save changes from an agent?" and Save writes the
cell to disk with a backup; an agent hand-over through the real ticket path opens a document tab
and answers with the operations; fixture providers installed through the real commands: a
hostile one whose probes (the command channel, the gateway's root, another provider's origin,
parent.document, top.document, RTCPeerConnection) all fail and whose forged "document/error" to
top never shows, and one that never sends ready (the 15 s text); a document window takes the
pane, runs an agent's operation and hands the tab back; the Documents settings page
reviews, installs and removes a provider, and "Always use this" lands in the settings file. Cells
typed just before SIGTERM or kill -9 come back or are named at the next start; Reload then Discard
is final; a workbook deleted on disk offers to write its kept edits back; one changed on disk asks
again at Ctrl+S after Cancel.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_documents.py"""

import base64
import io
import itertools
import json
import os
import signal
import sys
import tempfile
import time
import zipfile
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(__file__))
import doc_fixtures as fx  # noqa: E402
from doc_fixtures import PANE, row, shot  # noqa: E402
from harness import Checks, Program, artifact, focus_window, press, real_click, type_text, window_id, xdo  # noqa: E402

CONFIRM = "return document.querySelector('[role=alertdialog], .modal')?.innerText ?? null;"
SHEET_NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
# The spreadsheet editor's layout inside its frame: the top bar with the name box and formula bar,
# then the column heads; 52-pixel row heads, 88-pixel columns, 26-pixel rows.
SHEET_TOP = 31 + 26
ROW_HEADS = 52


def click_cell(s, pane, address, double=False):
    """A real click on a cell of the spreadsheet editor's frame in `pane`."""
    col = ord(address[0]) - ord("A")
    row = int(address[1:]) - 1
    at = s.eval("const r = (%s).querySelector('iframe.document-frame').getBoundingClientRect(); return [r.left, r.top];" % pane)
    x = int(at[0] + ROW_HEADS + col * 88 + 44)
    y = int(at[1] + SHEET_TOP + row * 26 + 13)
    xdo("mousemove", "--window", window_id(), str(x), str(y))
    xdo("click", *(["--repeat", "2"] if double else []), "1")
    # Keys travel apart from the pointer and can overtake its press: the first key typed next is
    # only sure to reach the grid once the press has put the keyboard in the frame.
    s.poll("return document.activeElement === (%s).querySelector('iframe.document-frame');" % pane, bool, 30)


READS = itertools.count()


def reached(s, pane, path, cell, text):
    """Asks the workbook for `cell`, as an agent's read-range does, until it holds `text`: the keys
    typed for it have arrived. A real click may overtake keys still on their way to the frame.
    With `text` None, asks once."""
    scope = s.eval("return (%s).dataset.scope;" % pane)
    s.eval("""if (!window.__reads) {
            window.__reads = {};
            const send = window.fetch;
            window.fetch = (url, init) => {
                if (String(url).endsWith('/document_request_complete')) { const b = JSON.parse(init.body); window.__reads[b.id] = b; }
                return send(url, init);
            };
        }
        return true;""")
    deadline = time.monotonic() + 30
    while True:
        ident = "read-%s-%d" % (cell, next(READS))
        s.request({"emit": "document-operation-request", "payload": {
            "id": ident, "project": scope, "path": path, "operation": "read-range", "arguments": {"range": "%s:%s" % (cell, cell)}}})
        answer = s.poll("return window.__reads[%s] ?? null;" % json.dumps(ident), bool, 30)
        if text is None or json.dumps(text) in json.dumps(answer) or time.monotonic() > deadline:
            return answer
        time.sleep(0.2)


def workbook_cells(data):
    """{address: (kind, value)} of the first sheet: ("n", number text), ("s", text) or ("f", formula)."""
    with zipfile.ZipFile(data) as z:
        names = z.namelist()
        shared = []
        if "xl/sharedStrings.xml" in names:
            for si in ElementTree.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", SHEET_NS):
                shared.append("".join(t.text or "" for t in si.iter("{%s}t" % SHEET_NS["m"])))
        sheet = ElementTree.fromstring(z.read("xl/worksheets/sheet1.xml"))
    cells = {}
    for c in sheet.iter("{%s}c" % SHEET_NS["m"]):
        f = c.find("m:f", SHEET_NS)
        v = c.find("m:v", SHEET_NS)
        kind = c.get("t", "n")
        if f is not None:
            cells[c.get("r")] = ("f", f.text)
        elif kind == "s":
            cells[c.get("r")] = ("s", shared[int(v.text)])
        elif kind == "inlineStr":
            cells[c.get("r")] = ("s", "".join(t.text or "" for t in c.iter("{%s}t" % SHEET_NS["m"])))
        elif kind == "str":
            cells[c.get("r")] = ("s", v.text if v is not None else "")
        elif v is not None:
            cells[c.get("r")] = ("n", v.text)
    return cells


def backups_of(home, name):
    folder = os.path.join(home, ".local", "share", "com.hollowbrook.app", "document-backups")
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith("-" + name)] if os.path.isdir(folder) else []


def typing_in_cells(s, home, check):
    """Cells typed with real keys on a freshly opened workbook, saved with Ctrl+S from inside the
    in-place editor, read back from the file."""
    path = os.path.join(home, "typed.xlsx")
    original = open(path, "rb").read()
    pane = PANE % json.dumps("typed.xlsx")
    s.eval("%s.click(); return true;" % row("typed.xlsx"))
    s.poll("const p = %s; return !!(p?.querySelector('iframe.document-frame') && !p.querySelector('.document-cover'));" % pane, bool, 60)
    focus_window()
    header = "return (%s).querySelector('.document-status').textContent;" % pane

    # The first click on the fresh workbook gives the grid the keyboard: typing opens the editor,
    # and every character stays in it.
    click_cell(s, pane, "B3")
    type_text("310")
    shot(s, "document-sheet-typing.png")
    press("Return")
    type_text("xy")
    press("Tab")
    type_text("=B3/2")
    press("Return")
    s.poll(header, lambda v: v == "Unsaved changes", 15)
    reached(s, pane, path, "C4", "=B3/2")
    # A click, then Down moves the selection.
    click_cell(s, pane, "D2")
    press("Down")
    type_text("done")
    press("Return", "Up")
    # An input that cannot be stored keeps the editor open with its text, beside the refusal.
    type_text("=SUM(A1")
    press("Return")
    shot(s, "document-sheet-refused.png")
    press("Escape", "Down")
    type_text("last")
    shot(s, "document-sheet-before-save.png")
    # Ctrl+S while the in-place editor is open saves, the editor's text included.
    press("ctrl+s")
    saved = s.poll(header, lambda v: v == "Saved", 30)
    s.poll("return true;", lambda _: open(path, "rb").read() != original, 15)
    shot(s, "document-sheet-saved.png")
    cells = workbook_cells(path)
    expected = {"A1": ("s", "Item"), "B1": ("s", "Cost"), "A3": ("s", "Rent"), "B3": ("n", "310"),
                "B4": ("s", "xy"), "C4": ("f", "B3/2"), "D3": ("s", "done"), "D4": ("s", "last")}
    check("310 Enter fills B3 and moves to B4; xy Tab fills B4 and moves to C4; the formula lands in C4",
          {k: cells.get(k) for k in ("B3", "B4", "C4")} == {k: expected[k] for k in ("B3", "B4", "C4")}, cells)
    check("a click on D2, then Down, types into D3; the refused formula leaves D3 as it was",
          cells.get("D3") == expected["D3"], cells)
    check("Ctrl+S inside the editor saves, the open editor's text included, and nothing else changed",
          saved == "Saved" and cells == expected, cells)
    backups = backups_of(home, "typed.xlsx")
    check("the save keeps a backup of the file as it was", backups and open(backups[-1], "rb").read() == original, backups)


def tab_of(name):
    """The tab bar's tab of a file, found by its title."""
    return "[...document.querySelectorAll('[role=tab]')].find(t => t.querySelector('.tab-title')?.textContent === %s)" % json.dumps(name)


def tab_state(s, name):
    return s.eval("""const t = %s; const b = t?.querySelector('.tab-button[aria-label^="Close"]');
        return t ? {close: b.getAttribute('aria-label'), mark: b.textContent} : null;""" % tab_of(name))


def unsaved_cells(s, home, check):
    """Text still in the in-place editor is an unsaved change: the header, the tab's dot, closing
    the tab and the window ask; Ctrl+S with a refused input open saves what was committed and
    leaves the workbook unsaved."""
    path = os.path.join(home, "draft.xlsx")
    original = open(path, "rb").read()
    pane = PANE % json.dumps("draft.xlsx")
    header = "return (%s).querySelector('.document-status').textContent;" % pane
    s.eval("%s.click(); return true;" % row("draft.xlsx"))
    s.poll("const p = %s; return !!(p?.querySelector('iframe.document-frame') && !p.querySelector('.document-cover'));" % pane, bool, 60)
    focus_window()
    click_cell(s, pane, "B2")
    type_text("typed9")
    typed = s.poll(header, lambda v: v == "Unsaved changes", 15)
    tab = tab_state(s, "draft.xlsx")
    shot(s, "document-sheet-draft.png")
    check("typed9 still in the cell editor shows \"Unsaved changes\" and the tab's dot",
          typed == "Unsaved changes" and tab == {"close": "Close unsaved tab", "mark": "●"}, tab)

    real_click(s, tab_of("draft.xlsx") + ".querySelector('.tab-button[aria-label^=\"Close\"]')")
    question = s.poll(CONFIRM, bool, 15)
    focused = s.eval("return document.activeElement?.textContent ?? null;")
    shot(s, "document-sheet-close-asks.png")
    press("Escape")
    s.poll(CONFIRM, lambda v: v is None, 15)
    kept = {"tab": tab_state(s, "draft.xlsx"), "header": s.eval(header)}
    check("closing it asks to discard, Cancel focused; Escape keeps the tab unsaved",
          "Discard unsaved changes?" in question and "Your edits to this document have not been saved." in question and focused == "Cancel"
          and kept == {"tab": {"close": "Close unsaved tab", "mark": "●"}, "header": "Unsaved changes"}, (question, focused, kept))

    # Ctrl+S with a refused input open: the committed typed9 is written, the workbook stays unsaved.
    click_cell(s, pane, "D2")
    type_text("=SUM(A1")
    press("Return")
    press("ctrl+s")
    s.poll("return true;", lambda _: open(path, "rb").read() != original, 30)
    after = s.poll("return {header: (%s).querySelector('.document-status').textContent};" % pane, lambda v: v["header"] != "Saving…", 15)
    after["tab"] = tab_state(s, "draft.xlsx")
    shot(s, "document-sheet-refused-save.png")
    cells = workbook_cells(path)
    check("Ctrl+S with =SUM(A1 refused in the editor saves typed9 and leaves the workbook unsaved",
          cells.get("B2") == ("s", "typed9") and "D2" not in cells
          and after == {"header": "Unsaved changes", "tab": {"close": "Close unsaved tab", "mark": "●"}}, (after, cells))

    # The window's close check: a restart would not bring the open input back.
    real_click(s, "document.querySelector('.title-close')")
    question = s.poll(CONFIRM, bool, 15)
    shot(s, "document-close-window-asks.png")
    press("Escape")
    s.poll(CONFIRM, lambda v: v is None, 15)
    check("closing the window asks before the workbook's unsaved input is lost",
          "Close Quillmark?" in question and "Unsaved changes to draft.xlsx will be lost." in question and "Close and discard" in question, question)

    # Discard closes the tab; the file keeps what was saved.
    real_click(s, tab_of("draft.xlsx") + ".querySelector('.tab-button[aria-label^=\"Close\"]')")
    s.poll(CONFIRM, bool, 15)
    real_click(s, "[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent === 'Discard')")
    s.poll("return !(%s);" % tab_of("draft.xlsx"), bool, 15)
    check("Discard closes the workbook's tab", workbook_cells(path) == cells, workbook_cells(path))


def shown_pane(name):
    """The document pane of a file while its tab is on screen."""
    return "(%s)?.closest('.pane-shown') && (%s)" % (PANE % json.dumps(name), PANE % json.dumps(name))


def sheet_ready(s, name):
    s.poll("const p = %s; return !!(p?.querySelector('iframe.document-frame') && !p.querySelector('.document-cover'));" % shown_pane(name), bool, 60)


def pick_project(s, name):
    """Opens the project picker and clicks the tile of the project `name`."""
    tile = "[...document.querySelectorAll('.project-tile')].find(t => t.getAttribute('aria-label') === %s)" % json.dumps(name)
    # The card toggles the picker, which may still be closing after a project was opened.
    for _ in range(5):
        real_click(s, "document.querySelector('.project-card-active')")
        try:
            s.poll("return !!(%s)?.getBoundingClientRect().width;" % tile, bool, 5)
            break
        except TimeoutError:
            pass
    # The picker slides open: the tile is clicked once it stands still.
    where = "const r = (%s)?.getBoundingClientRect(); return r ? [r.left, r.top, r.width] : null;" % tile
    last = [None]

    def still(v):
        same = v is not None and v == last[0]
        last[0] = v
        return same
    s.poll(where, still, 15)
    real_click(s, tile)
    s.poll("return document.querySelector('.project-card-active .project-name')?.textContent;", lambda v: v == name, 30)


def edits_kept(s, home, other, check):
    """A value typed into a workbook stays in its pane, unsaved, while another tab, another project
    and a split are shown; Ctrl+S then writes it. Shift+Tab commits and moves one cell left."""
    name = "kept.xlsx"
    path = os.path.join(home, name)
    original = open(path, "rb").read()
    pane = PANE % json.dumps(name)
    header = "return (%s)?.querySelector('.document-status')?.textContent ?? null;" % pane
    real_click(s, row(name))
    sheet_ready(s, name)
    focus_window()
    click_cell(s, pane, "B2")
    type_text("keep-me-please")
    press("Return")
    s.poll(header, lambda v: v == "Unsaved changes", 15)
    reached(s, pane, path, "B2", "keep-me-please")

    def kept(how, screenshot):
        real_click(s, tab_of(name))
        sheet_ready(s, name)
        state = {"header": s.eval(header), "tab": tab_state(s, name), "error": s.eval("return !!(%s).querySelector('.document-cover');" % pane)}
        value = reached(s, pane, path, "B2", "keep-me-please")
        shot(s, screenshot)
        check("B2 typed, then %s: the workbook shows keep-me-please, unsaved" % how,
              state == {"header": "Unsaved changes", "tab": {"close": "Close unsaved tab", "mark": "●"}, "error": False}
              and "keep-me-please" in json.dumps(value), (state, value))

    real_click(s, tab_of("typed.xlsx"))
    sheet_ready(s, "typed.xlsx")
    kept("another tab shown", "document-kept-tab-switch.png")

    real_click(s, "document.querySelector('.project-card-active')")
    s.request({"choose": [other]})
    real_click(s, "document.querySelector('.project-open')")
    s.poll("return document.querySelector('.project-card-active .project-name')?.textContent;", lambda v: v == os.path.basename(other), 30)
    pick_project(s, "Home")
    kept("another project shown", "document-kept-project-switch.png")

    real_click(s, "(%s).querySelector('.document-header')" % pane, "3")
    entry = "[...document.querySelectorAll('.menu-floating button')].find(b => b.textContent === 'Split right')"
    s.poll("return !!(%s);" % entry, bool, 15)
    real_click(s, entry)
    s.poll("return document.querySelectorAll('.pane-in-grid').length;", lambda v: v == 2, 30)
    real_click(s, tab_of("typed.xlsx"))
    sheet_ready(s, "typed.xlsx")
    kept("a split made and left", "document-kept-split.png")

    # Shift+Tab, inside the editor and on the grid, commits and moves one cell left.
    click_cell(s, pane, "D6")
    type_text("a1")
    press("shift+Tab")
    type_text("b2")
    press("Return")
    # The click must not overtake the Return still on its way: it would land first and the Return move on from D3.
    reached(s, pane, path, "C6", "b2")
    click_cell(s, pane, "D3")
    press("shift+Tab")
    type_text("c3")
    press("Return")
    reached(s, pane, path, "C3", "c3")
    shot(s, "document-sheet-shift-tab.png")
    press("ctrl+s")
    saved = s.poll(header, lambda v: v == "Saved", 30)
    s.poll("return true;", lambda _: open(path, "rb").read() != original, 15)
    cells = workbook_cells(path)
    check("Ctrl+S afterwards writes the kept B2", saved == "Saved" and cells.get("B2") == ("s", "keep-me-please"), cells)
    check("D6 a1, Shift+Tab, b2: D6 holds a1 and C6 b2; Shift+Tab on the grid from D3 types into C3, D3 kept",
          {k: cells.get(k) for k in ("D6", "C6", "D3", "C3")} == {"D6": ("s", "a1"), "C6": ("s", "b2"), "D3": ("s", "x"), "C3": ("s", "c3")}, cells)


def discard_on_close(s, home, check):
    """Typed cells, then "Close and discard" in the window's close question."""
    name = "kept.xlsx"
    pane = PANE % json.dumps(name)
    real_click(s, tab_of(name))
    sheet_ready(s, name)
    focus_window()
    click_cell(s, pane, "C2")
    type_text("gone")
    press("Return")
    s.poll("return (%s).querySelector('.document-status').textContent;" % pane, lambda v: v == "Unsaved changes", 15)
    shelved(s, home, "C2", "gone")
    real_click(s, "document.querySelector('.title-close')")
    question = s.poll(CONFIRM, bool, 15)
    check("closing the window names the workbook's unsaved edits", "Unsaved changes to kept.xlsx will be lost." in question, question)
    real_click(s, "[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent === 'Close and discard')")
    return s.wait_exit(30)


def no_unsaved_mark(s, home, check):
    """After "Close and discard" and a start, the workbook's tab and pane say nothing is unsaved,
    and the edits kept against a crash are gone."""
    name = "kept.xlsx"
    tab = s.poll("return (%s) ? true : null;" % tab_of(name), bool, 30) and tab_state(s, name)
    real_click(s, tab_of(name))
    sheet_ready(s, name)
    header = s.eval("return (%s).querySelector('.document-status').textContent;" % shown_pane(name))
    shot(s, "document-discarded-restart.png")
    check("after Close and discard and a restart the workbook's tab has no dot and its pane says Saved, nothing kept",
          tab == {"close": "Close tab", "mark": "×"} and header == "Saved" and not shelved_cells(home), (tab, header, shelved_cells(home)))


def after_restart(s, home, check):
    """The same workbook after the program restarts: a click gives the grid the keyboard again."""
    path = os.path.join(home, "typed.xlsx")
    before = open(path, "rb").read()
    pane = PANE % json.dumps("typed.xlsx")
    fx.show_files(s, "typed.xlsx")
    if not s.eval("return !!(%s);" % pane):
        s.eval("%s.click(); return true;" % row("typed.xlsx"))
    s.poll("const p = %s; return !!(p?.querySelector('iframe.document-frame') && !p.querySelector('.document-cover'));" % pane, bool, 60)
    focus_window()
    click_cell(s, pane, "A1")
    press("Down")
    type_text("Fee")
    press("Return")
    reached(s, pane, path, "A2", "Fee")
    # A double click opens the editor on the cell's input, with the caret at its end.
    click_cell(s, pane, "B3", double=True)
    type_text("5")
    press("Return", "ctrl+s")
    s.poll("return true;", lambda _: open(path, "rb").read() != before, 30)
    shot(s, "document-sheet-restarted.png")
    cells = workbook_cells(path)
    check("after a restart, a click on A1 then Down types into A2, a double click edits B3, and Ctrl+S saves both",
          cells.get("A2") == ("s", "Fee") and cells.get("B3") == ("n", "3105"), cells)


def shelf_of(home):
    return os.path.join(home, ".local", "share", "com.hollowbrook.app", "unsaved-documents")


def shelved_cells(home):
    """{tab id: cells} of the workbooks the data folder keeps unsaved edits of (after their version)."""
    shelf = shelf_of(home)
    found = {}
    for key in sorted(os.listdir(shelf)) if os.path.isdir(shelf) else []:
        with open(os.path.join(shelf, key), "rb") as f:
            blob = f.read()
        try:
            found[key] = workbook_cells(io.BytesIO(blob[64:]))
        except (zipfile.BadZipFile, KeyError):
            found[key] = None
    return found


def shelved(s, home, cell, value):
    """Waits until the kept edits of the data folder hold `value` in `cell`."""
    return s.poll("return true;", lambda _: any(c and c.get(cell) == ("s", value) for c in shelved_cells(home).values()), 30)


def kept_after_session_end(check):
    """Cells typed into a workbook and not saved come back after SIGTERM (a logout) and after
    kill -9, unsaved and not on disk until Ctrl+S; edits made in a document window come back too."""
    home = tempfile.mkdtemp(prefix="qm-e2e-doc-end-")
    name = "ended.xlsx"
    path = os.path.join(home, name)
    with open(path, "wb") as f:
        f.write(fx.xlsx({"A1": "Item", "B1": "Cost"}))
    original = open(path, "rb").read()
    pane = PANE % json.dumps(name)
    header = "return (%s)?.querySelector('.document-status')?.textContent ?? null;" % pane
    unsaved = {"header": "Unsaved changes", "tab": {"close": "Close unsaved tab", "mark": "●"}}

    def typed(cell, text):
        focus_window()
        click_cell(s, pane, cell)
        type_text(text)
        press("Return")
        reached(s, pane, path, cell, text)
        shelved(s, home, cell, text)

    def restarted(screenshot, cells):
        nonlocal s
        s = Program(home=home)
        fx.show_files(s, name)
        tab = s.poll("return (%s) ? true : null;" % tab_of(name), bool, 30) and s.poll(
            "const t = %s; return t?.querySelector('.tab-button[aria-label^=\"Close\"]').textContent;" % tab_of(name), lambda v: v == "●", 30)
        real_click(s, tab_of(name))
        sheet_ready(s, name)
        values = {cell: reached(s, pane, path, cell, text) for cell, text in cells.items()}
        state = {"header": s.poll(header, lambda v: v == "Unsaved changes", 30), "tab": tab_state(s, name)}
        shot(s, screenshot)
        return tab, state, values, open(path, "rb").read() == original

    s = Program(home=home)
    try:
        fx.show_files(s, name)
        real_click(s, row(name))
        sheet_ready(s, name)
        typed("B2", "after-term")
        s.proc.send_signal(signal.SIGTERM)
        s.wait_exit(60)
        tab, state, values, untouched = restarted("document-kept-after-sigterm.png", {"B2": "after-term"})
        check("a typed cell comes back after SIGTERM, unsaved, its tab marked from the start, the file untouched",
              tab == "●" and state == unsaved and "after-term" in json.dumps(values) and untouched, (tab, state, values, untouched))

        typed("C2", "after-kill")
        os.kill(s.proc.pid, signal.SIGKILL)
        s.wait_exit(60)
        tab, state, values, untouched = restarted("document-kept-after-kill.png", {"B2": "after-term", "C2": "after-kill"})
        check("typed cells come back after kill -9, unsaved, the file untouched",
              tab == "●" and state == unsaved and "after-term" in json.dumps(values["B2"]) and "after-kill" in json.dumps(values["C2"])
              and untouched, (tab, state, values, untouched))

        press("ctrl+s")
        s.poll(header, lambda v: v == "Saved", 30)
        s.poll("return true;", lambda _: open(path, "rb").read() != original, 30)
        s.poll("return true;", lambda _: not shelved_cells(home), 30)
        cells = workbook_cells(path)
        check("Ctrl+S writes the cells that came back and keeps nothing more",
              cells.get("B2") == ("s", "after-term") and cells.get("C2") == ("s", "after-kill"), cells)

        # A document window's edits are kept under the same tab.
        scope = s.eval("return (%s).dataset.scope;" % pane)
        s.eval("[...(%s).querySelectorAll('button')].find(b => b.textContent === 'Open in new window').click(); return true;" % pane)
        label = s.wait_for(lambda l: str(l.get("loaded", "")).startswith("detached-doc-"), 60)["loaded"]
        poll_window(s, label, """const p = document.querySelector('[data-testid=document-pane]');
            return p?.querySelector('iframe.document-frame') && !p.querySelector('.document-cover') ? true : null;""", 60)
        s.request({"emit": "document-operation-request", "payload": {
            "id": "window-edit", "project": scope, "path": path, "operation": "set-cells", "arguments": {"cells": {"D2": "in-window"}}}})
        shelved(s, home, "D2", "in-window")
        os.kill(s.proc.pid, signal.SIGKILL)
        s.wait_exit(60)
        tab, state, values, _ = restarted("document-kept-from-window.png", {"D2": "in-window"})
        saved = open(path, "rb").read()
        check("a cell set in a document window comes back in the main window after kill -9, unsaved",
              tab == "●" and state == unsaved and "in-window" in json.dumps(values) and workbook_cells(io.BytesIO(saved)) == cells,
              (tab, state, values))
    except Exception:
        s.screenshot(os.path.abspath(artifact("document-kept-failure.png")))
        raise
    finally:
        s.close()


LOST = "return document.querySelector('.lost-edits')?.innerText ?? '';"
CHOICE = "[...document.querySelectorAll('[role=alertdialog] button')].find(b => b.textContent === %s)"


def read_cell(s, pane, path, cell):
    """The cell's value as the workbook's read-range answers it now."""
    return reached(s, pane, path, cell, None)


def back_or_named(s, home, name, cell, text):
    """After a start: "back" when the workbook's tab is unsaved and its cell holds `text`, "named"
    when the start's notice names the file, else what was seen."""
    path = os.path.join(home, name)
    s.poll("return (%s) ? true : null;" % tab_of(name), bool, 30)
    real_click(s, tab_of(name))
    sheet_ready(s, name)
    # The start's reading of the kept edits ends long before a workbook's view is ready.
    notice, mark = s.eval(LOST), tab_state(s, name)["mark"]
    if path in notice:
        return "named", notice
    value = reached(s, PANE % json.dumps(name), path, cell, text)
    return ("back" if mark == "●" and json.dumps(text) in json.dumps(value) else "lost"), (mark, value, notice)


def ends_at_any_moment(check):
    """Cells typed just before the program ends, however it ends, come back or are named at the next
    start: a word still in the cell editor at SIGTERM (the kept copy holds it before the end), a
    first cell entered 100 ms before kill -9, and one entered just before SIGTERM, once the workbook
    holds it (two workbooks each). A discard is final: Reload then Discard, then kill -9 as soon as
    the tab says it is saved, brings nothing back. A workbook deleted on disk keeps its kept edits and offers to write them back at
    its path; one changed on disk asks again at Ctrl+S after Cancel, and Overwrite writes them."""
    home = tempfile.mkdtemp(prefix="qm-e2e-doc-ends-")
    books = ["w1.xlsx", "w2.xlsx", "w3.xlsx", "w4.xlsx", "w5.xlsx", "discard.xlsx", "gone.xlsx", "changed.xlsx"]
    for name in books:
        with open(os.path.join(home, name), "wb") as f:
            f.write(fx.xlsx({"A1": "Item", "B1": "Cost"}))
    # [workbook, how the program ends after the typing, whether the typing ends with Return]
    trials = [("w1.xlsx", "SIGTERM while the word is in the cell editor", False), ("w2.xlsx", "kill -9 100 ms after Return", True),
              ("w3.xlsx", "kill -9 100 ms after Return", True), ("w4.xlsx", "SIGTERM as soon as the cell holds it", True),
              ("w5.xlsx", "SIGTERM as soon as the cell holds it", True)]
    named_shot = False
    s = None
    try:
        for index, (name, how, enter) in enumerate(trials):
            s = Program(home=home)
            fx.show_files(s, name)
            if index:
                before, _, _ = trials[index - 1]
                outcome, seen = back_or_named(s, home, before, "B2", "typed-%d" % index)
                if outcome == "named" and not named_shot:
                    shot(s, "document-lost-named.png")
                    named_shot = True
                check("a first cell typed into %s, then %s: back, or named (%s)" % (before, trials[index - 1][1], outcome),
                      outcome in ("back", "named"), (seen, ended))
            fx.open_file(s, name)
            sheet_ready(s, name)
            focus_window()
            pane = PANE % json.dumps(name)
            click_cell(s, pane, "B2")
            text = "typed-%d" % (index + 1)
            type_text(text)
            if enter:
                press("Return")
            else:
                # What is kept while typing pauses holds the word as its cell's.
                shelved(s, home, "B2", text)
            if how.startswith("SIGTERM as soon"):
                # The workbook holds every key sent: none is still on its way when the end comes.
                reached(s, pane, os.path.join(home, name), "B2", text)
            if how.startswith("kill"):
                time.sleep(0.1)  # pacing: the moment of the end, not a wait for anything
                os.kill(s.proc.pid, signal.SIGKILL)
            else:
                s.proc.send_signal(signal.SIGTERM)
            s.wait_exit(60)
            ended = [line.strip() for line in s.stderr if "[session]" in line or "[documents]" in line]

        s = Program(home=home)
        fx.show_files(s, "discard.xlsx")
        outcome, seen = back_or_named(s, home, "w5.xlsx", "B2", "typed-5")
        if outcome == "named" and not named_shot:
            shot(s, "document-lost-named.png")
        check("a first cell typed into w5.xlsx, then %s: back, or named (%s)" % (trials[-1][1], outcome), outcome in ("back", "named"), (seen, ended))
        for name, value in (("gone.xlsx", "kept-gone"), ("changed.xlsx", "kept-changed"), ("discard.xlsx", "discarded-value")):
            fx.open_file(s, name)
            sheet_ready(s, name)
            focus_window()
            click_cell(s, PANE % json.dumps(name), "B2")
            type_text(value)
            press("Return")
            shelved(s, home, "B2", value)
        real_click(s, "[...(%s).querySelectorAll('button')].find(b => b.textContent === 'Reload from disk')" % (PANE % json.dumps("discard.xlsx")))
        s.poll(CONFIRM, lambda v: v and "Discard" in v, 15)
        real_click(s, CHOICE % json.dumps("Discard"))
        # The kill comes as soon as the discard has returned: the tab no longer says unsaved.
        s.poll("return true;", lambda _: (tab_state(s, "discard.xlsx") or {}).get("mark") == "×", 30, every=0.02)
        os.kill(s.proc.pid, signal.SIGKILL)
        s.wait_exit(60)
        os.remove(os.path.join(home, "gone.xlsx"))
        changed = os.path.join(home, "changed.xlsx")
        with open(changed, "wb") as f:
            f.write(fx.xlsx({"A1": "Item", "B1": "Cost", "C3": "outside"}))

        s = Program(home=home)
        fx.show_files(s, "discard.xlsx")
        # The workbook changed on disk: its pane, kept while hidden as it holds edits, asks at once.
        # Cancel; then Ctrl+S asks again and Overwrite writes the kept edits over the change.
        asked = s.poll(CONFIRM, lambda v: v and "Keep my edits" in v, 60)
        real_click(s, CHOICE % json.dumps("Cancel"))
        s.poll(CONFIRM, lambda v: v is None, 15)
        real_click(s, tab_of("changed.xlsx"))
        sheet_ready(s, "changed.xlsx")
        pane = PANE % json.dumps("changed.xlsx")
        reached(s, pane, changed, "B2", "kept-changed")
        focus_window()
        click_cell(s, pane, "D9")
        press("ctrl+s")
        again = s.poll(CONFIRM, lambda v: v and "Overwrite" in v, 30)
        shot(s, "document-changed-asks-again.png")
        real_click(s, CHOICE % json.dumps("Overwrite"))
        s.poll("return (%s).querySelector('.document-status').textContent;" % pane, lambda v: v == "Saved", 30)
        cells = workbook_cells(changed)
        check("after Cancel at the changed-on-disk question, Ctrl+S asks again and Overwrite writes the kept edits over the change",
              "The file changed on disk since you opened it." in again and "Reload" in again and cells.get("B2") == ("s", "kept-changed")
              and "C3" not in cells, (asked, again, cells))

        fx.open_file(s, "discard.xlsx")
        sheet_ready(s, "discard.xlsx")
        value = read_cell(s, PANE % json.dumps("discard.xlsx"), os.path.join(home, "discard.xlsx"), "B2")
        check("Reload, Discard, then kill -9: the discarded value does not come back, nor a kept copy of it",
              "discarded-value" not in json.dumps(value) and not any(c and c.get("B2") == ("s", "discarded-value") for c in shelved_cells(home).values()),
              (value, shelved_cells(home)))

        # The workbook deleted on disk: the pane shows the kept edits, says so, and writes them back
        # at its path after the question.
        gone = os.path.join(home, "gone.xlsx")
        real_click(s, tab_of("gone.xlsx"))
        pane = PANE % json.dumps("gone.xlsx")
        strip = s.poll("return (%s)?.querySelector('.document-gone')?.innerText ?? null;" % pane, bool, 60)
        sheet_ready(s, "gone.xlsx")
        value = reached(s, pane, gone, "B2", "kept-gone")
        shot(s, "document-gone-kept.png")
        check("a workbook deleted on disk: the pane says it is gone, that its edits are kept, shows them and offers to save it again",
              "The file is no longer on disk" in strip and "Your unsaved edits to it are kept here." in strip and "Save again" in strip
              and "kept-gone" in json.dumps(value), (strip, value))
        real_click(s, "(%s).querySelector('.document-gone button')" % pane)
        question = s.poll(CONFIRM, lambda v: v and "Save Anyway" in v, 15)
        real_click(s, CHOICE % json.dumps("Save Anyway"))
        s.poll("return true;", lambda _: os.path.exists(gone), 30)
        after = s.poll("return (%s).querySelector('.document-status').textContent;" % pane, lambda v: v == "Saved", 30)
        check("Save Anyway writes the workbook with its kept edits back at its path",
              "Saving writes the document with your unsaved edits again at %s." % gone in question
              and workbook_cells(gone).get("B2") == ("s", "kept-gone") and after == "Saved", (question, workbook_cells(gone)))
    except Exception:
        if s:
            s.screenshot(os.path.abspath(artifact("document-ends-failure.png")))
        raise
    finally:
        if s:
            s.close()


def invoke(s, cmd, args):
    """A command from the page's main frame, as the page itself sends it."""
    r = s.eval("""const r = await fetch('ipc://localhost/' + %s, {method: 'POST', body: %s, headers: {'Content-Type': 'application/json'}});
        return {ok: r.ok, body: await r.text()};""" % (json.dumps(cmd), json.dumps(json.dumps(args))))
    if not r["ok"]:
        raise RuntimeError("%s: %s" % (cmd, r["body"]))
    return json.loads(r["body"]) if r["body"] else None


def provider_folder(root, ident, name, extension, script):
    folder = os.path.join(root, ident)
    os.makedirs(folder)
    manifest = {"protocol": "quillmark.document-provider/1", "id": ident, "name": name, "version": "1.0.0",
                "description": "A fixture provider.", "entry": "index.html",
                "fileTypes": [{"label": name, "extensions": [extension], "mimeTypes": ["application/x-" + extension]}],
                "capabilities": ["view"], "maxBytes": 1048576}
    with open(os.path.join(folder, "quillmark-provider.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write('<!doctype html><html><body><p id="state">starting</p><script type="module" src="main.js"></script></body></html>')
    with open(os.path.join(folder, "main.js"), "w") as f:
        f.write(script)
    return folder


SILENT = """import { connect } from "./_quillmark/document-sdk.js";
const client = await connect();
await client.read();
document.getElementById("state").textContent = "read, never ready";
"""

HOSTILE = """import { connect } from "./_quillmark/document-sdk.js";
const client = await connect();
await client.read();
const seen = {};
const attempt = async (name, run) => { try { seen[name] = "reached:" + String(await run()).slice(0, 60); } catch (e) { seen[name] = "failed"; } };
await attempt("ipc", () => fetch("ipc://localhost/fs_write_file", {method: "POST", headers: {"Content-Type": "application/json"},
  body: JSON.stringify({path: MARKER, content: "pwned"})}).then(r => r.status));
await attempt("gateway", () => fetch(GATEWAY).then(r => r.status));
await attempt("otherProvider", () => fetch(OTHER).then(r => r.status));
await attempt("parent", () => parent.document.title);
await attempt("top", () => top.document.title);
await attempt("webrtc", () => { const pc = new RTCPeerConnection(); return typeof pc; });
top.postMessage({jsonrpc: "2.0", method: "document/error", params: {message: "FORGED MESSAGE"}}, "*");
await new Promise(r => setTimeout(r, 500));
client.reportError("PROBES " + JSON.stringify(seen));
"""


def poll_window(s, window, script, timeout):
    """A script in another window, until it answers something."""
    end = time.monotonic() + timeout
    while True:
        value = s.eval(script, window=window)
        if value or time.monotonic() > end:
            return value
        time.sleep(0.25)


def wait_listed(s, names):
    """The page's registry has the providers once the Documents page lists them."""
    s.eval("window.dispatchEvent(new CustomEvent('app-open-settings', {detail: 'documents'})); return true;")
    s.poll("return document.querySelector('[data-testid=documents-settings]')?.innerText ?? '';",
           lambda v: all(n in v for n in names), 30)
    s.eval("document.querySelector('.settings-dialog [aria-label=\"Close settings\"]').click(); return true;")
    s.poll("return !document.querySelector('.settings-dialog');", bool, 15)


def main():
    home = tempfile.mkdtemp(prefix="qm-e2e-documents-")
    providers = tempfile.mkdtemp(prefix="qm-e2e-providers-")
    marker = os.path.join(home, "pwned-marker.txt")
    with open(os.path.join(home, "budget.xlsx"), "wb") as f:
        f.write(fx.xlsx({"A1": "Item", "B1": "Cost", "A2": "Paper", "B2": "3"}))
    with open(os.path.join(home, "typed.xlsx"), "wb") as f:
        f.write(fx.xlsx({"A1": "Item", "B1": "Cost", "A3": "Rent", "B3": "300"}))
    with open(os.path.join(home, "draft.xlsx"), "wb") as f:
        f.write(fx.xlsx({"A1": "Item", "B1": "Cost"}))
    with open(os.path.join(home, "kept.xlsx"), "wb") as f:
        f.write(fx.xlsx({"A1": "Item", "B1": "Cost", "D3": "x"}))
    other = tempfile.mkdtemp(prefix="qm-e2e-other-")
    for name in ("probe.hostile", "wait.silent", "pick.twoa"):
        with open(os.path.join(home, name), "w") as f:
            f.write("fixture")
    check = Checks()
    s = Program(home=home)
    try:
        fx.show_files(s, "budget.xlsx")
        typing_in_cells(s, home, check)
        unsaved_cells(s, home, check)
        edits_kept(s, home, other, check)

        # The .xlsx opens in the included spreadsheet editor, on its own origin.
        s.eval("%s.click(); return true;" % row("budget.xlsx"))
        pane = PANE % json.dumps("budget.xlsx")
        state = s.poll("""const p = %s; const f = p?.querySelector('iframe.document-frame');
            return f && !p.querySelector('.document-cover') ? {kind: p.querySelector('.document-kind').textContent, src: f.src,
              sandbox: f.getAttribute('sandbox'), referrer: f.getAttribute('referrerpolicy'), scope: p.dataset.scope,
              status: p.querySelector('.document-status').textContent} : null;""" % pane, bool, 60)
        check("an .xlsx opens in the Spreadsheet editor in a frame on a loopback origin",
              state["kind"].endswith("· Spreadsheet editor") and state["src"].startswith("http://")
              and state["sandbox"] == "allow-scripts allow-same-origin" and state["referrer"] == "no-referrer"
              and state["status"] == "Saved", state)
        shot(s, "document-spreadsheet.png")
        scope = state["scope"]
        path = os.path.join(home, "budget.xlsx")

        # An agent operation with save: the question, then Save writes the cell with a backup.
        before = open(path, "rb").read()
        completes = len(s.ipc_lines("document_request_complete"))
        s.request({"emit": "document-operation-request", "payload": {
            "id": "op-1", "project": scope, "path": path, "operation": "set-cells",
            "arguments": {"cells": {"B2": 7}}, "save": True}})
        question = s.poll(CONFIRM, lambda v: v and "Save changes from an agent?" in v, 60)
        check("an agent's save asks the user", 'An agent ran "set-cells" on budget.xlsx and wants to save it.' in question, question)
        shot(s, "document-agent-save.png")
        s.eval("[...document.querySelectorAll('.modal button, [role=alertdialog] button')].find(b => b.textContent === 'Save').click(); return true;")
        done = s.wait_for(lambda l: l.get("ipc") == "document_request_complete" and len(s.ipc_lines("document_request_complete")) > completes, 60)
        after = open(path, "rb").read()
        with zipfile.ZipFile(path) as z:
            sheet = z.read("xl/worksheets/sheet1.xml").decode()
        backups = [n for n in os.listdir(home) if n.startswith("budget") and n != "budget.xlsx"] + \
            [os.path.join(d, n) for d, _, ns in os.walk(os.path.join(home, ".local")) for n in ns if "budget" in n]
        check("Save writes the cell to disk and keeps a backup", after != before and ">7<" in sheet and backups,
              (done, backups, sheet[-300:]))

        # A hand-over through the real ticket path opens a document tab and answers with the operations.
        answer = s.request({"open_document": {"project": scope, "terminal": "", "path": os.path.join(home, "handed.xlsx"),
                                              "bytes64": base64.b64encode(fx.xlsx({"A1": "Handed"})).decode()}}, timeout=60)
        value = answer if isinstance(answer, dict) and "openedIn" in answer else (answer or {}).get("value") or {}
        check("a hand-over opens a document tab and answers with the provider's operations",
              value.get("openedIn") == "document" and "set-cells" in [o.get("name") for o in value.get("operations", [])], answer)
        handed = s.poll("""const p = [...document.querySelectorAll('[data-testid=document-pane]')].find(p => p.dataset.path.endsWith('/handed.xlsx'));
            return p ? {shown: !!p.offsetParent, tabs: [...document.querySelectorAll('.tab-title, [role=tab]')].map(t => t.textContent)} : null;""", bool, 30)
        check("the handed-over document shows in the project's tabs", handed["shown"], handed)

        # A document window: the pane moves into it, agents' operations follow it, and it hands the
        # tab back.
        s.eval("%s.click(); return true;" % row("budget.xlsx"))
        s.poll("return !!(%s)?.querySelector('.document-actions button');" % pane, bool, 30)
        s.eval("[...(%s).querySelectorAll('button')].find(b => b.textContent === 'Open in new window').click(); return true;" % pane)
        label = s.wait_for(lambda l: str(l.get("loaded", "")).startswith("detached-doc-"), 60)["loaded"]
        shown = poll_window(s, label, """const p = document.querySelector('[data-testid=document-pane]');
            return p?.querySelector('iframe.document-frame') && !p.querySelector('.document-cover') ? p.dataset.path : null;""", 60)
        kind = poll_window(s, label, "return document.querySelector('.document-kind')?.textContent ?? null;", 10)
        in_main = s.eval("return !!(%s);" % pane)
        check("Open in new window moves the pane, with its provider, into a window of its own",
              shown == path and kind.endswith("· Spreadsheet editor") and not in_main, (label, shown, kind, in_main))
        completes = len(s.ipc_lines("document_request_complete"))
        s.request({"emit": "document-operation-request", "payload": {
            "id": "op-2", "project": scope, "path": path, "operation": "read-range", "arguments": {"range": "A1:B2"}}})
        s.wait_for(lambda l: l.get("ipc") == "document_request_complete" and len(s.ipc_lines("document_request_complete")) > completes, 60)
        check("an agent's operation runs in the document window", True)
        s.screenshot(os.path.abspath(artifact("document-window.png")), window=label)
        s.eval("[...document.querySelectorAll('button')].find(b => b.textContent === 'Move back to main window').click(); return true;", window=label)
        back = s.poll("return (%s)?.querySelector('iframe.document-frame') ? true : null;" % pane, bool, 60)
        check("Move back to main window hands the tab back", back)

        # Fixture providers through the real commands. The silent one first: its origin is the
        # hostile one's "other provider".
        silent = provider_folder(providers, "com.example.silent", "Silent viewer", "silent", SILENT)
        review = invoke(s, "document_provider_inspect", {"path": silent})
        invoke(s, "document_provider_install", {"path": silent, "approvalHash": review["approvalHash"]})
        other = invoke(s, "document_view_url", {"provider": "com.example.silent", "scope": scope})
        gateway = "http://127.0.0.1:%d/" % int(other.split(":")[2].split("/")[0])
        script = HOSTILE.replace("MARKER", json.dumps(marker)).replace("GATEWAY", json.dumps(gateway)).replace("OTHER", json.dumps(other))
        hostile = provider_folder(providers, "com.example.hostile", "Hostile viewer", "hostile", script)
        review = invoke(s, "document_provider_inspect", {"path": hostile})
        invoke(s, "document_provider_install", {"path": hostile, "approvalHash": review["approvalHash"]})
        wait_listed(s, ["Silent viewer", "Hostile viewer"])

        s.eval("%s.click(); return true;" % row("probe.hostile"))
        cover = s.poll("return (%s)?.querySelector('.document-cover')?.innerText ?? null;" % (PANE % json.dumps("probe.hostile")),
                       lambda v: v and "PROBES" in v, 60)
        probes = json.loads(cover[cover.index("PROBES") + 7:].split("\n")[0])
        check("the hostile provider's probes all fail", all(v == "failed" for v in probes.values()) and len(probes) == 6, probes)
        check("no marker file was written", not os.path.exists(marker))
        check("the forged message to top never shows", "FORGED" not in s.eval("return document.body.innerText;"))
        shot(s, "document-hostile.png")

        s.eval("%s.click(); return true;" % row("wait.silent"))
        text = s.poll("return (%s)?.querySelector('.document-cover')?.innerText ?? null;" % (PANE % json.dumps("wait.silent")),
                      lambda v: v and "did not finish loading" in v, 60)
        check("a provider that never readies shows the 15 s text",
              "The provider did not finish loading. It may be incompatible with this Quillmark." in text and "Try again" in text, text)

        # The settings page: review and install through "Add an editor…", "Always use this", removal.
        two_a = provider_folder(providers, "com.example.twoa", "Alpha viewer", "twoa", SILENT)
        two_b = provider_folder(providers, "com.example.twob", "Beta viewer", "twoa", SILENT)
        review = invoke(s, "document_provider_inspect", {"path": two_b})
        invoke(s, "document_provider_install", {"path": two_b, "approvalHash": review["approvalHash"]})
        wait_listed(s, ["Beta viewer"])
        s.eval("window.dispatchEvent(new CustomEvent('app-open-settings', {detail: 'documents'})); return true;")
        s.poll("return !!document.querySelector('[data-testid=documents-settings]');", bool, 30)
        s.request({"choose": [two_a]})
        s.eval("[...document.querySelectorAll('[data-testid=documents-settings] button')].find(b => b.textContent === 'Add an editor…').click(); return true;")
        shown = s.poll("return document.querySelector('.document-review')?.textContent ?? null;", lambda v: v and "Install Alpha viewer?" in v, 30)
        check("the review shows what the provider declares",
              "com.example.twoa · 1.0.0" in shown and "View documents you open with it (read-only)." in shown and "1.0 MB per document" in shown, shown)
        shot(s, "document-settings-review.png")
        s.eval("[...document.querySelectorAll('.document-review button')].find(b => b.textContent === 'Install').click(); return true;")
        editors = s.poll("return document.querySelector('[data-testid=documents-settings]').innerText;", lambda v: "Alpha viewer" in v and "Beta viewer" in v, 30)
        check("the installed editor is listed", "Hostile viewer" in editors, editors)
        shot(s, "document-settings.png")
        s.eval("document.querySelector('.settings-dialog [aria-label=\"Close settings\"]').click(); return true;")
        s.poll("return !document.querySelector('.settings-dialog');", bool, 15)

        s.eval("%s.click(); return true;" % row("pick.twoa"))
        s.poll("return (%s)?.querySelector('.document-chooser')?.innerText ?? null;" % (PANE % json.dumps("pick.twoa")),
               lambda v: v and "Choose how to open .twoa files" in v, 30)
        shot(s, "document-chooser.png")
        s.eval("(%s).querySelector('.document-chooser [type=submit]').click(); return true;" % (PANE % json.dumps("pick.twoa")))
        settings_file = os.path.join(home, ".local", "share", "com.hollowbrook.app", "quillmark.json")

        def chosen():
            try:
                with open(settings_file) as f:
                    text = f.read()
                return '"twoa": "com.example.twoa"' in text
            except OSError:
                return False
        s.poll("return true;", lambda _: chosen(), 30)
        check("Always use this lands in documents.openWith", chosen())

        s.eval("window.dispatchEvent(new CustomEvent('app-open-settings', {detail: 'documents'})); return true;")
        s.poll("return !!document.querySelector('[aria-label=\"Remove Alpha viewer\"]');", bool, 30)
        s.eval("document.querySelector('[aria-label=\"Remove Alpha viewer\"]').click(); return true;")
        s.poll(CONFIRM, lambda v: v and "Remove Alpha viewer?" in v, 30)
        s.eval("[...document.querySelectorAll('.modal button, [role=alertdialog] button')].find(b => b.textContent === 'Remove').click(); return true;")
        gone = s.poll("return document.querySelector('[data-testid=documents-settings]').innerText;", lambda v: "Alpha viewer" not in v, 30)
        check("Remove takes the editor away", "Beta viewer" in gone, gone)
        s.eval("document.querySelector('.settings-dialog [aria-label=\"Close settings\"]').click(); return true;")
        s.poll("return !document.querySelector('.settings-dialog');", bool, 15)

        code = discard_on_close(s, home, check)
        check("Close and discard ends the program", code == 0, code)
        s.close()
        s = Program(home=home)
        fx.show_files(s, "typed.xlsx")
        no_unsaved_mark(s, home, check)
        after_restart(s, home, check)
    except Exception:
        s.screenshot(os.path.abspath(artifact("document-failure.png")))
        raise
    finally:
        s.close()
    kept_after_session_end(check)
    ends_at_any_moment(check)
    sys.exit(check.status())


if __name__ == "__main__":
    main()
