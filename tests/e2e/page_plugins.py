#!/usr/bin/env python3
"""End-to-end checks of the Plugins settings page in the real program under Xvfb, with a HOME that
has Claude Code, Codex and Gemini CLI (Gemini's quillmark entry switched off) and node on PATH:
the catalog under its category headings and the search; adding tldraw while agents are not
connected asks first and Cancel adds nothing; "Connect agents" writes the bridge entries, tldraw
reads "Added" and the rows "Restart required", Gemini "Not connected" with its error; an MCP
client registered (its file untouched), switched on and removed; the configuration clean-up and
its undo; the category headings drawn as the catalog writes them, and a failed sign-in clicked far
down the page brings the error line into view. Screenshots plugins-page.png,
plugins-register-client.png, plugins-headings.png and plugins-sign-in-error.png.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_plugins.py"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, activate, artifact, find, wait_until  # noqa: E402
from harness import real_click as harness_click  # noqa: E402

CATEGORIES = ["Creativity", "Productivity", "Business", "Developer Tools", "Office", "Loomward apps"]
CARDS = "return [...document.querySelectorAll('[data-testid=plugin-card]')].map(c => c.dataset.plugin);"
HEADINGS = "return [...document.querySelectorAll('.plugins-category h4')].map(h => h.textContent);"
ROWS = """return Object.fromEntries([...document.querySelectorAll('[data-testid=agent-row]')].map(r =>
  [r.dataset.name, [r.querySelector('.agent-status').textContent, r.querySelector('.agent-error')?.textContent ?? null]]));"""


def click_text(s, text, within="document", selector="button"):
    el = find(within, selector, text)
    s.poll("return !!%s && !%s.disabled;" % (el, el), bool, 30)
    s.eval("%s.click(); return true;" % el)


def click(s, selector):
    s.poll("const b = document.querySelector(%s); return !!b && !b.disabled;" % json.dumps(selector), bool, 30)
    s.eval("document.querySelector(%s).click(); return true;" % json.dumps(selector))


def set_field(s, selector, value):
    s.poll("return !!document.querySelector(%s);" % json.dumps(selector), bool, 30)
    s.eval("""const f = document.querySelector(%s); f.value = %s;
              f.dispatchEvent(new Event('input', {bubbles: true})); return true;""" % (json.dumps(selector), json.dumps(value)))


def dialog(title):
    q = json.dumps(title)
    return "document.querySelector(%s)" % json.dumps("[role=dialog][aria-label=%s], [role=dialog][aria-labelledby=%s]" % (q, q))


def screenshot(s, name):
    s.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
    path = os.path.abspath(artifact(name))
    s.screenshot(path)
    print("screenshot:", path, flush=True)
    return path


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def prepare(home):
    """Three agents with servers of their own; Gemini's quillmark entry is switched off."""
    bridge = os.path.join(home, ".local", "share", "com.hollowbrook.app", "plugins", "mcp-bridge.cjs")
    os.makedirs(os.path.join(home, ".claude"))
    with open(os.path.join(home, ".claude.json"), "w") as f:
        json.dump({"mcpServers": {"github": {"type": "stdio", "command": "npx", "args": ["-y", "server-github"]}}}, f, indent=2)
    os.makedirs(os.path.join(home, ".codex"))
    with open(os.path.join(home, ".codex", "config.toml"), "w") as f:
        f.write('[mcp_servers.docs]\ncommand = "node"\nargs = ["docs.js"]\n')
    os.makedirs(os.path.join(home, ".gemini"))
    with open(os.path.join(home, ".gemini", "settings.json"), "w") as f:
        json.dump({"mcpServers": {"quillmark": {"command": "node", "args": [bridge], "disabled": True},
                                  "search": {"httpUrl": "https://search.example.com/mcp"}}}, f, indent=2)
    client = os.path.join(home, "tools", "mycli.json")
    os.makedirs(os.path.dirname(client))
    with open(client, "w") as f:
        f.write('{\n  // my CLI\n  "mcpServers": {}\n}\n')
    return bridge, client


def path_with_node():
    node = shutil.which("node")
    return os.pathsep.join([os.path.dirname(node), "/usr/bin", "/bin"]) if node else "/usr/bin:/bin"


def open_settings(s, page):
    """Lets the splash go once the page has its project, then opens the settings on `page`."""
    s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
    s.poll("return !document.querySelector('.splash') && !!document.querySelector('.project-card-active, .dock-project');", bool, 60)
    s.eval("window.dispatchEvent(new CustomEvent('app-open-settings', {detail: %s})); return true;" % json.dumps(page))
    s.poll("return document.querySelector('.settings-body')?.dataset.page;", lambda v: v == page, 60)


