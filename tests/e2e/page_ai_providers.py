#!/usr/bin/env python3
"""End-to-end checks of the AI providers page in the real program under Xvfb, with the real
Secret Service (gnome-keyring on this script's private session bus), fake `codex`, `gemini` and
`claude` scripts on a temporary PATH and a small OpenAI-compatible server on 127.0.0.1:

- a fresh home shows "Set up the Quillmark agent" once the splash has left, holding the page; its
  three rows read "CLI not found" with no CLI installed;
- a key with a plain http:// address on another host is refused with the sentence before anything
  is sent; http://127.0.0.1 tests (the key goes along), saves the key in the keyring and reads it
  back after a restart; "Continue to Quillmark" keeps the dialog away on the next start;
- with the fake tools, the subscription dialog and then the Claude Code billing dialog open by
  themselves; billing stays disabled until the field holds exactly "I understand"; verifying selects
  Claude Code, then Codex after "Allow"; a declined consent hands the agent back to its endpoint;
- a primary button under the pointer keeps its colours (ai-primary-hovered.png).

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_ai_providers.py"""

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
from harness import Checks, Program, artifact, press, type_text, window_id, xdo  # noqa: E402
from page_plugins import real_click  # noqa: E402

REFUSAL = "API keys are sent only over https:// or to a server on this computer; use an https:// base URL."
KEY = "sk-test-0123456789"
MODELS = ["local-model-a", "local-model-b"]


class ModelServer(http.server.BaseHTTPRequestHandler):
    """GET /v1/models of an OpenAI-compatible server; remembers the Authorization headers."""
    seen = []

    def do_GET(self):
        ModelServer.seen.append((self.path, self.headers.get("Authorization")))
        body = json.dumps({"data": [{"id": m} for m in MODELS]}).encode()
        self.send_response(200 if self.path == "/v1/models" else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_keyring(folder):
    """gnome-keyring-daemon on this session bus, its "login" collection unlocked by a password."""
    env = dict(os.environ)
    for sub in ("home", "data", "config", "runtime"):
        os.makedirs(os.path.join(folder, sub), mode=0o700)
    env.update(HOME=os.path.join(folder, "home"), XDG_DATA_HOME=os.path.join(folder, "data"),
               XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_RUNTIME_DIR=os.path.join(folder, "runtime"))
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    daemon.stdin.write(b"qm-test-password")
    daemon.stdin.close()
    # Calling the Secret Service before this daemon owns its name would make the session bus start
    # the machine's own keyring daemon (an activatable service) in its place, with HOME's keyring
    # and no unlocked "login" collection; so wait for the name first, which starts nothing.
    owned = ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"]
    ask = ["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
           "--method", "org.freedesktop.Secret.Service.ReadAlias", "default"]
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline:
        if daemon.poll() is not None:
            raise RuntimeError("gnome-keyring-daemon ended with status %d" % daemon.returncode)
        if "true" in subprocess.run(owned, capture_output=True, text=True).stdout:
            out = subprocess.run(ask, capture_output=True, text=True).stdout
            if "/org/freedesktop/secrets/collection/login" in out:
                return daemon
        time.sleep(0.1)
    raise RuntimeError("gnome-keyring-daemon did not come up")


def tool(folder, name, script):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, 0o755)


def fake_tools(folder):
    tool(folder, "codex", """case "$1" in
login) echo "Logged in using ChatGPT"; exit 0;;
exec) cat >/dev/null; echo '{"type":"item.completed","item":{"type":"agent_message","text":"QUILLMARK_OK"}}'; exit 0;;
esac
exit 1
""")
    tool(folder, "gemini", 'echo "0.9.0"\n')
    tool(folder, "claude", """case "$1" in
auth) echo '{"loggedIn": true, "authMethod": "claude.ai", "subscriptionType": "max"}'; exit 0;;
esac
cat >/dev/null
echo '{"type":"result","is_error":false,"result":"QUILLMARK_OK"}'
""")


