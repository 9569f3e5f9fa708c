#!/usr/bin/env python3
"""End-to-end checks of the MCP servers settings page in the real program under Xvfb, with a HOME
that has Claude Code (user, private and shared project servers), Codex, Gemini CLI (the quillmark
bridge entry, switched off) and Cursor CLI whose configuration file is a directory: the servers
listed with their scopes, agent tabs with counts and the filter; the bridge entry without
"Remove"; a server added to Claude Code and Cursor CLI (Cursor's failure shown, Claude's file
gets it); a server removed; a server whose arguments hold secrets of several words, blank ones and
spaced ones shows no part of a secret (not even to the filter) and every argument as stored, and so
does a remote bridge's with header values written without a blank after the colon and code-host
tokens after options of any name; "Open config" with no application to open the file says so with
the path (the opener's environment has no handler), and so it does once xdg-open is gone from the
PATH; Settings › General › Diagnostics shows and copies the real logs folder. Screenshots
mcp-servers-page.png, mcp-add-server.png, mcp-secrets.png, mcp-secrets-forms.png,
mcp-open-failed.png, mcp-no-opener.png and diagnostics-folder.png.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_mcp_servers.py"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact  # noqa: E402
from harness import type_text  # noqa: E402
from page_plugins import click, click_text, dialog, open_settings, read_json, read_text, real_click, screenshot, set_field, wait_until  # noqa: E402

ROWS = """return [...document.querySelectorAll('[data-testid=mcp-row]')].map(r => ({
  name: r.querySelector('strong').textContent,
  agent: r.dataset.agent,
  badges: [...r.querySelectorAll('.mcp-badge')].map(b => b.textContent),
  scope: r.querySelector('.mcp-main > p.mcp-muted').textContent,
  target: r.querySelector('.mcp-target').textContent,
  dim: !!r.querySelector('.mcp-dim'),
  remove: [...r.querySelectorAll('button')].some(b => b.textContent === 'Remove'),
}));"""
TABS = "return [...document.querySelectorAll('[aria-label=Agents] [role=tab]')].map(t => t.textContent);"


def prepare(home):
    bridge = os.path.join(home, ".local", "share", "com.hollowbrook.app", "plugins", "mcp-bridge.cjs")
    os.makedirs(os.path.join(home, ".claude"))
    with open(os.path.join(home, ".claude.json"), "w") as f:
        json.dump({"mcpServers": {"github": {"type": "stdio", "command": "npx", "args": ["-y", "server-github"]}},
                   "projects": {home: {"mcpServers": {"notes": {"type": "http", "url": "https://notes.example.com/mcp"}}}}},
                  f, indent=2)
    with open(os.path.join(home, ".mcp.json"), "w") as f:
        json.dump({"mcpServers": {"shared-db": {"command": "node", "args": ["db server.js"]}}}, f, indent=2)
    os.makedirs(os.path.join(home, ".codex"))
    with open(os.path.join(home, ".codex", "config.toml"), "w") as f:
        f.write('[mcp_servers.docs]\ncommand = "node"\nargs = ["docs.js"]\n')
    os.makedirs(os.path.join(home, ".gemini"))
    with open(os.path.join(home, ".gemini", "settings.json"), "w") as f:
        json.dump({"mcpServers": {"quillmark": {"command": "node", "args": [bridge], "disabled": True},
                                  "search": {"httpUrl": "https://search.example.com/mcp"}}}, f, indent=2)
    # Cursor CLI is installed, but its configuration "file" is a folder: adding to it fails.
    os.makedirs(os.path.join(home, ".cursor", "mcp.json"))


def quoted_arguments(s, check, claude_json):
    """A command typed with real keys, with a double-quoted path and a single-quoted argument: stored
    as its words, and the row shows the words that need quoting quoted, so it reads as it is stored."""
    target = "[...document.querySelectorAll('[data-testid=mcp-row]')].find(r => r.querySelector('strong').textContent === %s)?.querySelector('.mcp-target').textContent ?? null"
    shared = s.eval("return %s;" % (target % json.dumps("shared-db")))
    check("a stored argument with a space shows quoted", shared == 'node "db server.js"', shared)

    click_text(s, "Add server", "document.querySelector('.mcp-page .page-actions')")
    add = dialog("mcp-add-title")
    s.poll("return !!%s;" % add, bool, 30)
    for agent in ("Codex", "Gemini CLI", "Cursor CLI"):
        click(s, "[aria-label='Add to %s']" % agent)
    real_click(s, "document.querySelector('[aria-labelledby=mcp-add-title] input[placeholder=github]')")
    type_text("spaced")
    real_click(s, "document.querySelector('[aria-labelledby=mcp-add-title] input[placeholder^=npx]')")
    typed = """node "/opt/my srv/index.js" --flag 'single q' --x=1"""
    type_text(typed)
    s.poll("return document.querySelector('[aria-labelledby=mcp-add-title] input[placeholder^=npx]').value;", lambda v: v == typed, 30)
    real_click(s, "[...%s.querySelectorAll('button[type=submit]')].find(b => b.textContent === 'Add server')" % add)
    s.poll("return !%s;" % add, bool, 60)
    entry = wait_until(lambda: (read_json(claude_json) or {}).get("mcpServers", {}).get("spaced"), bool)
    check("the typed command is stored as its words",
          entry.get("command") == "node" and entry.get("args") == ["/opt/my srv/index.js", "--flag", "single q", "--x=1"], entry)
    shown = s.poll("return %s;" % (target % json.dumps("spaced")), bool, 30)
    check("its row shows the arguments that need it quoted", shown == 'node "/opt/my srv/index.js" --flag "single q" --x=1', shown)
    s.eval("[...document.querySelectorAll('[data-testid=mcp-row]')].find(r => r.querySelector('strong').textContent === 'spaced')"
           ".scrollIntoView({block: 'center'}); return true;")
    screenshot(s, "mcp-quoted-arguments.png")


SECRETS = ("horse", "battery", "staple", "abc123def", "zq8w7e6r5t")
# A remote bridge's header arguments with no blank after the colon, and code-host tokens after
# options whose names say nothing secret.
PAT = "ghp_" + "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8"
OTHER_PAT = "ghp_" + "Z9y8X7w6V5u4T3s2R1q0P9o8N7m6L5k4J3i2"
BRIDGE_SECRETS = ("nospacesecret77", "apikeysecret55", PAT, OTHER_PAT)
LONG = "--root=" + "/srv/projects/a-rather-long-folder-name" * 8


def tools_without_opener(folder):
    """A PATH of two folders: every program of /usr/bin and /bin but xdg-open, and xdg-open alone
    (as a link the test can take away)."""
    tools, opener = os.path.join(folder, "tools"), os.path.join(folder, "opener")
    os.makedirs(tools)
    os.makedirs(opener)
    for system in ("/usr/bin", "/bin"):
        for name in os.listdir(system):
            link = os.path.join(tools, name)
            if name != "xdg-open" and not os.path.lexists(link):
                os.symlink(os.path.join(system, name), link)
    os.symlink(shutil.which("xdg-open", path="/usr/bin:/bin"), os.path.join(opener, "xdg-open"))
    return opener + ":" + tools


def secrets_and_blanks(s, check, claude_json, bins):
    """A server added to the file by hand, then Refresh: secrets of several words after an option
    and after "Name=Scheme", blank arguments and double spaces."""
    with open(claude_json) as f:
        config = json.load(f)
    config["mcpServers"]["vault"] = {"command": "node", "args": [
        "vault.js", "--password", "horse battery staple", "--header", "Authorization=Bearer abc123def",
        "X-Auth=Token zq8w7e6r5t", "", " ", "a  b", LONG]}
    config["mcpServers"]["bridge"] = {"command": "npx", "args": [
        "remote-bridge", "https://remote.example.com/mcp", "--header", "Authorization:Bearer nospacesecret77",
        "--header", "X-API-Key:apikeysecret55", "--pat=" + PAT, "PAT=" + OTHER_PAT]}
    with open(claude_json, "w") as f:
        json.dump(config, f, indent=2)
    s.eval("document.querySelector('[aria-label=\"Refresh servers\"]').click(); return true;")
    row = "[...document.querySelectorAll('[data-testid=mcp-row]')].find(r => r.querySelector('strong').textContent === 'vault')"
    shown = s.poll("return %s?.querySelector('.mcp-target').textContent ?? null;" % row, bool, 60)
    mask = "\u2022" * 4
    check("a secret of several words is masked whole and every argument reads back as stored",
          shown == 'node vault.js --password %s --header Authorization=%s X-Auth=%s "" " " "a  b" %s' % (mask, mask, mask, LONG), shown)
    bridge = "[...document.querySelectorAll('[data-testid=mcp-row]')].find(r => r.querySelector('strong').textContent === 'bridge')"
    shown = s.poll("return %s?.querySelector('.mcp-target').textContent ?? null;" % bridge, bool, 60)
    check("header values with no blank after the colon and tokens after any option are masked",
          shown == "npx remote-bridge https://remote.example.com/mcp --header \"Authorization:Bearer %s\" "
                   "--header X-API-Key:%s --pat=%s PAT=%s" % (mask, mask, mask, mask), shown)
    page = s.eval("return document.documentElement.outerHTML;")
    leaked = [w for w in SECRETS + BRIDGE_SECRETS if w in page]
    check("no part of a secret is anywhere in the page", not leaked, leaked)
    found = {}
    for word in SECRETS + BRIDGE_SECRETS + ("vault.js", "remote-bridge"):
        set_field(s, "input[aria-label='Filter servers']", word)
        found[word] = s.poll(ROWS, lambda v, w=word: (len(v) == 1) if w in ("vault.js", "remote-bridge") else not v, 30)
    check("the filter finds the row by what it shows, not by a hidden secret",
          [r["name"] for r in found["vault.js"]] == ["vault"] and [r["name"] for r in found["remote-bridge"]] == ["bridge"]
          and all(not found[w] for w in SECRETS + BRIDGE_SECRETS), found)
    screenshot(s, "mcp-secrets-forms.png")
    set_field(s, "input[aria-label='Filter servers']", "vault")
    s.poll(ROWS, lambda v: len(v) == 1, 30)
    whole = s.eval("""const t = %s.querySelector('.mcp-target');
        return {hidden: t.scrollWidth - t.clientWidth, height: t.getBoundingClientRect().height, font: parseFloat(getComputedStyle(t).fontSize)};""" % row)
    check("the long command wraps, so it can be read whole", whole["hidden"] <= 1 and whole["height"] > 3 * whole["font"], whole)
    screenshot(s, "mcp-secrets.png")

    # The opener finds nothing to open the file with (see main's environment): the alert line says so.
    click_text(s, "Open config", row)
    said = s.poll("return document.querySelector('.mcp-alert')?.textContent ?? null;", bool, 120)
    check("a failed Open config says so in the alert line, with the file's path",
          said == "No application is set up to open " + claude_json, said)
    screenshot(s, "mcp-open-failed.png")

    os.unlink(os.path.join(bins, "opener", "xdg-open"))
    click_text(s, "Open config", row)
    said = s.poll("return document.querySelector('.mcp-alert')?.textContent ?? null;",
                  lambda v: v and v.startswith("No opener"), 120)
    check("with no xdg-open installed, Open config names the missing opener and the file",
          said == "No opener (xdg-open) is installed to open " + claude_json, said)
    screenshot(s, "mcp-no-opener.png")
    set_field(s, "input[aria-label='Filter servers']", "")


def diagnostics_folder(s, check, home):
    """Settings › General › Diagnostics names the folder reports go to and copies it."""
    s.eval("window.dispatchEvent(new CustomEvent('app-open-settings', {detail: 'general'})); return true;")
    logs = os.path.join(home, ".config", "Quillmark", "logs")
    shown = s.poll("return document.querySelector('[data-testid=logs-folder]')?.textContent ?? null;", lambda v: v and v != "\u2014", 60)
    check("Diagnostics shows the real logs folder", shown == logs, shown)
    s.eval("document.querySelector('[data-testid=logs-folder]').scrollIntoView({block: 'center'}); return true;")
    real_click(s, "[...document.querySelector('[data-testid=logs-folder]').parentElement.querySelectorAll('button')].find(b => b.textContent === 'Copy path')")
    def clipboard():
        try:
            return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=60).stdout
        except subprocess.TimeoutExpired:
            return None
    copied = wait_until(clipboard, lambda v: v == logs, 60)
    check("Copy path copies it", copied == logs, copied)
    screenshot(s, "diagnostics-folder.png")


def main():
    os.makedirs(os.path.dirname(artifact("x")), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-mcp-")
    prepare(home)
    claude_json = os.path.join(home, ".claude.json")
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The desktop's opener as on a machine with nothing to open a file with: no application
    # folders to look in, and a browser command that fails.
    no_apps = tempfile.mkdtemp(prefix="qm-e2e-no-apps-")
    bins = tempfile.mkdtemp(prefix="qm-e2e-bins-")
    s = Program(home=home, env={"PATH": tools_without_opener(bins), "XDG_DATA_DIRS": no_apps, "BROWSER": "false"})
    try:
        s.wait_loaded(timeout=60)
        open_settings(s, "mcp")
        rows = s.poll(ROWS, lambda v: len(v) >= 6, 60)
        by_name = {r["name"]: r for r in rows}
        check("the fixture's servers are listed",
              sorted(by_name) == ["docs", "github", "notes", "quillmark", "search", "shared-db"], sorted(by_name))
        scopes = {n: by_name[n]["scope"] for n in ("github", "notes", "shared-db", "docs")}
        check("with their agents and scope labels", scopes == {
            "github": "Claude Code · All projects", "notes": "Claude Code · This project (private)",
            "shared-db": "Claude Code · This project (shared)", "docs": "Codex · All projects"}, scopes)
        bridge = by_name["quillmark"]
        check("the bridge entry is marked, off, dimmed and has no Remove",
              "Quillmark plugins" in bridge["badges"] and "Off" in bridge["badges"] and bridge["dim"] and not bridge["remove"], bridge)
        check("transports in capitals, other rows removable",
              by_name["notes"]["badges"][0] == "HTTP" and by_name["github"]["badges"][0] == "STDIO" and by_name["github"]["remove"], by_name)
        chip = s.eval("return document.querySelector('[data-testid=mcp-project]').textContent;")
        check("the project chip names the active project's folder", chip == os.path.basename(home), chip)
        tabs = s.eval(TABS)
        check("agent tabs with counts", tabs == ["All 6", "Claude Code 3", "Codex 1", "Gemini CLI 2"], tabs)
        click_text(s, "Codex", "document.querySelector('[aria-label=Agents]')", "[role=tab]")
        names = s.poll(ROWS, lambda v: len(v) == 1, 30)
        check("a tab keeps its agent's servers", [r["name"] for r in names] == ["docs"], names)
        click_text(s, "All", "document.querySelector('[aria-label=Agents]')", "[role=tab]")
        set_field(s, "input[aria-label='Filter servers']", "EXAMPLE.COM")
        names = s.poll(ROWS, lambda v: len(v) == 2, 30)
        check("the filter matches targets, ignoring case", sorted(r["name"] for r in names) == ["notes", "search"], names)
        set_field(s, "input[aria-label='Filter servers']", "")
        s.poll(ROWS, lambda v: len(v) == 6, 30)
        screenshot(s, "mcp-servers-page.png")

        # Added to Claude Code and Cursor CLI: Cursor's folder fails, Claude gets the server.
        click_text(s, "Add server", "document.querySelector('.mcp-page .page-actions')")
        add = dialog("mcp-add-title")
        s.poll("return !!%s;" % add, bool, 30)
        on = s.eval("return [...%s.querySelectorAll('[role=switch]')].map(b => [b.getAttribute('aria-label'), b.getAttribute('aria-checked')]);" % add)
        check("the dialog opens with every agent on", all(v == "true" for _, v in on) and len(on) == 4, on)
        set_field(s, "[aria-labelledby=mcp-add-title] input[placeholder=github]", "bad name")
        hint = s.poll("return %s.querySelector('.form-error')?.textContent;" % add, bool, 30)
        check("an invalid name shows the rule", hint == "Use letters, digits, - or _.", hint)
        set_field(s, "[aria-labelledby=mcp-add-title] input[placeholder=github]", "files")
        set_field(s, "[aria-labelledby=mcp-add-title] input[placeholder^=npx]", 'node "/opt/my tools/files.js" --root .')
        click(s, "[aria-label='Add to Codex']")
        click(s, "[aria-label='Add to Gemini CLI']")
        screenshot(s, "mcp-add-server.png")
        click_text(s, "Add server", add, "button[type=submit]")
        failure = s.poll("return %s?.querySelector('[role=alert]')?.textContent ?? null;" % add, bool, 60)
        check("Cursor's failure shows as its line", failure.startswith("Cursor CLI: "), failure)
        entry = wait_until(lambda: (read_json(claude_json) or {}).get("mcpServers", {}).get("files"), bool)
        check("Claude Code's file gets the server, the quoted path as one argument",
              entry and entry.get("command") == "node" and entry.get("args") == ["/opt/my tools/files.js", "--root", "."], read_text(claude_json))
        rows = s.poll(ROWS, lambda v: any(r["name"] == "files" for r in v), 30)
        check("the list is reloaded with the new server", True)
        click_text(s, "Cancel", add)

        # A removal.
        row = "[...document.querySelectorAll('[data-testid=mcp-row]')].find(r => r.querySelector('strong').textContent === 'github')"
        click_text(s, "Remove", row)
        remove = dialog("Remove github?")
        text = s.poll("return %s?.textContent;" % remove, bool, 30)
        check("the removal asks with the file's path", "Remove github?" in text and claude_json in text, text)
        click_text(s, "Remove", remove + ".querySelector('.modal-actions')")
        s.poll("return !%s;" % remove, bool, 30)
        rows = s.poll(ROWS, lambda v: not any(r["name"] == "github" for r in v), 30)
        servers = wait_until(lambda: (read_json(claude_json) or {}).get("mcpServers", {}), lambda v: "github" not in v)
        check("Remove takes the server out of the list and the file", "github" not in servers and "files" in servers, servers)
        check("no alert on the page", s.eval("return document.querySelector('.mcp-alert')?.textContent ?? null;") is None)
        quoted_arguments(s, check, claude_json)
        secrets_and_blanks(s, check, claude_json, bins)
        diagnostics_folder(s, check, home)
    finally:
        s.close()
        wm.terminate()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(no_apps, ignore_errors=True)
        shutil.rmtree(bins, ignore_errors=True)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