def open_page(s):
    open_settings(s, "plugins")
    return s.poll(CARDS, lambda v: len(v) >= 37, 60)


def real_click(s, element):
    """Clicks the middle of `element` (a page script expression) with the X pointer (XTest), the
    window raised first so that the typing that follows reaches it. The page fills the window, so
    page and window coordinates agree: a pointer position read back from the page could be a stale
    one (the page replays the last position after a scroll) and put the click off the window."""
    activate()
    harness_click(s, element)


def check_headings_and_sign_in_error(s, check):
    """Category headings show the catalog's words unchanged; a sign-in that fails on a card far down
    the page shows its error in the error line, brought into view."""
    shown = s.eval("return [...document.querySelectorAll('.plugins-category h4')].map(h => h.innerText);")
    check("the category headings read as the catalog writes them", shown == CATEGORIES, shown)
    s.eval("document.querySelector('.plugins-category h4').scrollIntoView({block: 'start'}); return true;")
    screenshot(s, "plugins-headings.png")

    card = "document.querySelector('[data-plugin=cloudflare]')"
    add = find(card, "button", "Add")
    s.poll("return !!%s && !%s.disabled;" % (add, add), bool, 30)
    s.eval("%s.scrollIntoView({block: 'center'}); return true;" % card)
    scrolled = s.eval("return document.querySelector('.settings-body').scrollTop;")
    real_click(s, add)
    line = "document.querySelector('[data-testid=plugins-error]')"
    text = s.poll("return %s?.textContent ?? null;" % line, bool, 60)
    check("the failed sign-in shows its sentence in the error line", text == "The plugin's sign-in service could not be found", text)
    s.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
    seen = s.eval("""const b = document.querySelector('.settings-body').getBoundingClientRect(); const r = %s.getBoundingClientRect();
        return {top: r.top, bottom: r.bottom, viewTop: b.top, viewBottom: b.bottom};""" % line)
    check("…brought into view from far down the page (%d px)" % scrolled,
          scrolled > 1000 and seen["top"] >= seen["viewTop"] and seen["bottom"] <= seen["viewBottom"], seen)
    screenshot(s, "plugins-sign-in-error.png")


def long_client_name(s, check, client):
    """A client named with 80 characters and no space, typed with real keys: the name is cut with an
    ellipsis and has the whole name as its tooltip; the badge, the switch and "Remove" stay inside
    the row and the settings dialog."""
    name = "averyveryverylongclientnamewithoutanyspaces" + "x" * 37
    click_text(s, "Connect another MCP client", "document.querySelector('.plugins-agents')")
    register = dialog("register-client-title")
    s.poll("return document.activeElement?.placeholder;", lambda v: v == "My CLI", 30)
    activate()
    subprocess.run(["xdotool", "type", "--delay", "30", name], check=True, timeout=60)
    typed = s.poll("return document.querySelector(\"input[placeholder='My CLI']\").value;", lambda v: len(v) == 80, 30)
    set_field(s, "[aria-labelledby=register-client-title] .plugins-path-field input", client)
    real_click(s, find(register, "button", "Register client"))
    s.poll("return !%s;" % register, bool, 30)
    row = "[...document.querySelectorAll('[data-testid=agent-row]')].find(r => r.dataset.name === %s)" % json.dumps(name)
    s.poll("return !!%s;" % row, bool, 30)
    s.eval("%s.scrollIntoView({block: 'center'}); return true;" % row)
    s.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
    seen = s.eval("""const row = %s; const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.right]; };
        const name = row.querySelector('.agent-name'), dialog = document.querySelector('.settings-dialog') ?? document.querySelector('.settings-body');
        const parts = [row.querySelector('.agent-status'), row.querySelector('[role=switch]'), [...row.querySelectorAll('button')].find(b => b.textContent === 'Remove')];
        return {name: box(name), cut: name.scrollWidth > name.clientWidth, title: name.title, row: box(row), dialog: box(dialog),
                parts: parts.map(p => p && box(p)), hit: parts.map(p => { const r = p.getBoundingClientRect();
                    return p.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)); })};""" % row)
    inside = all(p and p[0] >= seen["name"][1] and p[1] <= seen["row"][1] <= seen["dialog"][1] for p in seen["parts"])
    check("an 80-character name is cut with the whole name as its tooltip", typed == name and seen["cut"] and seen["title"] == name, seen)
    check("…and its badge, switch and Remove stay visible beside it, inside the dialog", inside and all(seen["hit"]), seen)
    screenshot(s, "plugins-long-client-name.png")
    click_text(s, "Remove", row)
    remove = dialog("Remove MCP client")
    s.poll("return !!%s;" % remove, bool, 30)
    click_text(s, "Remove client", remove)
    s.poll("return !%s;" % row, bool, 30)


