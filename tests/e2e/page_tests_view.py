#!/usr/bin/env python3
"""End-to-end checks of the test views in the real program under Xvfb.

- node:test (TAP) in a terminal: "Tests · <terminal>" opens beside it with the Node run's header,
  counts, summary, the failing test under "Failed only" and the TAP lines under Output; a second
  run replaces the first (test-view-results.png); a run of 2,000 tests whose first two fail keeps
  both under "Failed only" (test-view-cap.png).
- Vitest from web/node_modules on a small suite shows as a Vitest run.
- A Playwright summary without pages under the bottom dock's open panel: the App view's empty text
  clear of the run report, "See Output" on one line, "0 failed" not in the failure colour
  (test-view-dock.png); a 320 × 200 frame drawn to fill the area (test-view-picture.png).
- The Playwright fixture with Debian's Chromium: the live picture through test-frame:, the page
  tab, "Live" and the walkthrough's "Fill · Password" and "Click · Save"; Pause keeps the picture
  through later frames until Resume (test-view-app.png).
- The pane menu's "Open test browser" opens the Browser view; a loopback page opens in a child web
  view over the tab, its loads are followed, a menu hides it, closing the tab closes it
  (test-view-browser.png, a whole-window screenshot).
- "Hide open test views" turns auto-open off: the next run opens no tab.
- The own agent (a fake beside the program) reporting two overlapping test tool calls shows one
  "Concurrent tests" run of "2 test commands".
- Real keys (xdotool): a line typed as the view opens in front of its terminal reaches neither the
  hidden terminal nor anything else, the view shows that it holds the keyboard
  (test-view-keys.png); a click on the terminal's tab and into the terminal gives it every key
  typed at once after (test-view-keys-back.png).

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_tests_view.py"""

import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact, focus_window, press, program_path, real_click, type_text, wait_until, window_id, xdo  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TABS = "return [...document.querySelectorAll('[role=tab] .tab-title')].map(e => e.textContent);"
PANE = "document.querySelector('.pane-shown [data-testid=test-pane]')"
PANE_TEXT = "const p = %s; return p ? p.innerText : null;" % PANE

NODE_SUITE = """import { test } from "node:test";
import assert from "node:assert";
test("adds", () => assert.equal(1 + 1, 2));
test("subtracts", () => assert.equal(3 - 1, 2));
test("divides", () => assert.equal(1 / 1, 2));
test("later", { skip: true }, () => {});
"""

# 2,000 tests whose first two fail: more results than a run keeps.
BIG_SUITE = """import { test } from "node:test";
import assert from "node:assert";
test("fails first", () => assert.equal(1, 2));
test("fails second", () => assert.equal(1, 2));
for (let i = 3; i <= 2000; i++) test(`passes ${i}`, () => {});
"""

VITEST_SUITE = """import { test, expect } from "vitest";
test("adds", () => expect(1 + 1).toBe(2));
test("breaks", () => expect(1).toBe(2));
"""

# Posts a frame of the given colour every 150 ms for a few seconds, as a browser test would, and
# closes its page at the end so the next run starts without it. The title counts the frames, so the
# page tab shows that later ones arrived.
POSTER = r"""
const jpeg = Buffer.from(process.argv[2], 'base64');
let n = 0;
const post = () => {
  const meta = Buffer.from(JSON.stringify({type: 'frame', pageId: 'poster', timestamp: Date.now(), width: +(process.argv[4] || 64),
    height: +(process.argv[5] || 48), url: 'http://127.0.0.1/poster', title: 'Poster ' + n, browserName: 'chromium'}));
  const length = Buffer.alloc(4);
  length.writeUInt32BE(meta.length);
  return fetch(process.env.QUILLMARK_TEST_ENDPOINT, {method: 'POST', body: Buffer.concat([length, meta, jpeg]),
    headers: {Authorization: 'Bearer ' + process.env.QUILLMARK_TEST_TOKEN}});
};
// Until the script leaves the stop file (or two minutes pass): a loaded machine may take a while
// to pause and resume.
const close = () => fetch(process.env.QUILLMARK_TEST_ENDPOINT, {method: 'POST',
  body: JSON.stringify({type: 'closed', pageId: 'poster', timestamp: Date.now()}),
  headers: {Authorization: 'Bearer ' + process.env.QUILLMARK_TEST_TOKEN}});
const timer = setInterval(() => {
  post();
  if (++n === 800 || require('fs').existsSync(process.argv[3])) {
    clearInterval(timer);
    setTimeout(() => close().finally(() => console.log('poster done ' + require('path').basename(process.argv[3]))), 300);
  }
}, 150);
"""

