#!/usr/bin/env python3
"""End-to-end checks of the sidebar's Git module in the real program under Xvfb, on a real
repository in the temporary home with staged, modified-after-staging, modified and untracked files:
the rows sit in the right groups with the right letters, Stage all, Unstage all and a row's check
box change `git status`, Enter commits the staged file (`git log`) and clears the message, and Enter
on an empty message refuses with "Empty message".

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_git.py [--screenshot PATH]"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact, isolated_env  # noqa: E402
from page_frame import button  # noqa: E402
from page_search import open_project, type_into  # noqa: E402

GROUPS = """return [...document.querySelectorAll('.git-group')].map(g => [
  g.querySelector('.git-group-header span').textContent,
  [...g.querySelectorAll('.git-row')].map(r => [r.title, r.querySelector('.git-letter').textContent,
                                                r.querySelector('input').checked])]);"""


def git_env(home):
    return dict(isolated_env(home), GIT_CONFIG_NOSYSTEM="1")


def git(folder, *args):
    env = git_env(os.path.dirname(folder))
    return subprocess.run(["git", *args], cwd=folder, env=env, check=True, capture_output=True, text=True).stdout


def write(folder, name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


def make_repo(folder):
    os.makedirs(os.path.join(folder, "src"))
    git(folder, "init", "-q", "-b", "main")
    git(folder, "config", "user.name", "Test Person")
    git(folder, "config", "user.email", "test@example.invalid")
    for name in ("a.txt", "src/b.txt"):
        write(folder, name, "one\n")
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", "first")
    write(folder, "a.txt", "two\n")
    write(folder, "new.txt", "new\n")
    git(folder, "add", "a.txt", "new.txt")
    write(folder, "a.txt", "three\n")  # modified after staging: "MM"
    write(folder, "src/b.txt", "two\n")  # " M"
    write(folder, "untracked.txt", "u\n")  # "??"


def porcelain(folder):
    return sorted(git(folder, "status", "--porcelain").splitlines())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--screenshot", default=artifact("git-panel.png"))
    args = ap.parse_args()
    os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    folder = os.path.join(home, "repo")
    make_repo(folder)
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = Program(home=home, env={"GIT_CONFIG_NOSYSTEM": "1"})
    try:
        s.wait_loaded(timeout=60)
        open_project(s, folder)
        button(s, "Git", "document.querySelector('.module-switch')")
        start = [
            ["Staged (2)", [["a.txt", "M", True], ["new.txt", "A", True]]],
            ["Changes (3)", [["a.txt", "M", False], ["src/b.txt", "M", False], ["untracked.txt", "U", False]]],
        ]
        groups = s.poll(GROUPS, lambda v: v == start, 60)
        check("staged, modified-after-staging, modified and untracked files sit in their groups with their letters", groups == start, groups)
        footer = s.poll("return document.querySelector('.footer-git')?.textContent ?? null;", lambda v: v == "main · 4 changes", 30)
        check("the footer shows the branch and the number of changed files", footer == "main · 4 changes", footer)

        button(s, "Stage all", "document.querySelector('.git-changes')")
        staged = ["A  new.txt", "A  untracked.txt", "M  a.txt", "M  src/b.txt"]
        s.poll(GROUPS, lambda v: len(v) == 1 and v[0][0] == "Staged (4)", 30)
        check("Stage all stages every change", porcelain(folder) == staged, porcelain(folder))

        button(s, "Unstage all", "document.querySelector('.git-changes')")
        s.poll(GROUPS, lambda v: len(v) == 1 and v[0][0] == "Changes (4)", 30)
        check("Unstage all leaves nothing staged", porcelain(folder) == [" M a.txt", " M src/b.txt", "?? new.txt", "?? untracked.txt"], porcelain(folder))

        s.eval("document.querySelector('.git-row[title=\"src/b.txt\"] input').click(); return true;")
        s.poll(GROUPS, lambda v: v[0] == ["Staged (1)", [["src/b.txt", "M", True]]], 30)
        check("a row's check box stages that file alone", porcelain(folder) == [" M a.txt", "?? new.txt", "?? untracked.txt", "M  src/b.txt"], porcelain(folder))

        type_into(s, ".git-message", "Change b")
        s.poll("return document.querySelector('.git-commit-main').disabled;", lambda v: v is False, 30)
        s.screenshot(os.path.abspath(args.screenshot))
        s.eval("""document.querySelector('.git-message').dispatchEvent(
                    new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})); return true;""")
        s.poll(GROUPS, lambda v: len(v) == 1 and v[0][0] == "Changes (3)", 30)
        log = git(folder, "log", "--format=%s", "--name-only", "-1").split()
        check("Enter commits the staged file", log == ["Change", "b", "src/b.txt"], log)
        message = s.poll("return document.querySelector('.git-message').value;", lambda v: v == "", 30)
        check("…and clears the message", message == "", message)

        s.eval("""document.querySelector('.git-message').dispatchEvent(
                    new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})); return true;""")
        banner = s.poll("return document.querySelector('.git-commit .git-banner span')?.textContent ?? null;", bool, 30)
        check('Enter on an empty message shows "Empty message" and commits nothing', banner == "Empty message" and git(folder, "rev-list", "--count", "HEAD").strip() == "2", banner)
    except Exception as error:  # a broken step fails the script with its reason
        check("the script ran to its end", False, repr(error))
    finally:
        s.close()
        wm.terminate()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