def env_for(bin_folder, **more):
    env = {"PATH": bin_folder + ":/usr/bin:/bin"}
    for name in ("ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"):
        env[name] = ""
    env.update(more)
    return env


# Page helpers; `root` is a selector of the element that holds the page.
def q(root, selector):
    return "document.querySelector(%s)?.querySelector(%s)" % (json.dumps(root), json.dumps(selector))


def button(root, text):
    return ("[...(document.querySelector(%s)?.querySelectorAll('button') ?? [])].find(b => b.textContent.trim() === %s)"
            % (json.dumps(root), json.dumps(text)))


def click(s, root, text):
    s.poll("const b = %s; return !!b && !b.disabled;" % button(root, text), bool, 60)
    s.eval("%s.click(); return true;" % button(root, text))


def type_into(s, root, selector, value, event="input"):
    s.poll("return !!%s;" % q(root, selector), bool, 30)
    s.eval("const f = %s; f.value = %s; f.dispatchEvent(new Event(%s, {bubbles: true})); return true;"
           % (q(root, selector), json.dumps(value), json.dumps(event)))


def text_of(s, root, selector):
    return s.eval("return %s?.textContent ?? null;" % q(root, selector))


def endpoint_status(s, root, accept):
    return s.poll("return %s?.textContent ?? null;" % q(root, "[data-testid=ai-endpoint-status]"), accept, 60)


def screenshot(s, name):
    s.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
    path = os.path.abspath(artifact(name))
    s.screenshot(path)
    print("screenshot:", path, flush=True)


def leave_splash(s):
    s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
    s.poll("return !document.querySelector('.splash');", bool, 60)


def hovered_primary_keeps_colours(s, check):
    """The pointer over an enabled primary button: it keeps the primary colours (the page-wide hover
    colour would paint it dark text on dark)."""
    button = "[...document.querySelectorAll('%s button.primary')].find(b => !b.disabled && b.getBoundingClientRect().height)" % SETTINGS
    s.poll("const b = %s; if (!b) return false; b.scrollIntoView({block: 'center'}); return true;" % button, bool, 30)
    x, y = s.eval("const r = (%s).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];" % button)
    xdo("mousemove", "--window", window_id(), str(x), str(y))
    colours = s.poll("""const b = %s; if (!b.matches(':hover')) return null;
        const probe = document.createElement('span');
        probe.style.background = 'hsl(var(--primary))';
        probe.style.color = 'hsl(var(--background))';
        b.parentElement.appendChild(probe);
        const want = [getComputedStyle(probe).backgroundColor, getComputedStyle(probe).color];
        probe.remove();
        return {label: b.textContent, want, got: [getComputedStyle(b).backgroundColor, getComputedStyle(b).color]};""" % button, bool, 30)
    screenshot(s, "ai-primary-hovered.png")
    check("a hovered primary button keeps its colours", colours["got"] == colours["want"], colours)


def open_providers(s):
    s.eval("window.dispatchEvent(new CustomEvent('app-open-settings', {detail: 'providers'})); return true;")
    s.poll("return !!document.querySelector('.settings-body[data-page=providers] [data-testid=ai-providers-page]');", bool, 30)


SETUP = ".ai-setup-dialog"
SETTINGS = ".settings-body[data-page=providers]"
DIALOG_SHOWN = "return [...document.querySelectorAll('#ai-setup-title')].length > 0;"


