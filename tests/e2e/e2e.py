"""End-to-end tests of the real program under a virtual display and a private session bus.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/e2e.py
Screenshots go to $QUILLMARK_E2E_ARTIFACTS (else the test's temporary folder, which is kept).
"""
import http.server
import json
import os
import subprocess
import tempfile
import threading
import time
import unittest

from harness import Program, html_pages, invoke_js, isolated_env, program_path

FRAME_PAGE = b"""<!doctype html><html><body><img src="ipc://localhost/exit_app">
<iframe src="app://localhost/index.html"></iframe><script>
const tries = [
  fetch('ipc://localhost/exit_app', {method: 'POST', body: '{}'}),
  fetch('ipc://localhost/exit_app', {method: 'GET'}),
  fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body: '{}'}),
];
Promise.allSettled(tries).then(() => fetch('/done'));
</script></body></html>"""


# A command the page calls once each time it starts in the main window.
PAGE_LOAD_COMMAND = "app_take_launch_requests"


FramePages = html_pages(lambda path: FRAME_PAGE if path.startswith("/frame") else b"ok")


class RunningProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = Program()
        cls.app.wait_loaded()
        cls.app.wait_for(lambda l: "ipc" in l)  # the page's first command

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_page_first_script_calls_a_command_and_shows_its_answer(self):
        line = self.app.wait_for(lambda l: "ipc" in l)
        self.assertEqual(line["outcome"], "dispatched")
        self.assertEqual(line["origin"], "app://localhost")
        # "Home" is the project the page makes from detect_home's answer and its database.
        deadline = time.monotonic() + 15
        text = ""
        while time.monotonic() < deadline and "Home" not in text:
            text = self.app.eval("return document.getElementById('app').textContent")
            time.sleep(0.1)
        self.assertIn("Quillmark", text)
        self.assertIn("Home", text)

    def test_page_is_served_with_the_content_security_policy(self):
        # A blocked connection reports the policy in force, byte for byte.
        csp = self.app.eval(
            "return await new Promise((resolve) => {"
            " document.addEventListener('securitypolicyviolation', (e) => resolve(e.originalPolicy), {once: true});"
            " fetch('https://example.invalid/').catch(() => undefined); })")
        self.assertEqual(len(csp.encode()), 441)
        self.assertTrue(csp.startswith("default-src 'self'; connect-src ipc: http://ipc.localhost;"))
        self.assertTrue(csp.endswith("base-uri 'self'; form-action 'none'"))

    def test_native_event_reaches_the_page_in_order(self):
        status = self.app.eval(
            "window.__e2e = []; const deliver = window.__QM_EVENTS__;"
            "window.__QM_EVENTS__ = (batch) => { for (const [n, p] of batch) if (n === 'e2e-ping') window.__e2e.push(p);"
            " deliver(batch); };" + invoke_js("plugin:event|listen", {"event": "e2e-ping"}).replace("return ", "return (") [:-1] + ").status;")
        self.assertEqual(status, 200)
        for n in range(3):
            self.app.request({"emit": "e2e-ping", "payload": {"n": n, "text": "é\u2028"}})
        got = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and len(got) < 3:
            got = self.app.eval("return window.__e2e")
            time.sleep(0.05)
        self.assertEqual(got, [{"n": 0, "text": "é\u2028"}, {"n": 1, "text": "é\u2028"}, {"n": 2, "text": "é\u2028"}])

    def test_events_that_arrive_while_the_page_is_busy_come_in_few_batches(self):
        # Every batch keeps the page busy for a while; bursts from worker threads that arrive
        # meanwhile must come whole and in order, merged into a few batches, not one call per burst.
        status = self.app.eval(
            "window.__busy = {calls: 0, got: []}; const deliver = window.__QM_EVENTS__;"
            "window.__QM_EVENTS__ = (batch) => { let mine = false;"
            " for (const [n, p] of batch) if (n === 'e2e-busy') { mine = true; window.__busy.got.push(p.i); }"
            " if (mine) { window.__busy.calls++; const t = performance.now(); while (performance.now() - t < 300) {} }"
            " deliver(batch); };" + invoke_js("plugin:event|listen", {"event": "e2e-busy"}).replace("return ", "return (")[:-1] + ").status;")
        self.assertEqual(status, 200)
        bursts, each = 20, 20
        for _ in range(bursts):
            self.app.request({"burst": "e2e-busy", "count": each, "bytes": 64})
            time.sleep(0.02)  # apart, as a terminal's output arrives
        busy = self.app.poll("return window.__busy", lambda v: v and len(v["got"]) >= bursts * each, timeout=60)
        self.assertEqual(busy["got"], [i for _ in range(bursts) for i in range(each)])
        self.assertLessEqual(busy["calls"], bursts // 2)

    def test_commands_outside_the_permission_set_and_unknown_names_are_refused(self):
        refused = self.app.eval(invoke_js("plugin:window|show"))
        self.assertEqual(refused, {"status": 400, "body": "Command plugin:window|show not allowed by ACL"})
        unknown = self.app.eval(invoke_js("Pong"))
        self.assertEqual(unknown, {"status": 400, "body": "Command Pong not found"})
        ok = self.app.eval(invoke_js("pong"))
        self.assertEqual(ok, {"status": 200, "body": "null"})
        sql = self.app.eval(invoke_js("plugin:sql|load", {"db": "sqlite:other.db"}))
        self.assertEqual(sql, {"status": 400, "body": "Only the database sqlite:fernwick.db can be opened"})
        loaded = self.app.eval(invoke_js("plugin:sql|load", {"db": "sqlite:fernwick.db"}))
        self.assertEqual(loaded, {"status": 200, "body": '"sqlite:fernwick.db"'})
        tables = self.app.eval(invoke_js("plugin:sql|select", {
            "db": "sqlite:fernwick.db", "query": "SELECT name FROM sqlite_master WHERE name = $1", "values": ["projects"]}))
        self.assertEqual(tables, {"status": 200, "body": '[{"name":"projects"}]'})
        garbage = self.app.eval("const r = await fetch('ipc://localhost/' + encodeURIComponent('plugin:event|emit'),"
                                " {method: 'POST', body: 'not json'}); return {status: r.status, body: await r.text()}")
        self.assertEqual(garbage, {"status": 400,
                                   "body": "invalid args for command `plugin:event|emit`: expected a JSON object"})
        wrong_types = self.app.eval(invoke_js("plugin:event|listen", {"event": 5}))
        self.assertEqual(wrong_types["status"], 400)
        self.assertIsNone(self.app.proc.poll())

    def test_wrong_method_runs_nothing(self):
        before = len(self.app.ipc_lines("exit_app"))
        result = self.app.eval("try { const r = await fetch('ipc://localhost/exit_app', {method: 'GET'});"
                               " return r.status; } catch (e) { return String(e); }")
        self.assertNotEqual(result, 200)
        lines = self.app.ipc_lines("/exit_app")[-1:] + self.app.ipc_lines("exit_app")[before:]
        self.assertTrue(lines and all(l["outcome"].startswith("refused") for l in lines), lines)
        self.assertIsNone(self.app.proc.poll())

    def test_loopback_iframe_cannot_run_commands(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FramePages)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            port = server.server_address[1]
            loads = len(self.app.ipc_lines(PAGE_LOAD_COMMAND))
            self.app.eval("const f = document.createElement('iframe'); f.src = 'http://127.0.0.1:%d/frame.html';"
                          "document.body.appendChild(f); return null" % port)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and "/done" not in FramePages.seen:
                time.sleep(0.1)
            self.assertIn("/frame.html", FramePages.seen)
            time.sleep(0.5)
            from_frame = [l for l in self.app.ipc_lines() if l["origin"] != "app://localhost"]
            for line in from_frame:
                self.assertTrue(line["outcome"].startswith("refused"), line)
            self.assertFalse([l for l in self.app.ipc_lines("exit_app") if l["outcome"] == "dispatched"])
            self.assertIsNone(self.app.proc.poll(), "the program must still run")
            # A copy of the app page inside the loopback frame would run with the app's origin; the
            # app scheme is display-isolated, so it never loads there.
            self.assertEqual(len(self.app.ipc_lines(PAGE_LOAD_COMMAND)), loads)
            # The image request carries no Origin header at all; it is refused the same way.
            self.assertTrue([l for l in from_frame if l["origin"] == "" and l["method"] == "GET"], from_frame)
            posts = [l["outcome"] for l in from_frame if l["origin"].startswith("http://127.0.0.1:") and l["method"] == "POST"]
            self.assertIn("refused: Application commands are unavailable in plugin views", posts)
            self.assertIn("refused: Command plugin:app|version not allowed by ACL", posts)
        finally:
            server.shutdown()
            server.server_close()

    def test_page_windows_open_hear_events_and_close_on_request(self):
        label = "detached-e2e"
        created = self.app.eval(invoke_js("plugin:window|create", {
            "options": {"label": label, "url": "index.html?detached=e2e&data=%7B%7D", "title": "Detached",
                        "width": 640, "height": 480}}))
        self.assertEqual(created, {"status": 200, "body": "null"})
        self.app.wait_loaded(label)
        self.assertIn(label, self.app.eval("return JSON.parse((await (await fetch('ipc://localhost/'"
                                           " + encodeURIComponent('plugin:window|get_all_windows'),"
                                           " {method: 'POST', body: '{}'})).text()))"))
        # Labels outside the page's windows and addresses off the app's page are refused.
        bad_label = self.app.eval(invoke_js("plugin:window|create", {"options": {"label": "main2", "url": "index.html"}}))
        self.assertEqual(bad_label["status"], 400)
        bad_url = self.app.eval(invoke_js("plugin:window|create", {
            "options": {"label": "detached-x", "url": "https://example.com/"}}))
        self.assertEqual(bad_url, {"status": 400, "body": "Page windows show the application page only"})
        # Numbers and flags of the wrong type are refused like texts, before any window or dialog opens.
        for cmd, args, key, reason in [
                ("plugin:window|create", {"options": {"label": "detached-y", "width": "wide"}}, "width",
                 'invalid type: string, expected f64'),
                ("plugin:window|create", {"options": {"label": "detached-y", "resizable": 1}}, "resizable",
                 "invalid type: integer, expected a boolean"),
                ("plugin:dialog|open", {"multiple": "yes"}, "multiple",
                 'invalid type: string, expected a boolean'),
                ("plugin:dialog|save", {"directory": [True]}, "directory",
                 "invalid type: sequence, expected a boolean")]:
            self.assertEqual(self.app.eval(invoke_js(cmd, args)),
                             {"status": 400, "body": f"invalid args `{key}` for command `{cmd}`: {reason}"})
        # The close request goes to the page while it listens, and the page finishes it.
        self.app.eval("window.__closing = 0; window.__QM_EVENTS__ = ((d) => (b) => {"
                      " for (const [n] of b) if (n === 'window-close-requested') window.__closing++; d(b); })"
                      "(window.__QM_EVENTS__);" + invoke_js("plugin:event|listen", {"event": "window-close-requested"}),
                      window=label)
        self.assertEqual(self.app.eval(invoke_js("plugin:window|close"), window=label)["status"], 200)

        # The window's own page may finish the close first (its close guard destroys a window
        # without tabs); otherwise the hook has counted one request and the test finishes it.
        def closing():
            try:
                return self.app.eval("return window.__closing", window=label)
            except RuntimeError:
                if label in json.loads(self.app.eval(invoke_js("plugin:window|get_all_windows"))["body"]):
                    raise
                return None
        deadline = time.monotonic() + 10
        count = closing()
        while time.monotonic() < deadline and count == 0:
            time.sleep(0.05)
            count = closing()
        if count is not None:
            self.assertEqual(count, 1)
            self.app.eval(invoke_js("plugin:window|destroy", {"label": label}))
        deadline = time.monotonic() + 10
        windows = [label]
        while time.monotonic() < deadline and label in windows:
            windows = json.loads(self.app.eval(invoke_js("plugin:window|get_all_windows"))["body"])
        self.assertEqual(windows, ["main"])
        self.assertIsNone(self.app.proc.poll())
        size = json.loads(self.app.eval(invoke_js("plugin:window|inner_size"))["body"])
        self.assertEqual(size, {"width": 1280, "height": 800})
        monitor = json.loads(self.app.eval(invoke_js("plugin:window|current_monitor"))["body"])
        self.assertGreater(monitor["workArea"]["size"]["width"], 0)

    def test_main_frame_stays_on_the_app_page(self):
        loads = len(self.app.ipc_lines(PAGE_LOAD_COMMAND))
        self.app.eval("window.__before = true; return null")
        self.app.request({"navigate": "http://127.0.0.1:9/elsewhere"})
        # The app page is loaded again: its start-up takes the launch requests once more.
        self.app.wait_for(lambda l: len(self.app.ipc_lines(PAGE_LOAD_COMMAND)) > loads, timeout=15)
        self.assertEqual(self.app.eval("return [location.href, window.__before === undefined]"),
                         ["app://localhost/index.html", True])

    def test_child_webview_shows_outside_pages_only_and_reaches_no_commands(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FramePages)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            port = server.server_address[1]
            url = "http://127.0.0.1:%d/preview.html" % port
            label = "test-preview-main-e2e"
            exits_before = len([l for l in self.app.ipc_lines() if "exit_app" in l["ipc"]])
            self.app.request({"child_open": label, "url": url})
            self.app.wait_for(lambda l: l.get("child_load") == label and l["loading"] is False and l["url"] == url)
            with self.assertRaises(RuntimeError):
                self.app.request({"child_open": label, "url": url})  # a label is taken once
            # The preview's page reaches no command channel and cannot leave http(s).
            self.app.request({"child_script": label, "script": "fetch('ipc://localhost/exit_app', {method: 'POST'});"
                                                                "location.href = 'file:///etc/passwd';"})
            time.sleep(0.5)
            self.assertEqual(len([l for l in self.app.ipc_lines() if "exit_app" in l["ipc"]]), exits_before)
            self.assertFalse([l for l in self.app.lines if l.get("child_load") == label and
                              not l["url"].startswith("http")])
            self.assertFalse(self.app.request({"child_close": label}))
        finally:
            server.shutdown()
            server.server_close()

    def test_dialogs_answer_what_the_user_chose(self):
        for call, answer, expected in [
            ({"cmd": "plugin:dialog|message", "args": {"message": "Really?", "cancelLabel": "No"}}, "ok", True),
            ({"cmd": "plugin:dialog|message", "args": {"message": "Really?", "cancelLabel": "No"}}, "cancel", False),
            ({"cmd": "plugin:dialog|open", "args": {"directory": True, "defaultPath": self.app.home}}, "cancel", None),
            ({"cmd": "plugin:dialog|save", "args": {"filters": [{"name": "Text", "extensions": ["txt"]}]}},
             "cancel", None),
        ]:
            self.app.eval("window.__dialog = fetch('ipc://localhost/' + encodeURIComponent(%s), {method: 'POST',"
                          " body: %s}).then((r) => r.text()); return null"
                          % (json.dumps(call["cmd"]), json.dumps(json.dumps(call["args"]))))
            answered = 0
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not answered:
                time.sleep(0.1)
                answered = self.app.request({"dialogs": answer})
            self.assertEqual(answered, 1, call)
            self.assertEqual(json.loads(self.app.eval("return await window.__dialog")), expected, call)

    def test_second_launch_is_forwarded_and_exits_quietly(self):
        folder = tempfile.mkdtemp(prefix="qm-e2e-second-")
        second = subprocess.run([program_path(), folder, "--terminal"], cwd=folder, env=isolated_env(self.app.home),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual((second.stdout, second.stderr), ("", ""))
        line = self.app.wait_for(lambda l: "launch" in l, timeout=10)
        self.assertEqual(line["launch"]["args"][1:], [folder, "--terminal"])
        self.assertEqual(line["launch"]["cwd"], folder)

    def test_screenshot_shows_the_page(self):
        folder = os.environ.get("QUILLMARK_E2E_ARTIFACTS") or tempfile.mkdtemp(prefix="qm-e2e-shot-")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "main-window.png")
        self.app.wait_for(lambda l: l.get("ipc") == PAGE_LOAD_COMMAND)
        # The page is ready once its project shows and the splash has gone.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not self.app.eval(
                "return document.getElementById('app').textContent.includes('Home')"
                " && !document.querySelector('.splash')"):
            time.sleep(0.1)
        self.app.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return null")
        self.assertEqual(self.app.request({"screenshot": path}), path)
        with open(path, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        width, height = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
        self.assertEqual((width, height), (1280, 800))
        print("\n[e2e] screenshot: %s" % path)


class BackgroundMode(unittest.TestCase):
    """Minimizing needs a window manager: a small one runs for these tests."""

    @classmethod
    def setUpClass(cls):
        cls.wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        cls.app = Program()
        cls.app.wait_loaded()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.wm.terminate()
        cls.wm.wait(10)

    def minimized(self, window):
        return self.app.eval(invoke_js("plugin:window|is_minimized"), window=window)["body"] == "true"

    def wait_minimized(self, window, expected):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.minimized(window) != expected:
            time.sleep(0.1)
        return self.minimized(window)

    def test_entering_minimizes_every_page_window_and_focusing_main_brings_them_back(self):
        label = "detached-bg"
        created = self.app.eval(invoke_js("plugin:window|create", {
            "options": {"label": label, "url": "index.html?detached=bg&data=%7B%7D", "width": 480, "height": 320}}))
        self.assertEqual(created, {"status": 200, "body": "null"})
        self.app.wait_loaded(label)

        refused = self.app.eval(invoke_js("app_background_enter"), window=label)
        self.assertEqual(refused, {"status": 400, "body": "Only the main window can move Quillmark to the background"})
        self.assertFalse(self.minimized("main"))

        self.assertEqual(self.app.eval(invoke_js("app_background_enter")), {"status": 200, "body": "null"})
        self.assertTrue(self.wait_minimized("main", True))
        self.assertTrue(self.wait_minimized(label, True))

        # Only leaving background mode shows the detached window again: focusing "main" alone would not.
        self.app.eval(invoke_js("plugin:window|set_focus"))
        self.assertFalse(self.wait_minimized("main", False))
        self.assertFalse(self.wait_minimized(label, False))


class ExitStatuses(unittest.TestCase):
    def test_exit_app_ends_with_status_1(self):
        app = Program()
        try:
            app.wait_loaded()
            app.proc.stdin.write(json.dumps({"id": 99, "eval": invoke_js("exit_app")}) + "\n")
            app.proc.stdin.flush()
            self.assertEqual(app.wait_exit(), 1)
        finally:
            app.close()

    def test_closing_the_last_window_ends_with_status_0(self):
        app = Program()
        try:
            app.wait_loaded()
            app.proc.stdin.write(json.dumps({"id": 1, "eval": invoke_js("plugin:window|destroy")}) + "\n")
            app.proc.stdin.flush()
            self.assertEqual(app.wait_exit(), 0)
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