def main():
    os.makedirs(os.path.dirname(artifact("x")), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-plugins-")
    bridge, client = prepare(home)
    plugins_dir = os.path.dirname(bridge)
    claude_json = os.path.join(home, ".claude.json")
    codex_toml = os.path.join(home, ".codex", "config.toml")
    gemini_json = os.path.join(home, ".gemini", "settings.json")
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A proxy that refuses at once: sign-ins fail fast and nothing reaches the network.
    s = Program(home=home, env={"PATH": path_with_node(), "HTTPS_PROXY": "http://127.0.0.1:1"})
    try:
        s.wait_loaded(timeout=60)
        cards = open_page(s)
        check("the catalog shows 37 plugins", len(cards) == 37, cards)
        headings = s.eval(HEADINGS)
        check("under the six category headings in catalog order", headings == CATEGORIES, headings)

        set_field(s, "input[aria-label='Search plugins']", "INFINITE CANVAS")
        narrowed = s.poll(CARDS, lambda v: len(v) < 37, 30)
        check("the search narrows the catalog, ignoring case", "tldraw" in narrowed and len(narrowed) < 5, narrowed)
        set_field(s, "input[aria-label='Search plugins']", "nothing like it")
        empty = s.poll("return document.querySelector('.plugins-page > p.plugins-muted')?.textContent;", bool, 30)
        check("a search without matches says so", empty == "No plugins match “nothing like it”.", empty)
        set_field(s, "input[aria-label='Search plugins']", "")
        s.poll(CARDS, lambda v: len(v) == 37, 30)

        rows = s.poll(ROWS, lambda v: len(v) >= 3, 30)
        check("the fixture's agents are listed", sorted(rows) == ["Claude Code", "Codex", "Gemini CLI"], rows)
        check("with no plugin added they read Off; Gemini shows its error",
              [rows[n][0] for n in ("Claude Code", "Codex", "Gemini CLI")] == ["Off"] * 3
              and "disabled" in (rows["Gemini CLI"][1] or ""), rows)

        # Adding while agents are not connected asks first; Cancel adds nothing.
        tldraw = "document.querySelector('[data-plugin=tldraw]')"
        click_text(s, "Add", tldraw)
        connect = dialog("Connect plugins to your agents")
        s.poll("return !!%s;" % connect, bool, 30)
        click_text(s, "Cancel", connect)
        s.poll("return !%s;" % connect, bool, 30)
        ran = [l["ipc"] for l in s.ipc_lines() if l["ipc"] in ("plugins_connect_agents", "plugins_set_enabled")]
        state = s.eval("return document.querySelector('[data-plugin=tldraw] .plugin-actions').textContent;")
        check("Cancel in the connect dialog enables nothing",
              not ran and "Added" not in state and "quillmark" not in read_text(claude_json), (ran, state))

        # Through "Connect agents": entries written, tldraw added, rows "Restart required".
        click_text(s, "Add", tldraw)
        s.poll("return !!%s;" % connect, bool, 30)
        click_text(s, "Connect agents", connect)
        s.poll("return %s.textContent;" % tldraw, lambda v: "Added" in v, 60)
        check("tldraw reads Added", True)
        entry = (read_json(claude_json) or {}).get("mcpServers", {}).get("quillmark", {})
        check("the bridge entry is written into Claude Code's file, its servers kept",
              entry.get("args") == [bridge] and "github" in read_json(claude_json)["mcpServers"], read_text(claude_json))
        check("…and into Codex's", "[mcp_servers.quillmark]" in read_text(codex_toml) and "[mcp_servers.docs]" in read_text(codex_toml),
              read_text(codex_toml))
        gemini = (read_json(gemini_json) or {}).get("mcpServers", {}).get("quillmark", {})
        check("Gemini's switched-off entry stays off", gemini.get("disabled") is True, gemini)
        rows = s.poll(ROWS, lambda v: v.get("Claude Code", [None])[0] == "Restart required", 30)
        check("the connected agents read Restart required",
              rows["Claude Code"][0] == "Restart required" and rows["Codex"][0] == "Restart required", rows)
        check("the switched-off one reads Not connected with its error",
              rows["Gemini CLI"][0] == "Not connected" and "disabled" in (rows["Gemini CLI"][1] or ""), rows)
        label = s.eval("return %s.textContent;" % find("document.querySelector('.plugins-agents')", "button", "Check agent connections"))
        check("the connect button now checks connections", label == "Check agent connections", label)
        s.eval("document.querySelector('.settings-body').scrollTo(0, 0); return true;")
        screenshot(s, "plugins-page.png")
        check_headings_and_sign_in_error(s, check)

        # A client registered (its file untouched), switched on and removed.
        before = digest(client)
        click_text(s, "Connect another MCP client", "document.querySelector('.plugins-agents')")
        register = dialog("register-client-title")
        s.poll("return !!%s;" % register, bool, 30)
        disabled = s.eval("return %s.disabled;" % find(register, "button", "Register client"))
        check("Register client is disabled while the fields are blank", disabled is True)
        set_field(s, "input[placeholder='My CLI']", "  My Tool  ")
        set_field(s, "[aria-labelledby=register-client-title] .plugins-path-field input", client)
        formats = s.eval("return [...%s.querySelectorAll('option')].map(o => o.value);" % register)
        check("the five formats, json first and chosen", formats == ["json", "typed-json", "open-code", "copilot", "toml"]
              and s.eval("return %s.querySelector('select').value;" % register) == "json", formats)
        screenshot(s, "plugins-register-client.png")
        click_text(s, "Register client", register)
        s.poll("return !%s;" % register, bool, 30)
        clients = wait_until(lambda: read_json(os.path.join(plugins_dir, "clients.json")), bool)
        check("clients.json holds the trimmed name and the path",
              isinstance(clients, list) and len(clients) == 1 and clients[0].get("name") == "My Tool"
              and clients[0].get("configPath") == client, clients)
        check("registering leaves the client's file untouched", digest(client) == before)
        rows = s.poll(ROWS, lambda v: "My Tool" in v, 30)
        check("the client's row shows with its status", rows["My Tool"][0] in ("Not connected", "Off"), rows)
        click(s, "[aria-label='Connect My Tool']")
        rows = s.poll(ROWS, lambda v: v.get("My Tool", [None])[0] == "Restart required", 30)
        check("switched on, the client reads Restart required", rows["My Tool"][0] == "Restart required", rows)
        check("…and its file gets the quillmark entry", "quillmark" in read_text(client), read_text(client))
        row = "[...document.querySelectorAll('[data-testid=agent-row]')].find(r => r.dataset.name === 'My Tool')"
        click_text(s, "Remove", row)
        remove = dialog("Remove MCP client")
        s.poll("return !!%s;" % remove, bool, 30)
        click_text(s, "Remove client", remove)
        s.poll("return !%s;" % remove, bool, 30)
        rows = s.poll(ROWS, lambda v: "My Tool" not in v, 30)
        clients = wait_until(lambda: read_json(os.path.join(plugins_dir, "clients.json")), lambda v: v == [])
        check("the removed client leaves the list and clients.json", "My Tool" not in rows and clients == [], clients)

        long_client_name(s, check, client)

        # The clean-up and its undo.
        click_text(s, "Remove Quillmark from agent configs")
        cleanup = dialog("Remove Quillmark from agent configs?")
        s.poll("return !!%s;" % cleanup, bool, 30)
        click_text(s, "Remove", cleanup)
        result = s.poll("return document.querySelector('[data-testid=cleanup-result]')?.textContent;", bool, 60)
        check("the clean-up reports its result", result == "Removed. Restart running agents for the change to apply."
              or result.startswith("Some configurations need a manual edit: "), result)
        check("…and takes the bridge out of Claude Code's file",
              "quillmark" not in json.dumps((read_json(claude_json) or {}).get("mcpServers", {})), read_text(claude_json))
        click_text(s, "Add session hooks back")
        result = s.poll("return document.querySelector('[data-testid=cleanup-result]')?.textContent;",
                        lambda v: v and not v.startswith("Removed"), 60)
        check("adding the hooks back says how to reconnect",
              result == "Session hooks restored. Use Connect agents to add the plugin bridge again.", result)
        check("the button offers the removal again", s.poll("return !!%s;" % find("document", "button", "Remove Quillmark from agent configs"), bool, 30))
    finally:
        s.close()
        wm.terminate()
        shutil.rmtree(home, ignore_errors=True)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