def fresh_home(check, server_port, bin_folder):
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    s = Program(home=home, env=env_for(bin_folder), ai_setup_done=False)
    try:
        s.wait_loaded(timeout=60)
        s.poll("return !!document.querySelector('.title-bar');", bool, 60)
        state = s.eval("return {splash: !!document.querySelector('.splash'), dialog: !!document.querySelector('#ai-setup-title')};")
        check("the set-up dialog waits for the splash", not (state["splash"] and state["dialog"]), state)
        leave_splash(s)
        s.poll(DIALOG_SHOWN, bool, 60)
        check('a fresh home shows "Set up the Quillmark agent" after the splash', True)

        rows = s.poll("return %s;" % row_statuses_js(SETUP), lambda v: v and len(v) == 3, 60)
        check('without CLIs the three rows read "CLI not found"',
              sorted(rows) == [["claude", "CLI not found"], ["codex", "CLI not found"], ["gemini", "CLI not found"]], rows)
        check("no consent dialog opens without a login",
              s.eval("return !document.querySelector('[data-testid=subscription-consent], [data-testid=claude-consent]');"))

        # A key over plain http to another computer: refused in the page, nothing sent.
        type_into(s, SETUP, "select[aria-label=Provider]", "custom", "change")
        type_into(s, SETUP, "input[aria-label='Base URL']", "http://192.0.2.10/v1")
        type_into(s, SETUP, "input[aria-label=Model]", MODELS[0])
        type_into(s, SETUP, "input[aria-label='API key']", KEY)
        click(s, SETUP, "Test connection")
        refused = endpoint_status(s, SETUP, lambda v: v == REFUSAL)
        click(s, SETUP, "Save")
        refused_save = text_of(s, SETUP, "[data-testid=ai-endpoint-status]")

        # The same key to a server on this computer: tested with the key, saved in the keyring.
        ModelServer.seen.clear()
        base = "http://127.0.0.1:%d/v1" % server_port
        type_into(s, SETUP, "input[aria-label='Base URL']", base)
        click(s, SETUP, "Test connection")
        ok = endpoint_status(s, SETUP, lambda v: v and v.startswith("Connected"))
        sent = [l["ipc"] for l in s.ipc_lines() if l["ipc"] in ("test_agent_connection", "save_agent_config")]
        check("a key with http:// to another host is refused by Test connection and Save, nothing sent",
              refused == REFUSAL and refused_save == REFUSAL and sent == ["test_agent_connection"], (refused, refused_save, sent))
        green = s.eval("return %s.classList.contains('ai-status-ok');" % q(SETUP, "[data-testid=ai-endpoint-status]"))
        check("http://127.0.0.1 is tested with the typed key",
              ok == "Connected · 2 models" and green and ModelServer.seen == [("/v1/models", "Bearer " + KEY)],
              (ok, green, ModelServer.seen))
        hint = s.eval("return [...%s.querySelectorAll('.field .ai-small')].map(e => e.textContent);" % "document.querySelector('%s')" % SETUP)
        check("the model hint counts the reported models", "2 models reported — pick one or enter a supported model ID." in hint, hint)
        click(s, SETUP, "Save")
        saved = endpoint_status(s, SETUP, lambda v: v and v.startswith("Saved"))
        status = text_of(s, SETUP, "[data-testid=ai-key-status]")
        config = json.load(open(os.path.join(home, ".fernwick", "agent", "config.json")))
        check("Save stores the key in the credential store, not the file",
              saved == "Saved. New agent sessions use it." and status == "Saved · ends in 6789"
              and "apiKeyRef" in config and KEY not in json.dumps(config), (saved, status, config))
        screenshot(s, "ai-setup-dialog.png")

        click(s, SETUP, "Continue to Quillmark")
        s.poll("return !document.querySelector('#ai-setup-title');", bool, 30)
        done = json.load(open(os.path.join(home, ".fernwick", "agent", "integrations.json")))
        check('"Continue to Quillmark" completes the set-up', done.get("setupComplete") is True, done)
    finally:
        s.stop()

    s = Program(home=home, env=env_for(bin_folder), ai_setup_done=False)
    try:
        s.wait_loaded(timeout=60)
        s.poll("return !!document.querySelector('.title-bar');", bool, 60)
        leave_splash(s)
        s.wait_for(lambda l: l.get("ipc") == "needs_ai_setup", 60)
        asked = s.eval("const r = await fetch('ipc://localhost/needs_ai_setup', {method: 'POST', body: '{}'}); return await r.text();")
        s.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
        check('"Continue to Quillmark" keeps the dialog away on the next start',
              asked == "false" and not s.eval(DIALOG_SHOWN), asked)

        usage_panel_in_window(s, check)
        s.eval("document.querySelector('.title-bar [aria-label=\"AI usage\"]').click(); return true;")
        empty = s.poll("return document.querySelector('.ai-usage-panel')?.textContent ?? '';", lambda v: "No subscription is signed in." in v, 60)
        check('the title bar\'s "AI usage" says when no subscription is signed in', "Updated " in empty, empty)
        click(s, ".ai-usage-panel", "AI providers")
        s.poll("return !!document.querySelector('.settings-body[data-page=providers]') && !document.querySelector('.ai-usage-panel');", bool, 30)

        status = s.poll("return %s?.textContent;" % q(SETTINGS, "[data-testid=ai-key-status]"), lambda v: v and v.startswith("Saved"), 30)
        preset = s.eval("return %s.value;" % q(SETTINGS, "select[aria-label=Provider]"))
        ModelServer.seen.clear()
        click(s, SETTINGS, "Test connection")
        ok = endpoint_status(s, SETTINGS, lambda v: v and v.startswith("Connected"))
        check("after a restart the saved key comes back from the keyring and goes with the test",
              status == "Saved · ends in 6789" and preset == "custom" and ModelServer.seen == [("/v1/models", "Bearer " + KEY)],
              (status, preset, ModelServer.seen))
    finally:
        s.stop()
        shutil.rmtree(home, ignore_errors=True)