FAKE_AGENT = r'''#!/usr/bin/env python3
import json, sys, termios, time
if sys.stdin.isatty():
    attrs = termios.tcgetattr(0)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(0, termios.TCSANOW, attrs)

def emit(event):
    print(json.dumps(event), flush=True)

emit({"type": "sidecar_ready", "model": "fake-model", "profile": "e2e"})
for line in sys.stdin:
    try:
        command = json.loads(line)
    except ValueError:
        continue
    if command.get("type") != "prompt":
        continue
    emit({"type": "agent_start"})
    emit({"type": "tool_execution_start", "toolCallId": "t1", "toolName": "bash", "args": {"command": "npm test"}})
    emit({"type": "tool_execution_start", "toolCallId": "t2", "toolName": "bash", "args": {"command": "npx vitest run"}})
    emit({"type": "tool_execution_update", "toolCallId": "t1", "partialResult": {"content": [{"type": "text", "text": "TAP version 13\nok 1 - first\n"}]}})
    emit({"type": "tool_execution_update", "toolCallId": "t2", "partialResult": {"content": [{"type": "text", "text": " RUN  v3.2.0 /w\n"}]}})
    time.sleep(0.5)
    emit({"type": "tool_execution_end", "toolCallId": "t1", "result": {"content": [{"type": "text", "text": "TAP version 13\nok 1 - first\nok 2 - second\n# tests 2\n# pass 2\n"}], "details": {"exitCode": 0}}, "isError": False})
    emit({"type": "tool_execution_end", "toolCallId": "t2", "result": {"content": [{"type": "text", "text": " RUN  v3.2.0 /w\n Tests  1 passed (1)\n"}], "details": {"exitCode": 0}}, "isError": False})
    emit({"type": "agent_end"})
'''


