#!/usr/bin/env python3
"""End-to-end checks of the project search in the real program under Xvfb, on real files in a
temporary project folder: "No results" only after a search ran, a search over several files shows
its summary with the explorer icons, a one-character query
runs only as a regular expression, a bad regular expression shows the native error, Escape
clears, more than 5,000 matches leave exactly 5,000 in a list that draws only the visible rows
(each file row with its final count),
and opening a match asks the workspace for the file at its line; after a real click on a match a
typed letter replaces the match in the opened editor.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_search.py [--screenshot PATH]"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact, focus_window, real_click, type_text  # noqa: E402
from page_frame import button, click  # noqa: E402

MANY_FILES = 60  # 100 hits each, the native cap per file: 6,000 in all
SUMMARY = "return document.querySelector('.search-summary')?.textContent ?? null;"
ROWS = "return document.querySelectorAll('.search-row').length;"
ERROR = "return document.querySelector('.search-error')?.textContent ?? null;"


def write_project(folder):
    files = {
        "a.ts": "const alpha = 1;\nexport { alpha };\n",
        "notes.md": "    alpha in a note\nnothing here\n",
        "src/deep/c.py": "x = 'alpha'  # zeta\n",
        "src/other.txt": "no match in this one\n",
    }
    for i in range(MANY_FILES):
        files["many/f%02d.txt" % i] = "".join("needle %d\n" % n for n in range(100))
    for name, text in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def type_into(s, selector, text):
    s.eval("""const f = document.querySelector(%s); f.value = %s;
              f.dispatchEvent(new InputEvent('input', {bubbles: true})); return true;""" % (json.dumps(selector), json.dumps(text)))


def finished(s, accept, timeout=60):
    """The summary once the run is over and `accept` takes it."""
    done = "return document.querySelector('.search-results')?.getAttribute('aria-busy') === 'false' ? %s : null;"
    return s.poll(done % SUMMARY[len("return "):-1], lambda v: v and not v.endswith("…") and accept(v), timeout)


def set_query(s, text):
    """Types a query; answers the number of fs_search_files calls before it."""
    before = len(s.ipc_lines("fs_search_files"))
    type_into(s, ".search-query input", text)
    return before


def open_project(s, folder):
    s.poll("return !!document.querySelector('.workspace') && !document.querySelector('.splash');", bool, 60)
    click(s, "[aria-label='Navigation position']")
    button(s, "Left", "document.querySelector('.edge-chooser')")
    s.poll("return !!document.querySelector('.sidebar-left .project-card-active');", bool, 30)
    click(s, ".project-card-active")
    s.request({"choose": [folder]})
    click(s, ".project-open")
    name = os.path.basename(folder)
    s.poll("return document.querySelector('.project-card-active .project-name')?.textContent;", lambda v: v == name, 30)


def open_search(s, folder):
    """The folder as the active project, its Files module in search mode, the query field focused."""
    open_project(s, folder)
    # The new project's terminal takes the focus once it is up; let it, so it cannot take it from
    # the query field later.
    s.poll("return !!document.activeElement?.closest('.xterm');", bool, 60)
    button(s, "Files", "document.querySelector('.module-switch')")
    # On a loaded machine the panel can still be settling when the search is asked for: it is asked
    # for again, on the shown button, until its field holds the keys.
    s.poll("""const field = [...document.querySelectorAll('.search-query input')].find(f => f.offsetParent);
        if (field && document.activeElement === field) return true;
        const b = [...document.querySelectorAll('.files-search-button')].find(e => e.offsetParent);
        if (b && b.getAttribute('aria-pressed') !== 'true') b.click();
        else field?.focus();
        return false;""", bool, 60, every=0.5)
    s.poll("return document.activeElement?.placeholder;", lambda v: v == "Search in files…", 30)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--screenshot", default=artifact("search-results.png"))
    args = ap.parse_args()
    os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    folder = os.path.join(home, "proj")
    write_project(folder)
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = Program(home=home)
    try:
        s.wait_loaded(timeout=60)
        open_search(s, folder)

        # A query without matches: nothing while it waits to run, "No results" once it ran.
        waiting = s.eval("""const f = document.querySelector('.search-query input'); f.value = 'qqq';
                            f.dispatchEvent(new InputEvent('input', {bubbles: true}));
                            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
                            """ + SUMMARY)
        check('"No results" waits for the search', waiting is None, waiting)
        summary = finished(s, lambda v: v == "No results")
        check('…and shows once it found nothing', summary == "No results", summary)

        # Several files: the summary counts matches and files.
        set_query(s, "alpha")
        summary = finished(s, lambda v: v.startswith("4 "))
        check('a search over several files shows "4 results in 3 files"', summary == "4 results in 3 files", summary)
        files = s.eval("return [...document.querySelectorAll('.search-file .search-file-name')].map(e => e.textContent).sort();")
        check("…grouped by file", files == ["a.ts", "c.py", "notes.md"], files)
        icons = s.eval("return [...document.querySelectorAll('.search-file')].map(r => r.querySelector('.file-icon')?.tagName ?? null);")
        check("…each file with its explorer icon", icons == ["svg"] * 3, icons)
        marks = s.eval("return [...document.querySelectorAll('.search-match')].map(r => [r.querySelector('.search-text').textContent, r.querySelector('mark').textContent]);")
        check("…with leading white space removed and the match marked", ["alpha in a note", "alpha"] in marks, marks)

        # One character: nothing runs until "Regular expression" is on (then exactly one search).
        before = set_query(s, "z")
        s.poll(ROWS, lambda v: v == 0, 30)
        check("a one-character query shows no error", s.eval(ERROR) is None)
        click(s, "[aria-label='Regular expression']")
        summary = finished(s, lambda v: v.startswith("1 "))
        check("…and searches only with Regular expression", summary == "1 result in 1 file" and len(s.ipc_lines("fs_search_files")) == before + 1,
              [summary, len(s.ipc_lines("fs_search_files")) - before])

        # A bad regular expression: the native error under the fields.
        set_query(s, "(alpha")
        error = s.poll(ERROR, lambda v: v, 30)
        check("a bad regular expression shows the native error", bool(error) and s.eval(ROWS) == 0, error)
        click(s, "[aria-label='Regular expression']")

        # More than 5,000 matches: exactly 5,000 in the list, only the visible rows drawn.
        set_query(s, "needle")
        summary = finished(s, lambda v: v.startswith("5000 "), 90)
        files = int(summary.split(" in ")[1].split()[0])
        height = s.eval("return parseFloat(document.querySelector('.search-results-body').style.height);")
        check("more than 5,000 matches stop at exactly 5,000", summary.startswith("5000 results in ") and height == 5000 * 20 + files * 24, [summary, height])
        # Every file has 100 needles and arrives whole, so a count drawn while its file still grew
        # and never drawn again shows here.
        counts = s.eval("return [...document.querySelectorAll('.search-file .search-count')].map(e => e.textContent);")
        check("…and each file row counts its own matches", counts and set(counts) == {"100"}, counts)
        drawn = s.eval(ROWS)
        view = s.eval("return document.querySelector('.search-results').clientHeight;")
        check("…and the page draws only the visible rows", 0 < drawn <= (view + 480) // 20 + 2, [drawn, view])
        s.eval("const l = document.querySelector('.search-results'); l.scrollTop = 60000; l.dispatchEvent(new Event('scroll')); return true;")
        lines = s.poll("return [...document.querySelectorAll('.search-match .search-line')].map(e => +e.textContent);", lambda v: v and v[0] > 1, 30)
        check("…and scrolling draws the rows further down", s.eval(ROWS) <= (view + 480) // 20 + 2, lines[:3])

        # Back to the small search; a file row collapses; opening a match asks for the file at its line.
        set_query(s, "alpha")
        finished(s, lambda v: v.startswith("4 "))
        s.eval("""window.__opened = [];
                  window.addEventListener('editor-open-file', e => window.__opened.push(e.detail)); return true;""")
        s.eval("[...document.querySelectorAll('.search-file')].find(r => r.textContent.includes('notes.md')).click(); return true;")
        s.poll(ROWS, lambda v: v == 6, 30)
        s.eval("[...document.querySelectorAll('.search-match')].find(r => r.textContent.startsWith('2')).click(); return true;")
        opened = s.poll("return window.__opened;", lambda v: v, 30)[0]
        expected = {"title": "a.ts", "path": "a.ts", "fullPath": os.path.join(folder, "a.ts"), "line": 2, "highlightText": "alpha", "extension": "ts"}
        check("opening a match sends the file, its line and the query", all(opened.get(k) == v for k, v in expected.items()) and "export" in opened["content"], opened)
        s.poll("return [...document.querySelectorAll('.tab-title')].map(t => t.textContent);", lambda v: v and "a.ts" in v, 30)
        s.screenshot(os.path.abspath(args.screenshot))

        # A real click on a match: the opened editor has the keys, with the match selected, so a
        # typed letter replaces it.
        focus_window()
        real_click(s, "[...document.querySelectorAll('.search-match')].find(r => r.textContent.includes(\"x = 'alpha'\"))")
        s.poll("return document.querySelector('[role=tab][aria-selected=true] .tab-title')?.textContent;", lambda v: v == "c.py", 30)
        try:
            s.poll("return !!document.activeElement?.closest('.pane-shown .cm-editor');", bool, 15)
        except TimeoutError:
            pass  # the typed letter below shows where the keys are
        type_text("Z")
        line = s.poll("return document.querySelector('.pane-shown .cm-line')?.textContent ?? null;", lambda v: v and "Z" in v, 15)
        check("after a click on a match a typed letter replaces the match in the opened editor", line == "x = 'Z'  # zeta", line)
        s.screenshot(os.path.abspath(artifact("search-open-keys.png")))

        # Escape leaves search mode and clears: the run again shows every file expanded.
        s.eval("document.querySelector('.search-query input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;")
        s.poll("return !document.querySelector('.search-panel');", bool, 30)
        click(s, ".files-search-button")
        summary = finished(s, lambda v: v.startswith("4 "))
        check("Escape clears: the field keeps its text, the expanded flags are gone", s.eval(ROWS) == 7 and s.eval("return document.querySelector('.search-query input').value;") == "alpha", s.eval(ROWS))
    except Exception as error:  # a broken step fails the script with its reason
        check("the script ran to its end", False, repr(error))
    finally:
        s.close()
        wm.terminate()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