def row_statuses_js(root):
    return ("[...(document.querySelector(%s)?.querySelectorAll('.ai-service') ?? [])]"
            ".map(r => [r.dataset.service, r.querySelector('.ai-service-status').textContent])" % json.dumps(root))


def with_tools(check, bin_folder):
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    os.makedirs(os.path.join(home, ".gemini"))
    with open(os.path.join(home, ".gemini", "settings.json"), "w") as f:
        json.dump({"security": {"auth": {"selectedType": "oauth-personal"}}}, f)
    integrations = os.path.join(home, ".fernwick", "agent", "integrations.json")
    s = Program(home=home, env=env_for(bin_folder, ANTHROPIC_API_KEY="sk-ant-test"))
    try:
        s.wait_loaded(timeout=60)
        s.poll("return !!document.querySelector('.title-bar');", bool, 60)
        leave_splash(s)
        open_providers(s)

        # Codex and Gemini CLI logins: the subscription dialog first, with Gemini's warning.
        sub = "[data-testid=subscription-consent]"
        s.poll("return !!document.querySelector(%s);" % json.dumps(sub), bool, 60)
        words = s.eval("return document.querySelector(%s).textContent;" % json.dumps(sub))
        check("the subscription dialog opens by itself for the detected logins",
              "Codex" in words and "Gemini CLI" in words and "A Gemini API key avoids this." in words, words)
        real_click(s, button(sub, "Not now"))
        s.poll("return !document.querySelector(%s);" % json.dumps(sub), bool, 30)
        stored = s.eval("return [localStorage.getItem('quillmark.subscriptionConsent'), localStorage.getItem('quillmark.geminiSubscriptionConsent')];")
        check('"Not now" stores the declined answer for both', stored == ["declined", "declined"], stored)
        # The page's dialogs open from an effect after the render that closed this one.
        s.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
        others = s.eval("return [...document.querySelectorAll('[role=dialog][aria-modal=true]:not(.settings-dialog)')].map(d => d.textContent.slice(0, 40));")
        check('"Not now" opens no other dialog (Claude Code\'s billing question stays closed)', others == [], others)
        screenshot(s, "ai-not-now.png")

        # Claude Code's billing dialog from its own "Verify & use"; exactly "I understand" enables it.
        bill = "[data-testid=claude-consent]"
        verify_claude = "[...document.querySelectorAll('%s [data-service=claude] button')].find(b => b.textContent === 'Verify & use')" % SETTINGS
        s.eval("%s.scrollIntoView({block: 'center'}); return true;" % verify_claude)
        real_click(s, verify_claude)
        s.poll("return !!document.querySelector(%s);" % json.dumps(bill), bool, 60)
        states = []
        for typed in ("", "i understand", "I understand ", "I understand"):
            type_into(s, bill, "input", typed)
            s.eval("await new Promise(r => requestAnimationFrame(r)); return true;")
            states.append(s.eval("return %s.disabled;" % button(bill, "Verify & enable API billing")))
        check('the billing dialog opens from "Verify & use"; its button needs exactly "I understand"',
              states == [True, True, True, False], states)
        screenshot(s, "ai-claude-billing.png")
        click(s, bill, "Verify & enable API billing")
        s.poll("return !document.querySelector(%s);" % json.dumps(bill), bool, 60)
        notice = s.poll("return %s?.textContent;" % q(SETTINGS, ".ai-notice span"), bool, 60)
        badge = s.eval("return %s?.textContent ?? null;" % q(SETTINGS, "[data-service=claude] .ai-badge-in-use"))
        saved = json.load(open(integrations))
        check("verifying Claude Code selects it",
              notice == "Claude Code verified and in use by the Quillmark agent. Nothing is committed automatically."
              and badge == "In use by Quillmark" and saved.get("commitProvider") == "claude", (notice, badge, saved))

        # Codex asks again (declined before); "Allow" stores the answer and verifies it.
        s.eval("%s.click(); return true;" % ("[...document.querySelectorAll('%s [data-service=codex] button')].find(b => b.textContent === 'Verify & use')" % SETTINGS))
        s.poll("return !!document.querySelector(%s);" % json.dumps(sub), bool, 30)
        click(s, sub, "Allow")
        s.poll("return %s?.textContent ?? null;" % q(SETTINGS, "[data-service=codex] .ai-badge-in-use"), bool, 60)
        saved = json.load(open(integrations))
        check('"Allow" verifies the waiting Codex login', saved.get("commitProvider") == "codex", saved)
        s.eval("document.querySelector('%s .ai-service').parentElement.scrollIntoView(); return true;" % SETTINGS)
        screenshot(s, "ai-providers-page.png")

        refused_runtime_path(s, check, integrations)

        # A declined consent while Codex is in use: reopening the page hands the agent back.
        s.eval("localStorage.setItem('quillmark.subscriptionConsent', 'declined');"
               "document.querySelector('[aria-label=\"Close settings\"]').click(); return true;")
        s.poll("return !document.querySelector('.settings-dialog');", bool, 30)
        open_providers(s)
        notice = s.poll("return %s?.textContent;" % q(SETTINGS, ".ai-notice span"),
                        lambda v: v == "The Quillmark agent now uses its model endpoint.", 60)
        saved = json.load(open(integrations))
        calls = [l for l in s.ipc_lines("finish_ai_setup")]
        check("a declined consent switches the agent back to its endpoint once",
              saved.get("commitProvider") is None and len(calls) == 1, (saved, calls))
    finally:
        s.stop()
        shutil.rmtree(home, ignore_errors=True)