class Loopback(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>Preview page</title><body style='margin:0;background:#2e86c1;color:#fff;font:28px sans-serif'><h1 style='margin:40px'>Loopback app</h1></body>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def picture(s, path, whole=False):
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    if whole:
        s.request({"screenshot": path, "whole": True})
    else:
        s.screenshot(path)
    print("screenshot:", path, flush=True)


def type_line(s, text):
    s.eval("""const area = document.querySelector('.pane-shown .xterm-helper-textarea');
        if (!area) throw new Error('no terminal input');
        area.focus();
        area.dispatchEvent(new InputEvent('input', {data: %s, inputType: 'insertText', bubbles: true}));
        area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true}));
        return true;""" % json.dumps(text))


def click(s, text, scope="document"):
    """Clicks the first button of `scope` whose text is `text`."""
    s.poll("return [...%s.querySelectorAll('button')].some(b => b.textContent.trim() === %s && !b.disabled);" % (scope, json.dumps(text)), bool, 30)
    s.eval("[...%s.querySelectorAll('button')].find(b => b.textContent.trim() === %s).click(); return true;" % (scope, json.dumps(text)))


def pane_menu(s, selector, entry):
    s.eval("""const pane = document.querySelector(%s);
        const r = pane.getBoundingClientRect();
        pane.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 60, clientY: r.top + 60}));
        return true;""" % json.dumps(selector))
    find = "[...document.querySelectorAll('[role=menu] [role=menuitem]')].find(b => b.textContent.trim() === %s)" % json.dumps(entry)
    s.poll("return !!%s;" % find, bool, 30)
    s.eval("%s.click(); return true;" % find)


def show_terminal(s, title):
    s.eval("[...document.querySelectorAll('[role=tab]')].find(t => t.querySelector('.tab-title').textContent === %s).click(); return true;" % json.dumps(title))
    s.poll("return !!document.querySelector('.pane-active .xterm-helper-textarea');", bool, 30)


def show_tab(s, title):
    s.eval("[...document.querySelectorAll('[role=tab]')].find(t => t.querySelector('.tab-title').textContent === %s).click(); return true;" % json.dumps(title))
    s.poll("return !!%s;" % PANE, bool, 30)


def node_case(s, check, work):
    with open(os.path.join(work, "calc.test.mjs"), "w") as f:
        f.write(NODE_SUITE)
    s.eval("""document.dispatchEvent(new KeyboardEvent('keydown', {key: 'T', code: 'KeyT', ctrlKey: true, shiftKey: true, bubbles: true})); return true;""")
    terminal = s.poll(TABS, lambda v: v and len(v) == 1)[0]
    s.poll("return Object.values(window.__quillmarkTerminalTexts()).join('').trim().length > 0;", bool, 30)
    type_line(s, "cd %s && node --test --test-reporter=tap calc.test.mjs" % json.dumps(work))
    tabs = s.poll(TABS, lambda v: "Tests · " + terminal in v, 45)
    check('the run opens "Tests · <terminal>"', tabs == [terminal, "Tests · " + terminal], tabs)
    text = s.poll(PANE_TEXT, lambda v: v and "Tests: 2 passed, 1 failed, 1 skipped." in v, 45)
    check('"Node execution · Failed"', "Node execution · Failed" in text, text)
    check('"4 / 4 tests"', "4 / 4 tests" in text, text)
    names = s.eval("return [...%s.querySelectorAll('.test-result .test-name')].map(e => e.textContent);" % PANE)
    check("the four results", names == ["adds", "subtracts", "divides", "later # SKIP"], names)
    picture(s, artifact("test-view-results.png"))
    click(s, "Failed only", PANE)
    names = s.poll("return [...%s.querySelectorAll('.test-result .test-name')].map(e => e.textContent);" % PANE, lambda v: v and len(v) == 1)
    check('"Failed only" leaves the failing test', names == ["divides"], names)
    click(s, "Output", PANE)
    lines = s.poll("const o = %s.querySelector('.test-output-lines'); return o && o.textContent;" % PANE, bool)
    check("Output shows the TAP lines", "TAP version 13" in lines and "not ok 3 - divides" in lines, lines[:200])
    check('the footer reads "Latest 600 lines"', "Latest 600 lines" in s.eval(PANE_TEXT))
    click(s, "Results", PANE)
    click(s, "Failed only", PANE)
    first = s.eval("return %s.querySelector('.test-duration').textContent;" % PANE)
    show_terminal(s, terminal)
    type_line(s, "node --test --test-reporter=tap --test-name-pattern=adds calc.test.mjs")
    text = s.poll(PANE_TEXT + "", lambda v: v and "Node execution · Passed" in v, 45)
    tabs = s.eval(TABS)
    check("a second run replaces the first in the same view", tabs.count("Tests · " + terminal) == 1 and "Passed" in text, (tabs, first, text[:300]))
    return terminal


def cap_case(s, check, work, terminal):
    """Typed and clicked for real: a run of 2,000 tests keeps its two early failures under "Failed
    only" though the view keeps 500 results."""
    with open(os.path.join(work, "big.test.mjs"), "w") as f:
        f.write(BIG_SUITE)
    show_terminal(s, terminal)
    focus_window()
    real_click(s, "document.querySelector('.pane-active .xterm-screen')")
    s.poll("return !!document.activeElement?.closest('.pane-active .xterm');", bool, 15)
    type_text("node --test --test-reporter=tap big.test.mjs")
    press("Return")
    text = s.poll(PANE_TEXT, lambda v: v and "2000 / 2000 tests" in v, 90)
    failed_only = "[...%s.querySelectorAll('.test-filters button')].find(b => b.textContent.trim() === 'Failed only')" % PANE
    if s.eval("return %s.getAttribute('aria-pressed');" % failed_only) != "true":
        real_click(s, failed_only)
    listed = s.poll("""const p = %s; return {on: %s.getAttribute('aria-pressed') === 'true',
                         none: p.innerText.includes('No matching results.'),
                         names: [...p.querySelectorAll('.test-result .test-name')].map(e => e.textContent)};""" % (PANE, failed_only),
                    lambda v: v["on"] and (v["none"] or v["names"]), 30)
    check('after 2,000 tests "Failed only" lists both early failures',
          "1998 passed" in text and "2 failed" in text and listed["names"] == ["fails first", "fails second"], (listed, text[:300]))
    picture(s, artifact("test-view-cap.png"))
    real_click(s, failed_only)
    s.poll("return %s.getAttribute('aria-pressed');" % failed_only, lambda v: v == "false", 15)


def centre(s, element):
    return s.eval("const r = (%s).getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];" % element)


def keys_case(s, check, work, terminal):
    """Real keys as the view opens in front of the terminal they were typed into."""
    window = window_id()
    xdo("windowfocus", "--sync", window)
    # The view opens afresh (with its flight from the terminal).
    s.eval("""[...document.querySelectorAll('[role=tab]')].find(t => t.querySelector('.tab-title')?.textContent === %s)
        .querySelector('[aria-label="Close tab"]').click(); return true;""" % json.dumps("Tests · " + terminal))
    s.poll(TABS, lambda v: v == [terminal], 30)
    show_terminal(s, terminal)
    screen = "document.querySelector('[data-pane-tab=\"%s\"] .xterm-screen')" % s.eval(
        "return document.querySelector('.pane-active').dataset.paneTab;")
    x, y = centre(s, screen)
    xdo("mousemove", "--window", window, str(x), str(y), "click", "1")
    xdo("type", "--delay", "30", "node --test --test-reporter=tap calc.test.mjs\n")
    s.poll("return !!%s;" % PANE, bool, 45, every=0.02)
    s.eval("window.__enters = 0; window.addEventListener('keydown', (e) => e.key === 'Enter' && window.__enters++, true); return true;")
    xdo("type", "--delay", "30", "echo ok > marker")
    xdo("key", "Return")
    s.poll("return window.__enters;", lambda v: v == 1, 30)  # every key has been handled
    held = s.eval("const p = %s; return [document.activeElement === p, p.matches(':focus-visible')];" % PANE)
    picture(s, artifact("test-view-keys.png"))
    # Back on the terminal's tab, then a click into the terminal with the keys typed at once.
    tab = "[...document.querySelectorAll('[role=tab]')].find(t => t.querySelector('.tab-title')?.textContent === %s)" % json.dumps(terminal)
    xdo("mousemove", "--window", window, *map(str, centre(s, tab)), "click", "1")
    s.poll("return %s.getAttribute('aria-selected') === 'true' && !%s;" % (tab, PANE), bool, 30)
    xdo("mousemove", "--window", window, str(x), str(y), "click", "1", "type", "--delay", "30", "echo first > first.txt\n")
    first_txt = os.path.join(work, "first.txt")
    first = wait_until(lambda: os.path.exists(first_txt) and open(first_txt).read(), bool)
    text = s.eval("return Object.values(window.__quillmarkTerminalTexts()).join('\\n');")
    check("a line typed as the test view opens reaches no hidden terminal; the view visibly holds the keyboard",
          held == [True, True] and not os.path.exists(os.path.join(work, "marker")) and "ok > marker" not in text, (held, text[-300:]))
    check("a click into the terminal gives it every key typed right after", first == "first\n", (first, text[-300:]))
    picture(s, artifact("test-view-keys-back.png"))


def vitest_case(s, check, work, terminal):
    vt = os.path.join(work, "vt")
    os.makedirs(vt)
    with open(os.path.join(vt, "calc.test.js"), "w") as f:
        f.write(VITEST_SUITE)
    with open(os.path.join(vt, "package.json"), "w") as f:
        f.write('{"type": "module"}')
    show_terminal(s, terminal)
    type_line(s, "cd %s && %s run --root ." % (json.dumps(vt), os.path.join(ROOT, "web", "node_modules", ".bin", "vitest")))
    text = s.poll(PANE_TEXT, lambda v: v and "Vitest execution · Failed" in v, 90)
    check("Vitest shows as a failed Vitest run with its counts", "1 passed" in text and "1 failed" in text, text[:400])


def jpeg_of(s, width, height, colour):
    """A plain JPEG of the given size, as Base64."""
    return s.eval("const c = document.createElement('canvas'); c.width = %d; c.height = %d; const g = c.getContext('2d');"
                  "g.fillStyle = %s; g.fillRect(0, 0, c.width, c.height); return c.toDataURL('image/jpeg', 0.9).split(',')[1];"
                  % (width, height, json.dumps(colour)))


# Where the App view's parts sit: the empty text, the run report, and the picture's drawn size.
APP_LAYOUT = """const p = %s; const box = (sel) => { const e = p.querySelector(sel); if (!e) return null; const r = e.getBoundingClientRect();
      return {top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height}; };
    const img = p.querySelector('.test-picture img'); let drawn = null;
    if (img && img.naturalWidth) { const k = Math.min(img.clientWidth / img.naturalWidth, img.clientHeight / img.naturalHeight);
      drawn = [Math.round(img.naturalWidth * k), Math.round(img.naturalHeight * k), img.naturalWidth, img.naturalHeight]; }
    return {empty: box('.test-picture .test-empty p'), report: box('.test-report'), main: box('.test-app-main'), area: box('.test-picture'),
      pane: box('.test-body'), drawn, see: box('.test-report-bar > button:last-child'), oneLine: box('.test-page-bar > button')};""" % PANE


def app_layout_case(s, check, work, terminal):
    """A Playwright summary without pages: the App view's empty state and run report, in a pane made
    short by the bottom dock's panel; then a 320 × 200 frame drawn to fill the area."""
    show_terminal(s, terminal)
    type_line(s, "printf 'Running 2 tests using 1 worker\\nError: page.goto: net::ERR_CONNECTION_REFUSED\\n  2 passed (1.2s)\\n'")
    s.poll(PANE_TEXT, lambda v: v and "Playwright execution · Passed" in v, 45)
    counts = s.eval("return [...%s.querySelectorAll('.test-counts > span')].map(e => [e.textContent, getComputedStyle(e).color]);" % PANE)
    failed_colour = s.eval("const e = document.createElement('span'); e.className = 'test-failed'; %s.appendChild(e);"
                           "const c = getComputedStyle(e).color; e.remove(); return c;" % PANE)
    zero = [c for t, c in counts if t == "0 failed"]
    check('"0 failed" is not drawn in the failure colour', zero and zero[0] != failed_colour, (counts, failed_colour))
    click(s, "App", PANE)
    s.poll("return !!%s.querySelector('.test-report');" % PANE, bool, 30)
    s.eval("document.querySelector('.dock-project').click(); return true;")
    s.poll("return !!document.querySelector('.dock-panel');", bool, 30)
    layout = s.poll(APP_LAYOUT, lambda v: v and v["empty"] and v["report"], 30)
    picture(s, artifact("test-view-dock.png"))
    check("the bottom dock leaves the test pane short", layout["pane"]["height"] < 360, layout)
    check("the empty text does not run under the run report", layout["empty"]["bottom"] <= layout["report"]["top"] + 0.5, layout)
    check('"See Output" stays on one line', layout["see"] and layout["see"]["height"] <= layout["oneLine"]["height"] + 1, layout)
    s.eval("document.querySelector('.dock-project').click(); return true;")
    s.poll("return !document.querySelector('.dock-panel');", bool, 30)

    with open(os.path.join(work, "poster.cjs"), "w") as f:
        f.write(POSTER)
    stop = os.path.join(work, "poster-320.stop")
    show_terminal(s, terminal)
    type_line(s, "node %s %s %s 320 200" % (json.dumps(os.path.join(work, "poster.cjs")), jpeg_of(s, 320, 200, "#2e86c1"), json.dumps(stop)))
    show_tab(s, "Tests · " + terminal)
    layout = s.poll(APP_LAYOUT, lambda v: v and v["drawn"], 45)
    area = layout["area"]
    drawn = layout["drawn"]
    picture(s, artifact("test-view-picture.png"))
    # Scaled up to the area's height or width (less its margins), in the frame's proportions.
    fits = drawn[0] > 320 and (abs(drawn[0] - (area["width"] - 24)) <= 2 or abs(drawn[1] - (area["height"] - 16)) <= 2)
    check("a 320 × 200 frame fills its area keeping its proportions", fits and abs(drawn[0] * 200 - drawn[1] * 320) <= 2 * 320, layout)
    open(stop, "w").close()
    show_terminal(s, terminal)
    s.poll("return Object.values(window.__quillmarkTerminalTexts()).join('\\n');", lambda v: v and "poster done poster-320.stop" in v, 30)


def playwright_case(s, check, work, terminal):
    project = os.path.join(work, "pw")
    os.makedirs(project)
    for name in ["package.json", "package-lock.json", "playwright.config.cjs", "form.spec.cjs"]:
        shutil.copy(os.path.join(ROOT, "tests", "fixtures", "browser-tests", name), project)
    installed = subprocess.run("PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts", shell=True, cwd=project,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    check("the Playwright fixture installs", installed.returncode == 0)
    if installed.returncode:
        return
    show_terminal(s, terminal)
    # Watches the picture and the walkthrough as they change, so short runs are seen too.
    s.eval("""window.__seen = {pictures: new Set(), steps: new Set(), statuses: new Set(), tabs: new Set()};
        const look = () => { const p = %s; if (!p) return;
          p.querySelectorAll('.test-picture img').forEach(i => window.__seen.pictures.add(i.getAttribute('src').split('?')[0].split('/').slice(0, 3).join('/')));
          p.querySelectorAll('.test-step-label').forEach(e => window.__seen.steps.add(e.textContent));
          p.querySelectorAll('.test-live').forEach(e => window.__seen.statuses.add(e.textContent));
          p.querySelectorAll('.test-page-tabs [role=tab]').forEach(e => window.__seen.tabs.add(e.textContent)); };
        window.__look = setInterval(look, 50); return true;""" % PANE)
    type_line(s, "cd %s && FIXTURE_LINGER_MS=3000 npx playwright test" % json.dumps(project))
    text = s.poll(PANE_TEXT, lambda v: v and "Playwright execution" not in v and "Completed walkthrough" in v or (v and "Run summary" in v), 120)
    seen = s.eval("return Object.fromEntries(Object.entries(window.__seen).map(([k, v]) => [k, [...v]]));")
    check("the live picture comes through test-frame:", "test-frame://localhost" in seen["pictures"], seen)
    check('the page tab names Chromium', any(t.startswith("Chromium") for t in seen["tabs"]), seen)
    check('"Live" while frames arrive', "Live" in seen["statuses"], seen)
    check('the walkthrough shows "Fill · Password" and "Click · Save"', {"Fill · Password", "Click · Save"} <= set(seen["steps"]), seen)
    picture(s, artifact("test-view-app.png"))
    s.eval("clearInterval(window.__look); return true;")

    # Pause: frames keep coming from a poster in the terminal; the picture stays until Resume.
    jpeg = s.eval("const c = document.createElement('canvas'); c.width = 64; c.height = 48; const g = c.getContext('2d');"
                  "g.fillStyle = '#c03030'; g.fillRect(0, 0, 64, 48); return c.toDataURL('image/jpeg', 0.9).split(',')[1];")
    with open(os.path.join(work, "poster.cjs"), "w") as f:
        f.write(POSTER)
    show_terminal(s, terminal)
    stop = os.path.join(work, "poster.stop")
    type_line(s, "node %s %s %s" % (json.dumps(os.path.join(work, "poster.cjs")), jpeg, json.dumps(stop)))
    try:
        show_tab(s, "Tests · " + terminal)
        src = "const i = %s.querySelector('.test-picture img'); return i && i.getAttribute('src');" % PANE
        # The number of the newest frame the page tab names.
        newest = ("const t = [...%s.querySelectorAll('.test-page-tabs [role=tab]')].find(t => t.textContent.includes('Poster'));"
                  "const m = t && /Poster (\\d+)/.exec(t.textContent); return m ? Number(m[1]) : -1;" % PANE)
        s.poll(newest, lambda v: v >= 0, 30)
        s.eval("[...%s.querySelectorAll('.test-page-tabs [role=tab]')].find(t => t.textContent.includes('Poster')).click(); return true;" % PANE)
        live = s.poll(src, lambda v: v and "test-frame://" in v)
        click(s, "Pause", PANE)
        # the kept copy has an id of its own
        frozen = s.poll(src, lambda v: v and v.startswith("test-frame://") and v.split("?")[0] != live.split("?")[0], 30)
        paused_at = s.eval(newest)
        s.poll(newest, lambda v: v >= paused_at + 5, 30)
        later = s.eval(src)
        status = s.eval("return %s.querySelector('.test-live').textContent;" % PANE)
        check("Pause keeps the picture through later frames", later == frozen and status == "Paused", (live, frozen, later, status))
        click(s, "Resume", PANE)
        resumed = s.poll(src, lambda v: v and v != later, 30)
        check("Resume follows the frames again", resumed != later, resumed)
    finally:
        # The poster leaves the terminal free for the next case whatever happened here.
        open(stop, "w").close()
        show_terminal(s, terminal)
        s.poll("return Object.values(window.__quillmarkTerminalTexts()).join('\\n');", lambda v: v and "poster done poster.stop" in v, 30)


def browser_case(s, check, terminal, url):
    show_terminal(s, terminal)
    pane_menu(s, ".pane-active", "Open test browser")
    s.poll("const p = %s; return !!p && !!p.querySelector('.test-preview');" % PANE, bool, 30)
    s.eval("""const i = %s.querySelector('.test-preview-address'); i.value = %s; i.dispatchEvent(new Event('input', {bubbles: true}));
        return true;""" % (PANE, json.dumps(url)))
    click(s, "Go", PANE)
    children = s.poll("return true;", bool) and None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        children = s.request({"children": True})
        if children and children[0].get("visible") and children[0].get("url", "").startswith(url):
            break
        time.sleep(0.25)
    check("the loopback page opens in a child web view", bool(children) and children[0]["label"].startswith("test-preview-main-") and children[0]["visible"], children)
    field = s.poll("return %s.querySelector('.test-preview-address').value;" % PANE, lambda v: v == url, 30)
    check("the address field follows the page's loads", field == url, field)
    rect = s.eval("const r = %s.querySelector('.test-preview-surface').getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top)];" % PANE)
    check("the child sits over the surface", children and children[0]["bounds"][:2] == rect, (children, rect))
    time.sleep(4.0)  # a software-rendered child paints a little after its load
    picture(s, artifact("test-view-browser.png"), whole=True)
    # A menu over the view hides the child; closing it shows the child again.
    s.eval("""const b = [...document.querySelectorAll('.title-bar button')].find(x => x.getAttribute('aria-label') === 'Help'); b.click(); return true;""")
    hidden = None
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        hidden = s.request({"children": True})
        if hidden and not hidden[0]["visible"]:
            break
        time.sleep(0.2)
    check("a menu or dialog over the view hides the child", hidden and not hidden[0]["visible"], hidden)
    s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;")
    shown = None
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        shown = s.request({"children": True})
        if shown and shown[0]["visible"]:
            break
        time.sleep(0.2)
    check("closing it shows the child again", shown and shown[0]["visible"], shown)
    s.eval("""const t = [...document.querySelectorAll('[role=tab]')].find(t => t.querySelector('.tab-title').textContent === %s);
        t.querySelector('[aria-label="Close tab"]').click(); return true;""" % json.dumps("Tests · " + terminal))
    deadline = time.monotonic() + 10
    left = None
    while time.monotonic() < deadline:
        left = s.request({"children": True})
        if left == []:
            break
        time.sleep(0.2)
    check("closing the tab closes the child", left == [], left)


def hide_case(s, check, work, terminal):
    show_terminal(s, terminal)
    type_line(s, "cd %s && node --test --test-reporter=tap calc.test.mjs" % json.dumps(work))
    s.poll(TABS, lambda v: "Tests · " + terminal in v, 45)
    s.eval("document.querySelector('.title-bar [aria-label=\"Test views\"]').click(); return true;")
    click(s, "Hide open test views")
    s.poll(TABS, lambda v: v and "Tests · " + terminal not in v, 30)
    auto = s.eval("return localStorage.getItem('tests-auto-open');")
    tip = s.eval("return document.querySelector('.title-bar [aria-label=\"Test views\"]').title;")
    check('"Hide open test views" turns auto-open off', auto == "false" and tip == "Auto-open test views: off", (auto, tip))
    type_line(s, "node --test --test-reporter=tap calc.test.mjs; echo done-$((40+2))")
    s.poll("return Object.values(window.__quillmarkTerminalTexts()).join('\\n');", lambda v: v and "done-42" in v, 45)
    time.sleep(1.0)
    tabs = s.eval(TABS)
    check("the next run opens no tab", tabs == [terminal], tabs)


def agent_case(check):
    program = os.path.abspath(program_path())
    folder = tempfile.mkdtemp(prefix="qm-agent-", dir=os.path.dirname(program))
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    try:
        os.link(program, os.path.join(folder, "quillmark-test"))
        agent = os.path.join(folder, "quillmark-agent")
        with open(agent, "w") as f:
            f.write(FAKE_AGENT)
        os.chmod(agent, 0o755)
        config = os.path.join(home, ".fernwick", "agent")
        os.makedirs(config)
        with open(os.path.join(config, "config.json"), "w") as f:
            json.dump({"provider": "openai", "model": "fake-model", "baseUrl": "http://127.0.0.1:9/v1", "apiKeyEnv": "QM_E2E_NO_KEY"}, f)
        os.environ["QUILLMARK_TEST_BINARY"] = os.path.join(folder, "quillmark-test")
        s = Program(home=home, env={"QM_E2E_NO_KEY": ""})
        try:
            s.wait_loaded(timeout=60)
            s.poll("return !document.querySelector('.splash') && !!document.querySelector('.empty-workspace');", bool, 60)
            s.eval("const el = document.querySelector('.empty-workspace'); const r = el.getBoundingClientRect();"
                   "el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 40})); return true;")
            click(s, "New Quillmark Agent")
            s.poll("return !!document.querySelector('.pane-active .chat-view, .pane-active .xterm-helper-textarea');", bool, 60)
            pane_menu(s, ".pane-active", "Show Chat UI")
            s.poll("return !!document.querySelector('.pane-active .chat-input textarea');", bool, 30)
            s.eval("const t = document.querySelector('.pane-active .chat-input textarea'); t.focus();"
                   "t.setRangeText('run the tests', 0, t.value.length, 'end'); t.dispatchEvent(new Event('input', {bubbles: true}));"
                   "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})); return true;")
            try:
                text = s.poll(PANE_TEXT, lambda v: v and "Concurrent tests execution · Finished" in v, 60)
            except TimeoutError as error:
                # What the agent's pane and the program said, for a failure that names its cause.
                shown = s.eval("return [...document.querySelectorAll('[role=tab] .tab-title')].map(e => e.textContent).join(' | ')"
                               " + ' ## ' + (document.querySelector('.pane-active')?.innerText ?? '').slice(-600);")
                raise TimeoutError("%s; tabs and pane: %r; program: %s" % (error, shown, "".join(s.stderr[-15:]))) from None
            check('two overlapping tool calls make one "Concurrent tests" run', "2 test commands" in text and "3 passed" in text, text[:400])
            picture(s, artifact("test-view-agent.png"))
        finally:
            s.stop()
            s.close()
    except (TimeoutError, RuntimeError) as error:
        check("the own agent's test commands", False, str(error))
    finally:
        os.environ.pop("QUILLMARK_TEST_BINARY", None)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)


def main():
    check = Checks()
    os.makedirs(os.path.dirname(artifact("x")), exist_ok=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Loopback)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/app" % server.server_address[1]
    work = tempfile.mkdtemp(prefix="qm-tests-")
    s = Program()
    try:
        s.wait_loaded(timeout=60)
        s.poll("return !!document.querySelector('.workspace') && !document.querySelector('.splash');", bool, 60)
        steps = [
            ("node:test", lambda: node_case(s, check, work)),
        ]
        terminal = None
        for name, step in steps:
            try:
                terminal = step()
            except (TimeoutError, RuntimeError) as error:
                check(name, False, str(error))
        if terminal:
            for name, step in [
                ("the result cap", lambda: cap_case(s, check, work, terminal)),
                ("keys as the view opens", lambda: keys_case(s, check, work, terminal)),
                ("Vitest", lambda: vitest_case(s, check, work, terminal)),
                ("the App view's layout", lambda: app_layout_case(s, check, work, terminal)),
                ("Playwright", lambda: playwright_case(s, check, work, terminal)),
                ("the browser preview", lambda: browser_case(s, check, terminal, url)),
                ("hiding test views", lambda: hide_case(s, check, work, terminal)),
            ]:
                try:
                    step()
                except (TimeoutError, RuntimeError) as error:
                    check(name, False, str(error))
    finally:
        s.close()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    agent_case(check)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
