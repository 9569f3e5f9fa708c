#!/usr/bin/env python3
"""End-to-end checks of a plugin tool with a view in the real program under Xvfb. A fake `claude`
(Python) in a page terminal drives the real bridge under node and calls tldraw's view tool; the fake
tldraw server (tests/plugins/oauth_server.py behind its CONNECT proxy, trusted through a test CA)
serves a small MCP App page. The plugin pane opens beside the terminal; the view shows the input
and the result, reports a context (printed back in the terminal by the agent), is refused a
"file:" link, saves a checkpoint when asked and comes back restored after "Reload view". An
application tab shows the native side's answer. Screenshots go to build/.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_plugin_view.py"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_SERVER = os.path.join(HERE, "..", "plugins", "oauth_server.py")

# The agent: initialize, one call of the view tool, its result printed, then it waits.
FAKE_CLAUDE = r'''#!/usr/bin/env python3
import json, os, subprocess, sys
plugins = os.path.join(os.environ["XDG_DATA_HOME"], "com.hollowbrook.app", "plugins")
bridge = subprocess.Popen(["node", os.path.join(plugins, "mcp-bridge.cjs")], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)
def call(ident, method, params):
    bridge.stdin.write(json.dumps({"jsonrpc": "2.0", "id": ident, "method": method, "params": params}) + "\n")
    bridge.stdin.flush()
    for line in bridge.stdout:
        reply = json.loads(line)
        if reply.get("id") == ident:
            return reply
call(1, "initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                       "clientInfo": {"name": "claude-code", "version": "1.0"}})
bridge.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")
bridge.stdin.flush()
print("agent: calling tldraw_draw", flush=True)
reply = call(2, "tools/call", {"name": "tldraw_draw", "arguments": {"canvasId": "c1"}})
for item in reply.get("result", {}).get("content", []):
    print("RESULT " + item.get("text", "").replace("\n", " | "), flush=True)
print("agent: done", flush=True)
sys.stdin.readline()
'''

# The MCP App page: it speaks the view protocol with its host and shows what it got; every line
# it shows also goes to the host as a "notifications/message", which the test records.
VIEW_SCRIPT = r'''
const lines = [];
const out = document.getElementById("out");
const post = (m) => parent.postMessage(Object.assign({jsonrpc: "2.0"}, m), "*");
const show = (line) => { lines.push(line); out.textContent = lines.join("\n"); post({method: "notifications/message", params: {level: "info", data: line}}); };
let next = 1;
const pending = new Map();
const request = (method, params) => new Promise((resolve, reject) => { const id = next++; pending.set(id, {resolve, reject}); post({id, method, params}); });
addEventListener("message", async (e) => {
  const m = e.data;
  if (!m || m.jsonrpc !== "2.0") return;
  if (m.method === undefined) { const p = pending.get(m.id); if (p) { pending.delete(m.id); m.error ? p.reject(m.error) : p.resolve(m.result); } return; }
  if (m.method === "ui/notifications/tool-input") show("input " + JSON.stringify(m.params.arguments));
  if (m.method === "ui/notifications/tool-result") {
    show("result " + m.params.content.map((c) => c.text).join(" "));
    await request("ui/update-model-context", {content: [{type: "text", text: "The canvas has 1 shape"}], structuredContent: {shapes: [{id: "s1"}]}});
    try { await request("ui/open-link", {url: "file:///etc/passwd"}); show("link opened"); } catch (err) { show("link refused: " + err.message); }
  }
  if (m.method === "ui/notifications/host-context-changed" && m.params.displayMode === "inline") {
    const saved = await request("tools/call", {name: "save_checkpoint", arguments: {canvasId: "c1", checkpointId: "k1", shapesJson: JSON.stringify([{id: "s1", type: "geo"}])}});
    show("saved " + saved.content[0].text);
  }
  if (m.method === "ui/resource-teardown") post({id: m.id, result: {}});
});
addEventListener("load", async () => {
  const b = window.__TLDRAW_BOOTSTRAP__;
  show("bootstrap " + (b.checkpointId || "fresh") + ", " + b.shapes.length + " shapes");
  const init = await request("ui/initialize", {protocolVersion: "2026-01-26", appCapabilities: {availableDisplayModes: ["fullscreen"]}});
  show("host " + init.hostInfo.name + " " + init.hostContext.displayMode);
  post({method: "ui/notifications/initialized", params: {}});
});
'''


def view_html():
    import base64
    boot = base64.b64encode(json.dumps({"canvasId": "c1", "sessionId": "s-1", "shapes": []}).encode()).decode()
    return ('<!doctype html><html><head><meta charset="utf-8"><style>body{font:14px sans-serif;margin:16px}'
            'pre{background:#f3f1ea;padding:12px;border-radius:6px}</style></head><body><h3>Fake canvas</h3>'
            '<pre id="out"></pre><script>window.__TLDRAW_BOOTSTRAP__=JSON.parse(atob("%s"));</script>'
            '<script>%s</script></body></html>' % (boot, VIEW_SCRIPT))


def start_fake(work):
    ca, ca_key = os.path.join(work, "ca.pem"), os.path.join(work, "ca.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", ca_key, "-out", ca, "-subj", "/CN=Quillmark test CA", "-days", "2"],
                   check=True, capture_output=True)
    config = os.path.join(work, "fake.json")
    with open(config, "w") as f:
        json.dump({"open": True, "view": {"html": view_html(),
                                          "csp": {"resourceDomains": ["https://cdn.tldraw.com"]}}}, f)
    proc = subprocess.Popen([sys.executable, FAKE_SERVER, "--log", os.path.join(work, "fake.log"), "--config", config,
                             "--ca", ca, "--ca-key", ca_key], stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    return proc, port, ca


def terminal_text(s):
    return s.eval("const t = window.__quillmarkTerminalTexts ? window.__quillmarkTerminalTexts() : {}; "
                  "return Object.values(t).join('\\n');")


def type_line(s, text):
    s.eval("""
        const area = document.querySelector('.xterm-helper-textarea');
        area.focus();
        area.dispatchEvent(new InputEvent('input', {data: TEXT, inputType: 'insertText', bubbles: true}));
        area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true}));
        return true;""".replace("TEXT", json.dumps(text)))


PANE = """const p = document.querySelector('[data-testid=plugin-pane]');
  if (!p) return null;
  const f = p.querySelector('iframe');
  return {header: p.querySelector('header').textContent, badge: (p.querySelector('.plugin-badge') || {}).textContent,
    buttons: [...p.querySelectorAll('header button')].map(b => ({label: b.textContent, disabled: b.disabled})),
    overlay: (p.querySelector('.plugin-overlay') || {}).textContent || null, errors: [...p.querySelectorAll('.plugin-error')].map(e => e.textContent),
    frame: f && {src: f.getAttribute('src'), sandbox: f.getAttribute('sandbox'), title: f.title, allow: f.getAttribute('allow'), referrer: f.getAttribute('referrerpolicy')}};"""

NEXT_FRAME = "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));"
VIEW_LOG = "return window.__viewLog || [];"


def main():
    check = Checks()
    work = tempfile.mkdtemp(prefix="qm-e2e-view-")
    fake, port, ca = start_fake(work)
    home = os.path.join(work, "home")
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "claude"), "w") as f:
        f.write(FAKE_CLAUDE)
    os.chmod(os.path.join(bin_dir, "claude"), 0o755)
    plugins = os.path.join(home, ".local", "share", "com.hollowbrook.app", "plugins")
    os.makedirs(plugins)
    with open(os.path.join(plugins, "settings.json"), "w") as f:
        json.dump({"enabled": ["tldraw"], "agents_connected": True}, f)
    env = {"HTTPS_PROXY": "http://127.0.0.1:%d" % port, "NODE_EXTRA_CA_CERTS": ca,
           "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")}
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
        env[name] = ""
    os.makedirs(home, exist_ok=True)
    s = Program(home=home, env=env)
    try:
        s.wait_loaded(timeout=60)
        # Everything the view tells its host, recorded in the page before any view exists.
        s.eval("""window.__viewLog = []; addEventListener('message', (e) => {
            if (e.data && e.data.method === 'notifications/message') window.__viewLog.push(e.data.params.data); });
            return true;""")
        s.poll("return !!document.querySelector('.tab-add');", bool, 60)
        s.eval("document.querySelector('.tab-add').click(); return true;")
        s.poll("return !!document.querySelector('.menu button');", bool, 15)
        s.eval("document.querySelector('.menu button').click(); return true;")
        s.poll("const t = window.__quillmarkTerminalTexts && window.__quillmarkTerminalTexts(); "
               "return t && Object.values(t).some(v => v.trim());", bool, 30)
        time.sleep(1)
        type_line(s, os.path.join(bin_dir, "claude"))

        pane = s.poll(PANE, lambda v: v is not None and v["frame"], 60)
        check("the agent's view tool opens the plugin pane with the view frame", True)
        frame = pane["frame"]
        check("the frame loads the view from its own origin",
              frame["src"].startswith("http://p-") and ".localhost:" in frame["src"] and "/view/" in frame["src"], frame)
        check("the frame is sandboxed as the page asks",
              frame["sandbox"] == "allow-scripts allow-same-origin allow-forms allow-popups "
              "allow-popups-to-escape-sandbox allow-downloads" and frame["title"] == "tldraw view"
              and frame["allow"] == "clipboard-write" and frame["referrer"] == "no-referrer", frame)
        log = s.poll(VIEW_LOG, lambda v: any(line.startswith("link refused") for line in v), 60)
        check("the view loads on its .localhost host (the gateway listens on 127.0.0.1)",
              "bootstrap fresh, 0 shapes" in log, log)
        check("the view is initialized by the host", "host Quillmark fullscreen" in log, log)
        check("the view gets the input", 'input {"canvasId":"c1"}' in log, log)
        check("the view gets the result", "result drawn" in log, log)
        check("a file: link is refused", "link refused: Only web links can be opened" in log, log)
        text = s.poll("const t = window.__quillmarkTerminalTexts(); return Object.values(t).join('\\n');",
                      lambda v: v and "agent: done" in v, 60)
        check("the agent's result carries the view's report",
              "RESULT The tldraw view in Quillmark reported: | The canvas has 1 shape | {\"shapes\":[{\"id\":\"s1\"}]}"
              in text.replace("\n", ""), text[-600:])
        pane = s.poll(PANE, lambda v: v and v["badge"] == "Done" and not v["overlay"], 30)
        check("the pane shows the finished call via the agent",
              "via Claude Code" in pane["header"] and "Draw" in pane["header"], pane)
        s.eval(NEXT_FRAME)
        time.sleep(0.5)
        s.screenshot(artifact("plugin-view-pane.png"))

        s.poll(PANE, lambda v: v and not v["buttons"][0]["disabled"], 15)
        s.eval("[...document.querySelectorAll('[data-testid=plugin-pane] header button')]"
               ".find(b => b.textContent === 'Reload view').click(); return true;")
        log = s.poll(VIEW_LOG, lambda v: "bootstrap k1, 1 shapes" in v, 30)
        check("reloading saves the canvas first", "saved saved" in log, log)
        check("the reloaded view starts from the saved checkpoint", True)
        pane = s.poll(PANE, lambda v: v and not v["overlay"], 30)
        check("the reload shows no error", not pane["errors"], pane)
        s.eval(NEXT_FRAME)
        time.sleep(0.5)
        s.screenshot(artifact("plugin-view-reloaded.png"))

        # An application tab for the terminal: the native side answers, and the pane shows it.
        session = s.eval("return Object.keys(window.__quillmarkTerminalTexts())[0];")
        s.request({"emit": "app-window-open", "payload": {"terminal": session, "app": "gimp", "name": "GIMP",
                                                          "hwnd": "", "title": ""}})
        shown = s.poll("const p = document.querySelector('[data-testid=app-window-pane]'); "
                       "return p && p.querySelector('.plugin-overlay p') && p.querySelector('.plugin-overlay p').textContent;",
                       lambda v: v and not v.startswith("Opening"), 30)
        check("the application pane shows the native answer",
              shown == "Application windows can be shown in panes on Windows only.", shown)
        s.eval(NEXT_FRAME)
        s.screenshot(artifact("plugin-app-pane.png"))
    finally:
        s.stop()
        fake.kill()
        fake.wait()
        shutil.rmtree(work, ignore_errors=True)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