def usage_panel_in_window(s, check):
    """The title bar's "AI usage" panel lies inside the window at 1280 and 1600 px wide, its "Refresh
    usage" button included; at 1280 px it is opened with a real click."""
    win = window_id()
    for width in (1600, 1280):
        xdo("windowsize", "--sync", win, str(width), "900")
        inner = s.poll("return innerWidth;", lambda v: v and abs(v - width) <= 40, 30)
        opener = "document.querySelector('.title-bar [aria-label=\"AI usage\"]')"
        if width <= 1280:
            real_click(s, opener)
        else:  # wider than the virtual screen: the pointer cannot reach the button
            s.eval("%s.click(); return true;" % opener)
        box = s.poll("""const p = document.querySelector('.ai-usage-panel'); const b = p?.querySelector('[aria-label="Refresh usage"]');
            if (!p || !b) return null; const r = p.getBoundingClientRect(), f = b.getBoundingClientRect();
            return {left: r.left, right: r.right, refresh: f.right, width: innerWidth};""", bool, 30)
        check("at %d px wide (page %d px) the AI usage panel lies inside the window" % (width, inner),
              box["left"] >= 0 and box["right"] <= box["width"] and box["refresh"] <= box["width"], box)
        if width == 1280:
            screenshot(s, "ai-usage-panel-1280.png")
        press("Escape")
        s.poll("return !document.querySelector('.ai-usage-panel');", bool, 30)


