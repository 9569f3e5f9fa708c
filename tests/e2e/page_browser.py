#!/usr/bin/env python3
"""Browser previews and test frames in the real program under Xvfb: a child web view opened by
test_preview over the main window shows a loopback page and reports its loads; its page opens no
window and leaves http(s) for nothing; a node process in a terminal posts a frame that the page
loads from test-frame: and freezes. Run under `xvfb-run -a dbus-run-session --`."""
import base64
import http.server
import json
import os
import sys
import threading
import time

from harness import Checks, Program, artifact, html_pages, invoke_js

PREVIEW_ID = "5B0E8C1A-2F3D-4E5F-8A9B-0C1D2E3F4A5B"  # upper case: made canonical
CANONICAL = PREVIEW_ID.lower()
LABEL = "test-preview-main-" + CANONICAL

PAGE = b"""<!doctype html><html><body style="margin:0;background:#f4d03f;font:32px sans-serif">
<h1 style="margin:40px">Loopback preview</h1>
<a id="blank" href="/other" target="_blank">new window</a>
<a id="file" href="file:///etc/hostname">a file</a>
</body></html>"""


Pages = html_pages(lambda path: PAGE)


# Posts the JPEG file named by its argument as one binary frame with the terminal's token.
POSTER = r"""
const fs = require('fs');
const jpeg = fs.readFileSync(process.argv[2]);
const meta = Buffer.from(JSON.stringify({type: 'frame', pageId: 'e2e-page', timestamp: Date.now(), width: 64,
  height: 48, url: 'http://localhost/', title: 'E2E', browserName: 'chromium'}));
const length = Buffer.alloc(4);
length.writeUInt32BE(meta.length);
fetch(process.env.QUILLMARK_TEST_ENDPOINT, {method: 'POST', body: Buffer.concat([length, meta, jpeg]),
  headers: {Authorization: 'Bearer ' + process.env.QUILLMARK_TEST_TOKEN}})
  .then((r) => console.log('posted ' + r.status));
"""

LISTEN = ("window.__seen = window.__seen || {}; if (!window.__wrapped) { window.__wrapped = true;"
          " window.__QM_EVENTS__ = ((d) => (b) => { for (const [n, p] of b) (window.__seen[n] ||= []).push(p);"
          " d(b); })(window.__QM_EVENTS__); }")


