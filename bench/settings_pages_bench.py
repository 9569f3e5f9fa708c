#!/usr/bin/env python3
"""The Plugins and MCP servers settings pages as a user opens them: from choosing "Plugins" in the
Settings dialog to the 37 catalog cards shown, and from choosing "MCP servers" to the 300 servers
of 13 agents shown, each against choosing "Skills" with 300 skills shown, in the same program and
run (the dialog goes back to "General" between choices, so each page mounts and loads afresh).
Reports the medians and their ratios (target: at most 1.5 each).

Run: xvfb-run -a dbus-run-session -- python3 bench/settings_pages_bench.py   (after scripts/build)
"""
import json
import os
import shutil
import statistics
import tempfile

from measure import Program, load_average, sized

SKILLS = sized(300, 26)
SERVERS = sized(300, 26)
ROUNDS = sized(9, 1)
CARDS = 37

# The thirteen agents: their folder (installed when it exists), configuration file and format.
AGENTS = [
    ("claude", ".claude", ".claude.json", "typed"),
    ("codex", ".codex", ".codex/config.toml", "toml"),
    ("gemini", ".gemini", ".gemini/settings.json", "json"),
    ("opencode", ".config/opencode", ".config/opencode/opencode.json", "opencode"),
    ("droid", ".factory", ".factory/mcp.json", "typed"),
    ("cursor", ".cursor", ".cursor/mcp.json", "json"),
    ("copilot", ".copilot", ".copilot/mcp-config.json", "copilot"),
    ("amp", ".config/amp", ".config/amp/settings.json", "amp"),
    ("qwen", ".qwen", ".qwen/settings.json", "json"),
    ("kimi", ".kimi-code", ".kimi-code/mcp.json", "json"),
    ("kiro", ".kiro", ".kiro/settings/mcp.json", "json"),
    ("auggie", ".augment", ".augment/settings.json", "typed"),
    ("pi", ".pi/agent", ".pi/agent/mcp.json", "json"),
]

# Chooses a page in the dialog's list and answers the milliseconds until `selector` matches
# `count` elements (a mutation observer sees each change; bounded at 60 s), and how many it shows.
CHOOSE = """
const choose = (label) => [...document.querySelectorAll('.settings-nav button')].find(b => b.textContent === label).click();
choose('General');
await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
const selector = %s, count = %d;
const t0 = performance.now();
choose(%s);
const done = () => document.querySelectorAll(selector).length >= count;
if (!done()) await new Promise((resolve, reject) => {
  const stop = setTimeout(() => { seen.disconnect(); reject(new Error('not shown within 60 s')); }, 60000);
  const seen = new MutationObserver(() => { if (done()) { clearTimeout(stop); seen.disconnect(); resolve(); } });
  seen.observe(document.body, {childList: true, subtree: true});
});
return [performance.now() - t0, document.querySelectorAll(selector).length];
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def server_entries(kind, names):
    if kind == "toml":
        return "".join('[mcp_servers.%s]\ncommand = "node"\nargs = ["%s.js", "--port", "1"]\n\n' % (n, n) for n in names)
    if kind == "opencode":
        return json.dumps({"mcp": {n: {"type": "local", "command": ["node", n + ".js"], "enabled": True} for n in names}}, indent=2)
    entry = {"typed": {"type": "stdio"}, "copilot": {"type": "local", "tools": ["*"]}}.get(kind, {})
    servers = {n: dict(entry, command="node", args=[n + ".js", "--port", "1"]) for n in names}
    return json.dumps({"amp.mcpServers" if kind == "amp" else "mcpServers": servers}, indent=2)


def prepare(home):
    for i in range(SKILLS):
        name = "skill-%03d" % i
        write(os.path.join(home, ".agents", "skills", name, "SKILL.md"),
              "---\nname: %s\ndescription: Use when the task mentions topic number %d.\n---\n\nBody.\n" % (name, i))
    for index, (agent, folder, config, kind) in enumerate(AGENTS):
        os.makedirs(os.path.join(home, folder), exist_ok=True)
        names = ["%s-server-%03d" % (agent, i) for i in range(SERVERS) if i % len(AGENTS) == index]
        write(os.path.join(home, config), server_entries(kind, names))


def main():
    home = tempfile.mkdtemp(prefix="qm-bench-settings-")
    prepare(home)
    app = Program(home=home)
    times = {"Skills": [], "Plugins": [], "MCP servers": []}
    wants = {"Skills": ("[data-testid=skill-row]", SKILLS),
             "Plugins": ("[data-testid=plugin-card]", CARDS),
             "MCP servers": ("[data-testid=mcp-row]", SERVERS)}
    try:
        app.wait_loaded(timeout=60)
        app.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
        app.poll("return !document.querySelector('.splash') && !!document.querySelector('.project-card-active, .dock-project');", bool, 60)
        app.eval("window.dispatchEvent(new CustomEvent('app-open-settings', {detail: 'general'})); return true;")
        app.poll("return document.querySelector('.settings-body')?.dataset.page;", lambda v: v == "general", 60)
        # One round unmeasured: the first showing of each page loads its code.
        for rnd in range(ROUNDS + 1):
            for label, (selector, count) in wants.items():
                ms, shown = app.eval(CHOOSE % (json.dumps(selector), count, json.dumps(label)), timeout=90)
                if shown != count:
                    raise SystemExit("%s shows %d items, not the fixture's %d" % (label, shown, count))
                if rnd:
                    times[label].append(ms)
    finally:
        app.close()
        shutil.rmtree(home, ignore_errors=True)
    skills = statistics.median(times["Skills"])
    print("load average: %s" % (load_average(),))
    print("Skills, %d skills shown: median %.1f ms" % (SKILLS, skills))
    for label, what in (("Plugins", "%d cards" % CARDS), ("MCP servers", "%d servers of %d agents" % (SERVERS, len(AGENTS)))):
        ms = statistics.median(times[label])
        print("%s, %s shown: median %.1f ms, ratio to Skills %.2fx (target <= 1.5)" % (label, what, ms, ms / max(skills, 1e-6)))


if __name__ == "__main__":
    main()
