#!/usr/bin/env python3
"""End-to-end check of the agent command-line tools in the launch menu, in the real program under
Xvfb: with a fake tool in the test home's ~/.local/bin, the "+" menu lists it under "Agent CLIs"
(screenshot agent-clis-menu.png); with none, it says "No installed CLIs detected". With SHELL naming
bash, then zsh, the menu marks that shell as the default and a tool started from it runs under
that shell and leaves its tab at that shell's prompt (agent-clis-default-*.png,
agent-clis-after-exit-*.png).

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_agent_clis.py [--screenshot PATH]"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import Program, real_click, type_text, wait_until, window_id, xdo  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# The texts of the open launch menu's headings, items and notes, in order.
MENU = """
const menu = document.querySelector('[role=menu]');
if (!menu) return null;
return [...menu.querySelectorAll('*')].filter(e => !e.children.length).map(e => e.textContent.trim()).filter(Boolean);
"""


def open_menu(home):
    # Only the system folders on PATH: nothing of the machine running the tests can be listed.
    s = Program(home=home, env={"PATH": "/usr/bin:/bin"})
    s.wait_loaded(timeout=60)
    s.poll("return !!document.querySelector('.tab-add');", bool, 30)
    # The menu is pictured once the start-up splash has left.
    s.poll("return !document.querySelector('.splash');", bool, 30)
    s.eval("document.querySelector('.tab-add').click(); return true;")
    return s


def after(texts, heading):
    return texts[texts.index(heading) + 1:] if texts and heading in texts else []


MARKED = "[...document.querySelectorAll('[role=menu] [role=menuitem]')].find(b => b.querySelector('.menu-note')?.textContent === 'default')"
ITEM = "[...document.querySelectorAll('[role=menu] [role=menuitem]')].find(b => b.textContent.trim() === %s)"


def read(path):
    if os.path.exists(path):
        with open(path) as f:
            return f.read()
    return None


def default_shell_hosts_tools(check, artifacts):
    """With SHELL naming bash, then zsh: the "+" menu marks that shell as the default, a stand-in
    tool started from the menu with a real click runs under it, and after the tool ends the tab is
    at that shell's prompt (a line typed with real keys runs there)."""
    for shell, name in (("/bin/bash", "Bash"), ("/bin/zsh", "Zsh")):
        if not os.path.exists(shell):
            continue
        home = tempfile.mkdtemp(prefix="qm-e2e-shell-")
        tool = os.path.join(home, ".local", "bin", "aider")
        os.makedirs(os.path.dirname(tool))
        with open(tool, "w") as f:
            f.write('#!/bin/sh\ncat /proc/$PPID/comm > "$HOME/host.txt"\necho fake aider done\n')
        os.chmod(tool, 0o755)
        open(os.path.join(home, ".zshrc"), "w").close()  # no first-start questions from zsh
        wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s = Program(home=home, env={"PATH": "/usr/bin:/bin", "SHELL": shell})
        try:
            s.wait_loaded(timeout=60)
            s.poll("return !document.querySelector('.splash') && !!document.querySelector('.tab-add');", bool, 60)
            xdo("windowactivate", "--sync", window_id())
            real_click(s, "document.querySelector('.tab-add')")
            s.poll(MENU, lambda v: v and "Aider" in after(v, "Agent CLIs"), 30)
            marked = s.eval("return %s?.firstChild.textContent ?? null;" % MARKED)
            s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
            s.screenshot(os.path.join(artifacts, "agent-clis-default-%s.png" % name.lower()))
            real_click(s, ITEM % json.dumps("Aider"))
            host = wait_until(lambda: read(os.path.join(home, "host.txt")), bool, 30)
            # The tool has ended: the tab is at the host shell's prompt.
            s.poll("return Object.values(window.__quillmarkTerminalTexts(true)).pop() ?? null;",
                   lambda v: v and "fake aider done" in v, 30)
            type_text("ps -o comm= -p $$ > after.txt\n")
            after_exit = wait_until(lambda: read(os.path.join(home, "after.txt")), bool, 30)
            s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
            s.screenshot(os.path.join(artifacts, "agent-clis-after-exit-%s.png" % name.lower()))
            want = os.path.basename(shell)
            check("with SHELL=%s the menu marks %s, the tool runs under it and its tab is left at its prompt" % (shell, name),
                  marked == name and (host or "").strip() == want and (after_exit or "").strip() == want, (marked, host, after_exit))
        except TimeoutError as error:
            check("with SHELL=%s the default shell hosts tools" % shell, False, str(error))
        finally:
            s.stop()
            wm.terminate()


def main():
    ap = argparse.ArgumentParser()
    artifacts = os.environ.get("QUILLMARK_E2E_ARTIFACTS") or os.path.join(ROOT, "build")
    ap.add_argument("--screenshot", default=os.path.join(artifacts, "agent-clis-menu.png"))
    args = ap.parse_args()
    os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
    failures = []

    def check(name, ok, detail=""):
        print(("PASS " if ok else "FAIL ") + name + (f": {detail}" if detail and not ok else ""), flush=True)
        if not ok:
            failures.append(name)

    home = tempfile.mkdtemp(prefix="qm-e2e-")
    tool = os.path.join(home, ".local", "bin", "aider")
    os.makedirs(os.path.dirname(tool))
    with open(tool, "w") as f:
        f.write("#!/bin/sh\necho fake aider\n")
    os.chmod(tool, 0o755)
    s = open_menu(home)
    try:
        texts = s.poll(MENU, lambda v: v and "Aider" in after(v, "Agent CLIs"), 30)
        check('the "+" menu lists the fake tool under "Agent CLIs"', True)
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(args.screenshot)
        print("screenshot:", args.screenshot, flush=True)
        check("only the fake tool is listed", "No installed CLIs detected" not in texts, texts)
    except TimeoutError as error:
        check('the "+" menu lists the fake tool under "Agent CLIs"', False, str(error))
    finally:
        s.stop()

    s = open_menu(tempfile.mkdtemp(prefix="qm-e2e-"))
    try:
        s.poll(MENU, lambda v: v and "No installed CLIs detected" in after(v, "Agent CLIs"), 30)
        check('without tools the menu says "No installed CLIs detected"', True)
    except TimeoutError as error:
        check('without tools the menu says "No installed CLIs detected"', False, str(error))
    finally:
        s.stop()

    default_shell_hosts_tools(check, os.path.dirname(args.screenshot))

    print("FAILED: " + ", ".join(failures) if failures else "all agent CLI checks passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