def main():
    check = Checks()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/preview.html" % server.server_address[1]
    app = Program()
    try:
        app.wait_loaded()
        app.wait_for(lambda l: "ipc" in l)
        time.sleep(1.5)  # the page's start-up settles
        event = "test-preview-" + CANONICAL
        app.eval(LISTEN + invoke_js("plugin:event|listen", {"event": event}))

        opened = app.eval(invoke_js("test_preview", {"previewId": PREVIEW_ID, "action": "open", "url": url,
                                                     "bounds": [600, 120, 560, 400]}))
        check("open answers null", opened == {"status": 200, "body": "null"}, opened)
        loads = app.poll("return (window.__seen[%s] || []).map((p) => p.loading)" % json.dumps(event),
                         lambda v: len(v) >= 2 and v[-1] is False)
        check("loads are reported true then false", loads[:2] == [True, False], loads)
        payload = app.eval("return window.__seen[%s][0]" % json.dumps(event))
        check("a load names the address", payload.get("url") == url, payload)
        children = app.request({"children": True})
        check("the child is listed under its canonical label",
              [c["label"] for c in children] == [LABEL] and children[0]["visible"], children)
        check("the child sits where the page asked", children[0]["bounds"][:2] == [600, 120], children)

        time.sleep(3.0)  # a software-rendered child paints a little after its load
        shot = artifact("page-browser-preview.png")
        app.request({"screenshot": shot, "whole": True})
        check("whole-window screenshot written", os.path.getsize(shot) > 0)

        # A target=_blank link opens nothing; a file: link is not followed; nor are app:, ipc: or
        # test-frame: addresses.
        app.request({"child_script": LABEL, "script": "document.getElementById('blank').click();"})
        time.sleep(0.7)
        check("a new-window link opens nothing", len(app.request({"children": True})) == 1
              and "/other" not in Pages.seen, Pages.seen)
        for target in ["document.getElementById('file').click()", "location.href = 'app://localhost/'",
                       "location.href = 'ipc://localhost/pong'", "location.href = 'test-frame://localhost/x'"]:
            app.request({"child_script": LABEL, "script": target + ";"})
            time.sleep(0.5)
            now = app.request({"children": True})[0]["url"]
            check("not followed: " + target, now == url, now)

        hidden = app.eval(invoke_js("test_preview", {"previewId": CANONICAL, "action": "layout", "visible": False}))
        check("layout hides", hidden["body"] == "null" and not app.request({"children": True})[0]["visible"])
        from_preview = app.eval(invoke_js("pong"), window="main")
        check("the page's own commands still work", from_preview["status"] == 200, from_preview)
        closed = app.eval(invoke_js("test_preview", {"previewId": CANONICAL, "action": "close"}))
        check("close removes the child", closed["body"] == "null" and app.request({"children": True}) == [])
        again = app.eval(invoke_js("test_preview", {"previewId": CANONICAL, "action": "back"}))
        check("a closed preview answers its sentence", again == {"status": 400, "body": "Browser is closed"}, again)

        # A frame posted from a terminal's node process: the page loads it from test-frame: and freezes it.
        jpeg_b64 = app.eval("const c = document.createElement('canvas'); c.width = 64; c.height = 48;"
                            "const g = c.getContext('2d'); g.fillStyle = '#c03030'; g.fillRect(0, 0, 64, 48);"
                            "return c.toDataURL('image/jpeg', 0.9).split(',')[1]")
        folder = os.path.join(app.home, "poster")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "frame.jpg"), "wb") as f:
            f.write(base64.b64decode(jpeg_b64))
        with open(os.path.join(folder, "poster.js"), "w") as f:
            f.write(POSTER)
        app.eval(LISTEN + invoke_js("plugin:event|listen", {"event": "test-browser-e2e"}))
        started = app.eval(invoke_js("pty_ensure", {"sessionId": "e2e", "shell": "/bin/sh",
                                                    "args": ["-c", "node poster.js frame.jpg; sleep 30"],
                                                    "cwd": folder, "env": []}))
        check("terminal started", started["status"] == 200, started)
        frames = app.poll("return window.__seen['test-browser-e2e'] || []", lambda v: len(v) >= 1)
        frame = frames[0]
        check("the frame event carries an image id, no image", frame.get("image") is None and frame.get("imageId"),
              frame)
        size = app.eval("const i = new Image(); i.src = 'test-frame://localhost/' + %s + '?t=1';"
                        "await new Promise((ok, no) => { i.onload = ok; i.onerror = no; });"
                        "return [i.naturalWidth, i.naturalHeight]" % json.dumps(frame["imageId"]))
        check("the page loads the frame from test-frame:", size == [64, 48], size)
        frozen = app.eval(invoke_js("test_browser_freeze", {"imageId": frame["imageId"]}))
        copy = json.loads(frozen["body"]) if frozen["status"] == 200 else None
        check("freezing answers a new id", copy and copy != frame["imageId"], frozen)
        missing = app.eval("const i = new Image(); i.src = 'test-frame://localhost/' + %s.toUpperCase();"
                           "return await new Promise((ok) => { i.onload = () => ok('loaded');"
                           " i.onerror = () => ok('missing'); })" % json.dumps(frame["imageId"]))
        check("an upper-case id is missing", missing == "missing", missing)
        app.eval(invoke_js("pty_kill", {"sessionId": "e2e"}))
    except Exception as error:  # a failed step ends the script as a failure
        check("no exception", False, repr(error))
    finally:
        app.close()
        server.shutdown()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