def refused_runtime_path(s, check, integrations):
    """A binary path with arguments, typed into Codex's runtime panel and saved with a real click: the
    refusal shows under "Save paths & scan", in view, not only in the alert at the top of the page."""
    codex = "%s [data-service=codex]" % SETTINGS
    real_click(s, "[...document.querySelectorAll('%s button')].find(b => b.textContent === 'Configure')" % codex)
    field = "document.querySelector('%s input[aria-label=\"Binary path\"]')" % codex
    save = "[...document.querySelectorAll('%s button')].find(b => b.textContent === 'Save paths & scan')" % codex
    sentence = "Use an executable path or command name, not a shell command or arguments."
    for typed in ("codex --verbose", "./codex"):
        s.eval("%s.scrollIntoView({block: 'center'}); return true;" % field)
        real_click(s, field)
        press("ctrl+a")
        type_text(typed)
        s.poll("return %s.value;" % field, lambda v: v == typed, 15)
        s.eval("%s.scrollIntoView({block: 'center'}); return true;" % save)
        real_click(s, save)
        error = "document.querySelector('%s .ai-paths-error')" % codex
        text = s.poll("return %s?.textContent ?? null;" % error, bool, 60)
        s.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
        seen = s.eval("""const v = document.querySelector('%s').getBoundingClientRect(); const r = %s.getBoundingClientRect();
            return {top: r.top, bottom: r.bottom, viewTop: v.top, viewBottom: v.bottom, retry: !%s.disabled,
                    alert: document.querySelector('%s .ai-alert:not(.ai-paths-error)')?.textContent ?? null};""" % (SETTINGS, error, save, SETTINGS))
        check("%r is refused under \"Save paths & scan\", in view" % typed,
              text == sentence and seen["top"] >= seen["viewTop"] and seen["bottom"] <= seen["viewBottom"] and seen["retry"], (text, seen))
    stored = open(integrations).read() if os.path.exists(integrations) else ""
    check("…and nothing of it is stored", "--verbose" not in stored and "./codex" not in stored, stored)
    screenshot(s, "ai-runtime-path-refused.png")
    real_click(s, field)
    press("ctrl+a", "BackSpace")
    s.poll("return !document.querySelector('%s .ai-paths-error');" % codex, bool, 15)
    check("editing the path clears the refusal", True)
    hovered_primary_keeps_colours(s, check)  # "Save paths & scan"
    s.eval("[...document.querySelectorAll('%s button')].find(b => b.textContent === 'Configure').click(); return true;" % codex)


def main():
    os.makedirs(os.path.dirname(artifact("x")), exist_ok=True)
    check = Checks()
    scratch = tempfile.mkdtemp(prefix="qm-ai-")
    keyring = start_keyring(os.path.join(scratch, "keyring"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ModelServer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        empty = os.path.join(scratch, "no-tools")
        os.makedirs(empty)
        fresh_home(check, server.server_address[1], empty)
        tools = os.path.join(scratch, "tools")
        os.makedirs(tools)
        fake_tools(tools)
        with_tools(check, tools)
    except TimeoutError as error:
        check("the checks ran to the end", False, str(error))
    finally:
        server.shutdown()
        wm.terminate()
        keyring.terminate()
        keyring.wait(10)
        shutil.rmtree(scratch, ignore_errors=True)
    print("FAILED: " + ", ".join(check.failures) if check.failures else "all AI providers checks passed", flush=True)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
