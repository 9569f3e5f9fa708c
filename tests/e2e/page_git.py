#!/usr/bin/env python3
"""End-to-end checks of the sidebar's Git module in the real program under Xvfb, on a real
repository in the temporary home with staged, modified-after-staging, modified and untracked files
and a local bare repository as its remote: the rows sit in the right groups with the right letters,
Stage all, Unstage all and a row's check box change `git status`, Enter commits the staged file
(`git log`) and clears the message, Enter on an empty message refuses with "Empty message"; then
Push, a row's diff tab, Discard (a clean tab of the file then shows the discarded text) and Add to
.gitignore from a row's menu, the behind badge with
Fetch and Pull, creating, publishing and switching branches, a conflicted cherry-pick aborted from
Git actions, a refused Revert, the AI summary's connection picker keeping the typed message, the file
tree's git letters, which follow a save from the editor at once, the commit box keeping its message
and mode after Files → Git and another project, and each of two projects opening the diff of its own
changed a.txt; the open diff tab shows the file's diff as it is now after a click, a refresh and
"Discard Changes" (git-diff-current.png, git-diff-discarded.png). In a merge and a cherry-pick
stopped on a conflict, "Unstage all" keeps the operation and the conflict, the conflicted file
shows once and its box stages the resolution (git-merge-conflict.png); on a detached HEAD no
publish is offered and a switch asks before it leaves a commit behind (git-detached-question.png);
a merge is said in a line above the message box, Commit waits with a tooltip while its conflict is
left (git-merge-conflict-commit.png) and, resolved to HEAD's own text, concludes it with two parents
(git-merge-line.png); a failing hook's six lines show whole (git-hook-output.png); a push the moved
remote rejects shows git's error and hint (git-push-rejected.png); a rename row's box leaves nothing
staged; mid-rebase a switch shows git's refusal at once; a repository of another user shows git's
whole refusal once, with no branch, count or sync action (git-refused.png).

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_git.py [--screenshot PATH]"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import (Checks, Program, artifact, focus_window, invoke_js, isolated_env, press, real_click, screen_png, type_text,  # noqa: E402
                     wait_until, window_id, xdo)
from page_frame import button, click  # noqa: E402
from page_files import EDITOR_TEXT, STRIP, type_in_editor  # noqa: E402
from page_search import open_project, type_into  # noqa: E402

GROUPS = """return [...document.querySelectorAll('.git-group')].map(g => [
  g.querySelector('.git-group-header span').textContent,
  [...g.querySelectorAll('.git-row')].map(r => [r.dataset.path, r.querySelector('.git-letter').textContent,
                                                r.querySelector('input').checked])]);"""
MAIN_BUTTON = "return document.querySelector('.git-commit-main')?.textContent ?? null;"
ACTION_BANNER = "return document.querySelector('.git-panel > .git-banner span')?.textContent ?? null;"
MENU = "return [...document.querySelectorAll('.menu-floating button, .menu-floating .menu-heading')].map(b => b.textContent);"
ACTIVE_PANE = "return document.querySelector('.pane-active')?.innerText ?? null;"


def git_env(home):
    return dict(isolated_env(home), GIT_CONFIG_NOSYSTEM="1")


def git(folder, *args):
    env = git_env(os.path.dirname(folder))
    return subprocess.run(["git", *args], cwd=folder, env=env, check=True, capture_output=True, text=True).stdout


def write(folder, name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


def identify(folder):
    git(folder, "config", "user.name", "Test Person")
    git(folder, "config", "user.email", "test@example.invalid")


def committed_repo(folder, files, message="first"):
    """A new repository at `folder` whose one commit holds `files` (name: text)."""
    os.makedirs(folder, exist_ok=True)
    git(folder, "init", "-q", "-b", "main")
    identify(folder)
    for name, text in files.items():
        write(folder, name, text)
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", message)


def make_repo(folder, remote):
    os.makedirs(os.path.join(folder, "src"))
    git(os.path.dirname(remote), "init", "-q", "--bare", "-b", "main", remote)
    git(folder, "init", "-q", "-b", "main")
    identify(folder)
    for name in ("a.txt", "src/b.txt"):
        write(folder, name, "one\n")
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", "first")
    git(folder, "remote", "add", "origin", remote)
    git(folder, "push", "-q", "-u", "origin", "main")
    write(folder, "a.txt", "two\n")
    write(folder, "new.txt", "new\n")
    git(folder, "add", "a.txt", "new.txt")
    write(folder, "a.txt", "three\n")  # modified after staging: "MM"
    write(folder, "src/b.txt", "two\n")  # " M"
    write(folder, "untracked.txt", "u\n")  # "??"


def pushed_from_clone(home, remote, name, file, message):
    """Another clone of `remote` at home/name, which commits a new `file` and pushes it."""
    other = os.path.join(home, name)
    git(home, "clone", "-q", remote, other)
    identify(other)
    write(other, file, file[0] + "\n")
    git(other, "add", file)
    git(other, "commit", "-q", "-m", message)
    git(other, "push", "-q")
    return other


def head(folder, ref="HEAD"):
    return git(folder, "rev-parse", ref).strip()


def until(condition, timeout=30):
    """Waits for a condition outside the page (git's own answers), with a deadline."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("condition not met")
        time.sleep(0.2)


def context_menu(s, selector):
    """Opens the context menu of the element, as a right click does."""
    s.poll("return !!document.querySelector(%s);" % json.dumps(selector), bool, 30)
    s.eval("""const r = document.querySelector(%s).getBoundingClientRect();
              document.querySelector(%s).dispatchEvent(new MouseEvent('contextmenu',
                {bubbles: true, cancelable: true, clientX: r.left + 8, clientY: r.top + 4})); return true;"""
           % (json.dumps(selector), json.dumps(selector)))
    s.poll("return !!document.querySelector('.menu-floating');", bool, 30)


def confirm(s, expected_button):
    """Answers the open confirmation with its action button; answers the dialog's title and text."""
    shown = s.poll("""const d = document.querySelector('[role=alertdialog]');
                      return d ? [d.querySelector('h2').textContent, d.querySelector('.modal-text').textContent] : null;""", bool, 30)
    button(s, expected_button, "document.querySelector('[role=alertdialog] .modal-actions')")
    return shown


def git_actions(s, entry):
    click(s, ".git-actions")
    button(s, entry, "document.querySelector('.menu-floating')")


def drafts_and_diffs(s, check, home, folder):
    """Real keys and clicks: the commit box keeps its message and mode after Files → Git and after
    another project and back; two projects whose repositories both change a.txt each open their
    own diff tab."""
    second = os.path.join(home, "second")
    committed_repo(second, {"a.txt": "one\n"})
    write(second, "a.txt", "B side\n")
    write(folder, "a.txt", "A side\n")
    git_actions(s, "Refresh")
    row = "document.querySelector('.git-row[data-path=\"a.txt\"]')"
    s.poll("return !!%s;" % row, bool, 30)

    focus_window()
    real_click(s, "document.querySelector('.git-message')")
    s.poll("return document.activeElement?.classList.contains('git-message');", bool, 15)
    press("ctrl+a")
    type_text("Draft for A")
    # Keys reach the page after the input method; a click may overtake them.
    s.poll("return document.querySelector('.git-message').value;", lambda v: v == "Draft for A", 15)
    real_click(s, "document.querySelector('.git-commit-more')")
    mode = "[...document.querySelectorAll('.git-commit-menu button')].find(b => b.textContent === 'Commit All')"
    s.poll("return !!%s;" % mode, bool, 15)
    real_click(s, mode)
    box = "return [document.querySelector('.git-message')?.value ?? null, document.querySelector('.git-commit-main')?.textContent ?? null];"
    s.poll(box, lambda v: v == ["Draft for A", "Commit All"], 15)
    switch = "[...document.querySelector('.module-switch').querySelectorAll('button')].find(b => b.textContent === %s)"
    real_click(s, switch % json.dumps("Files"))
    s.poll("return !document.querySelector('.git-message');", bool, 15)
    real_click(s, switch % json.dumps("Git"))
    kept = s.poll(box, lambda v: v[0] is not None, 30)
    check("the commit message and mode stay after Files → Git", kept == ["Draft for A", "Commit All"], kept)

    real_click(s, row)
    s.poll("return document.querySelector('[role=tab][aria-selected=true] .tab-title')?.textContent;", lambda v: v == "Δ a.txt", 30)
    mine = s.poll(ACTIVE_PANE, lambda v: v and "A side" in v, 30)

    open_project(s, second)
    s.eval("window.dispatchEvent(new CustomEvent('app-open-module', {detail: 'git'})); return true;")
    # The first project's rows stay until the state has the second's: only a.txt changed there.
    s.poll("return !!document.querySelector('.git-message') && [...document.querySelectorAll('.git-row')].map(r => r.dataset.path);",
           lambda v: v == ["a.txt"], 60)
    empty = s.eval(box)
    real_click(s, row)
    theirs = s.poll(ACTIVE_PANE, lambda v: v and "B side" in v, 30)
    tabs = s.eval("return [...document.querySelectorAll('.tab-title')].map(t => t.textContent);")
    check("another project's click on its changed a.txt opens its own diff tab", "Δ a.txt" in tabs and "B side" in theirs and "A side" in mine, (tabs, theirs))
    check("…and its commit box starts empty", empty == ["", "Commit"], empty)

    click(s, ".project-card-active")
    s.eval("[...document.querySelectorAll('.project-tile')].find(t => t.getAttribute('aria-label') === 'repo').click(); return true;")
    s.poll("return document.querySelector('.project-card-active .project-name')?.textContent;", lambda v: v == "repo", 30)
    back = s.poll(box, lambda v: v[0] is not None and v[1] is not None and v[1] != "Working…", 30)
    check("the first project's message and mode are still there after another project and back", back == ["Draft for A", "Commit All"], back)
    s.screenshot(artifact("git-draft-kept.png"))


def diff_follows_file(s, check, folder):
    """The open "Δ a.txt" tab shows a.txt's diff as it is now: after a line appended on disk and a
    real click on the row again, after another line and the panel's refresh (no click), and after
    "Discard Changes" ("(no diff)")."""
    row = "document.querySelector('.git-row[data-path=\"a.txt\"]')"
    diff = "return document.querySelector('.pane-active [data-testid=diff-view]')?.innerText ?? null;"
    focus_window()
    real_click(s, row)
    s.poll("return document.querySelector('[role=tab][aria-selected=true] .tab-title')?.textContent;", lambda v: v == "Δ a.txt", 30)
    s.poll(diff, lambda v: v and "A side" in v, 30)
    with open(os.path.join(folder, "a.txt"), "a") as f:
        f.write("appended line\n")
    real_click(s, row)
    shown = s.poll(diff, lambda v: v and "appended line" in v, 30)
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    s.screenshot(os.path.abspath(artifact("git-diff-current.png")))
    check("a click on a changed file shows its current diff in the open tab", "A side" in shown and "appended line" in shown, shown)

    with open(os.path.join(folder, "a.txt"), "a") as f:
        f.write("later line\n")
    git_actions(s, "Refresh")
    shown = s.poll(diff, lambda v: v and "later line" in v, 30)
    check("…and a refresh of the panel brings a later change into it without a click", "appended line" in shown, shown)

    context_menu(s, '.git-row[data-path="a.txt"]')
    button(s, "Discard Changes…", "document.querySelector('.menu-floating')")
    confirm(s, "Discard")
    shown = s.poll(diff, lambda v: v and "(no diff)" in v, 30)
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    s.screenshot(os.path.abspath(artifact("git-diff-discarded.png")))
    check('after "Discard Changes" the open diff tab says there is no diff', "A side" not in shown and " M a.txt" not in porcelain(folder), shown)


def conflicted_repo(home, name):
    """A repository whose main and side branches both change a.txt."""
    folder = os.path.join(home, name)
    committed_repo(folder, {"a.txt": "base\n"}, "base")
    git(folder, "switch", "-q", "-c", "side")
    write(folder, "a.txt", "side\n")
    git(folder, "commit", "-q", "-am", "side change")
    git(folder, "switch", "-q", "main")
    write(folder, "a.txt", "main\n")
    git(folder, "commit", "-q", "-am", "main change")
    return folder


def stops(folder, *args):
    """Runs git where it is meant to stop on a conflict."""
    done = subprocess.run(["git", *args], cwd=folder, env=git_env(os.path.dirname(folder)), capture_output=True, text=True)
    if done.returncode == 0:
        raise RuntimeError("git %s did not stop on a conflict" % " ".join(args))


def show_git(s):
    s.eval("window.dispatchEvent(new CustomEvent('app-open-module', {detail: 'git'})); return true;")


UNSTAGE_ALL = "[...document.querySelectorAll('.git-group-header button')].find(b => b.textContent === 'Unstage all')"


def operations_in_progress(s, check, folder):
    """Real clicks in a merge and a cherry-pick stopped on a conflict, a staged file beside it:
    "Unstage all" keeps MERGE_HEAD / CHERRY_PICK_HEAD, the message and the conflict (`git ls-files
    -u`); the conflicted file shows once, unticked, and its box stages the resolution; the merge
    commit made in the panel has both parents."""
    stops(folder, "merge", "side")
    write(folder, "extra.txt", "x\n")
    git(folder, "add", "extra.txt")
    conflict = git(folder, "ls-files", "-u")
    message = open(os.path.join(folder, ".git", "MERGE_MSG")).read()
    open_project(s, folder)
    show_git(s)
    start = [["Staged (1)", [["extra.txt", "A", True]]], ["Changes (1)", [["a.txt", "C", False]]]]
    shown = s.poll(GROUPS, lambda v: v == start, 60)
    box = s.eval("""const b = document.querySelector('.git-row[data-path="a.txt"] input');
                    return [b.checked, b.title, b.getAttribute('aria-label')];""")
    check("a conflicted file shows once, as a conflict, its box unticked and offering to mark it resolved",
          shown == start and box == [False, "Conflict: stage the file as resolved", "Mark a.txt as resolved"], [shown, box])
    s.screenshot(artifact("git-merge-conflict.png"))

    focus_window()
    real_click(s, UNSTAGE_ALL)
    s.poll(GROUPS, lambda v: v == [["Changes (2)", [["a.txt", "C", False], ["extra.txt", "U", False]]]], 30)
    kept = [os.path.exists(os.path.join(folder, ".git", "MERGE_HEAD")), git(folder, "ls-files", "-u") == conflict,
            open(os.path.join(folder, ".git", "MERGE_MSG")).read() == message]
    check('"Unstage all" during a merge unstages the staged file and keeps MERGE_HEAD, its message and the conflict',
          kept == [True, True, True] and porcelain(folder) == ["?? extra.txt", "UU a.txt"], [kept, porcelain(folder)])

    write(folder, "a.txt", "resolved\n")
    real_click(s, 'document.querySelector(\'.git-row[data-path="a.txt"] input\')')
    s.poll(GROUPS, lambda v: v and v[0] == ["Staged (1)", [["a.txt", "M", True]]], 30)
    check("the conflicted file's box stages it as resolved and the merge stays in progress",
          git(folder, "ls-files", "-u") == "" and os.path.exists(os.path.join(folder, ".git", "MERGE_HEAD")) and "M  a.txt" in porcelain(folder),
          porcelain(folder))
    type_into(s, ".git-message", "Merge side")
    s.poll("return document.querySelector('.git-commit-main').disabled;", lambda v: v is False, 30)
    s.eval("""document.querySelector('.git-message').dispatchEvent(
                new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})); return true;""")
    s.poll(GROUPS, lambda v: v == [["Changes (1)", [["extra.txt", "U", False]]]], 30)
    parents = git(folder, "log", "-1", "--format=%P").split()
    check("…and the commit made in the panel records the merge", parents == [head(folder, "HEAD~1"), head(folder, "side")], parents)

    # A cherry-pick stopped on a conflict: the same "Unstage all".
    git(folder, "switch", "-q", "-c", "pick", "main~1")
    write(folder, "a.txt", "picked\n")
    git(folder, "commit", "-q", "-am", "to pick")
    git(folder, "switch", "-q", "main")
    stops(folder, "cherry-pick", "pick")
    git(folder, "add", "extra.txt")
    conflict = git(folder, "ls-files", "-u")
    git_actions(s, "Refresh")
    s.poll(GROUPS, lambda v: v == [["Staged (1)", [["extra.txt", "A", True]]], ["Changes (1)", [["a.txt", "C", False]]]], 30)
    real_click(s, UNSTAGE_ALL)
    s.poll(GROUPS, lambda v: len(v) == 1 and v[0][0] == "Changes (2)", 30)
    kept = [os.path.exists(os.path.join(folder, ".git", "CHERRY_PICK_HEAD")), git(folder, "ls-files", "-u") == conflict]
    check('"Unstage all" during a cherry-pick keeps CHERRY_PICK_HEAD and the conflict', kept == [True, True] and porcelain(folder) == ["?? extra.txt", "UU a.txt"],
          [kept, porcelain(folder)])
    git(folder, "cherry-pick", "--abort")


OPERATION_LINE = "return document.querySelector('.git-operation')?.textContent ?? null;"
COMMIT_BANNER = "return document.querySelector('.git-commit .git-banner span')?.textContent ?? null;"
OPEN_HEADS = ("MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD")
HOOK_LINES = ["check: running lint on 2 files", "src/a.c:3: trailing blank", "error: lint failed with 1 problem",
              "hint: run make fix", "warning: the lint cache is stale", "lint took 0.2 s"]


def open_heads(folder):
    return [name for name in OPEN_HEADS if os.path.exists(os.path.join(folder, ".git", name))]


def click_main(s, cmd):
    """A real click on the commit box's main button that reaches it, sending `cmd`. A refresh that
    begins just before the click turns the button off and the click does nothing: one that sent
    nothing is made again."""
    for _ in range(5):
        s.poll("return document.querySelector('.git-commit-main').disabled;", lambda v: v is False, 60)
        before = len(s.ipc_lines(cmd))
        real_click(s, "document.querySelector('.git-commit-main')")
        if wait_until(lambda: len(s.ipc_lines(cmd)), lambda n: n > before, 10) > before:
            return
    raise TimeoutError("the main button took none of five clicks")


def box(path):
    return "document.querySelector('.git-row[data-path=\"%s\"] input')" % path


def concluded_merge_and_hook(s, check, home):
    """A merge stopped on a conflict, another file staged: the line above the message box names the
    merge, git's prepared message fills the empty box and Commit stays off with a tooltip while the
    conflict is left. Resolved to HEAD's own text (`git checkout --ours`, the box) and the other
    files unstaged, Commit concludes it with two parents. Then a pre-commit hook's six lines show
    whole in the banner."""
    folder = os.path.join(home, "concluded")
    committed_repo(folder, {"conf.txt": "base\n", "other.txt": "o\n"}, "base")
    git(folder, "switch", "-q", "-c", "feature")
    write(folder, "conf.txt", "theirs\n")
    write(folder, "feat.txt", "f\n")
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", "feature work")
    git(folder, "switch", "-q", "main")
    write(folder, "conf.txt", "ours\n")
    git(folder, "commit", "-q", "-am", "main work")
    ours = head(folder)
    stops(folder, "merge", "feature")
    write(folder, "other.txt", "unrelated\n")
    open_project(s, folder)
    show_git(s)
    s.poll(GROUPS, lambda v: v and "conf.txt" in json.dumps(v), 60)
    focus_window()
    real_click(s, box("other.txt"))
    s.poll(GROUPS, lambda v: v and v[0][0] == "Staged (2)", 30)
    line = s.poll(OPERATION_LINE, bool, 30)
    offered = s.poll("return document.querySelector('.git-message').value;", bool, 30)
    commit = s.eval("const b = document.querySelector('.git-commit-main'); return [b.textContent, b.disabled, b.title];")
    check("mid-merge the line names the merge, the empty box offers git's message and Commit waits for the conflict",
          line == "Merging feature: the next commit concludes the merge" and offered == "Merge branch 'feature'"
          and commit == ["Commit", True, "Resolve every conflict first: mark each conflicted file as resolved."], [line, offered, commit])
    x, y = s.eval("const r = document.querySelector('.git-commit-main').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
    xdo("mousemove", "--window", window_id(), str(x), str(y))
    s.poll("return document.querySelector('.git-commit-main').matches(':hover');", bool, 30)
    # GTK asks for a tooltip on a motion after the engine named it: a second one within the button.
    xdo("mousemove", "--window", window_id(), str(x + 4), str(y))
    time.sleep(3)  # pacing only: the tooltip is in the picture for the eye, nothing checks it
    screen_png(os.path.abspath(artifact("git-merge-conflict-commit.png")))

    git(folder, "checkout", "--ours", "conf.txt")
    real_click(s, box("conf.txt"))
    s.poll(GROUPS, lambda v: v and "conf.txt" not in json.dumps(v), 30)
    # Each box waits for the list the answer draws: a box's own tick goes at the click.
    real_click(s, box("feat.txt"))
    s.poll(GROUPS, lambda v: v and v[0] == ["Staged (1)", [["other.txt", "M", True]]], 30)
    real_click(s, box("other.txt"))
    shown = s.poll(GROUPS, lambda v: v == [["Changes (2)", [["feat.txt", "U", False], ["other.txt", "M", False]]]], 30)
    disabled = s.poll("return document.querySelector('.git-commit-main').disabled;", lambda v: v is False, 30)
    before = [open_heads(folder), git(folder, "ls-files", "-u"), git(folder, "diff", "--cached", "--name-only")]
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    screen_png(os.path.abspath(artifact("git-merge-line.png")))
    check("resolved to HEAD's own text with nothing staged, the merge is still said and Commit is on",
          disabled is False and s.eval(OPERATION_LINE) == line and before == [["MERGE_HEAD"], "", ""], [shown, before])
    click_main(s, "git_commit")
    s.poll(OPERATION_LINE, lambda v: v is None, 30)
    after = [open_heads(folder), git(folder, "ls-files", "-u"), git(folder, "log", "-1", "--format=%P %s").split(" ", 2), porcelain(folder)]
    check("Commit concludes the merge: two parents, git's message, nothing left open, the unstaged files untouched",
          after == [[], "", [ours, head(folder, "feature"), "Merge branch 'feature'\n"], [" M other.txt", "?? feat.txt"]], after)

    hook = os.path.join(folder, ".git", "hooks", "pre-commit")
    with open(hook, "w") as f:
        f.write("#!/bin/sh\n" + "".join("echo '%s' >&2\n" % line for line in HOOK_LINES) + "exit 1\n")
    os.chmod(hook, 0o755)
    real_click(s, box("other.txt"))
    s.poll(GROUPS, lambda v: v and v[0] == ["Staged (1)", [["other.txt", "M", True]]], 30)
    type_into(s, ".git-message", "Blocked by the hook")
    click_main(s, "git_commit")
    banner = s.poll(COMMIT_BANNER, bool, 30)
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    screen_png(os.path.abspath(artifact("git-hook-output.png")))
    check("a failing hook's six lines show whole in the banner", banner == "\n".join(HOOK_LINES) and head(folder, "HEAD^2") == head(folder, "feature"), banner)
    os.remove(hook)


def refusals_shown_whole(s, check, home):
    """A push the moved bare remote rejects shows git's error and hint; a rename row's box leaves
    nothing staged; during a rebase stopped on a conflict, a switch shows git's refusal at once."""
    bare = os.path.join(home, "moved.git")
    git(home, "init", "-q", "--bare", "-b", "main", bare)
    folder = os.path.join(home, "pusher")
    committed_repo(folder, {"a.txt": "a text long enough to be found again as a rename\n"})
    git(folder, "remote", "add", "origin", bare)
    git(folder, "push", "-q", "-u", "origin", "main")
    pushed_from_clone(home, bare, "elsewhere", "e.txt", "moved on")
    write(folder, "mine.txt", "m\n")
    git(folder, "add", "mine.txt")
    git(folder, "commit", "-q", "-m", "mine")
    moved = head(bare, "main")
    open_project(s, folder)
    show_git(s)
    s.poll(MAIN_BUTTON, lambda v: v == "Push to origin", 60)
    focus_window()
    click_main(s, "git_sync")
    banner = s.poll(ACTION_BANNER, bool, 60)
    check("a push the moved remote rejects shows the refused ref, git's error and its hint",
          banner.startswith("! [rejected]") and "\nerror: failed to push some refs to '%s'" % bare in banner
          and "\nhint: Updates were rejected because the remote contains work that you do" in banner and head(bare, "main") == moved, banner)
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    s.screenshot(os.path.abspath(artifact("git-push-rejected.png")))
    click(s, ".git-panel > .git-banner button")

    git(folder, "mv", "a.txt", "b.txt")
    git_actions(s, "Refresh")
    s.poll(GROUPS, lambda v: v == [["Staged (1)", [["b.txt", "R", True]]]], 30)
    real_click(s, box("b.txt"))
    shown = s.poll(GROUPS, lambda v: v and v[0][0] == "Changes (2)", 30)
    check("a rename row's box unstages both sides of the rename",
          git(folder, "diff", "--cached", "--name-only") == "" and porcelain(folder) == [" D a.txt", "?? b.txt"], [shown, porcelain(folder)])
    os.remove(os.path.join(folder, "b.txt"))

    git(folder, "reset", "-q", "--hard", "origin/main")
    git(folder, "fetch", "-q")
    write(folder, "e.txt", "mine\n")
    git(folder, "add", "e.txt")
    git(folder, "commit", "-q", "-m", "mine too")
    git(folder, "switch", "-q", "-c", "other")
    stops(folder, "rebase", "origin/main")
    git_actions(s, "Refresh")
    s.poll("return document.querySelector('.git-branch span')?.textContent;", lambda v: v == "HEAD", 30)
    before = [open_heads(folder), git(folder, "ls-files", "-u"), os.path.isdir(os.path.join(folder, ".git", "rebase-merge"))]
    pick_branch(s, "main")
    refusal = s.poll(ACTION_BANNER, bool, 30)
    asked = s.eval(DIALOG)
    check("during a rebase stopped on a conflict a switch shows git's refusal at once, asking nothing",
          asked is None and refusal.startswith("cannot switch branch while rebasing")
          and [open_heads(folder), git(folder, "ls-files", "-u"), os.path.isdir(os.path.join(folder, ".git", "rebase-merge"))] == before, [refusal, asked])
    git(folder, "rebase", "--abort")


DIALOG = """const d = document.querySelector('[role=alertdialog]');
            return d ? [d.querySelector('h2').textContent, d.querySelector('.modal-text').textContent] : null;"""


def pick_branch(s, name):
    click(s, ".git-branch")
    button(s, name, "document.querySelector('.git-branch-list')")


def detached_switch(s, check, folder, remote):
    """On a detached HEAD, a commit made in the panel: Git actions offers no publish; a switch from
    the branch menu asks first, naming the commit; Cancel stays, "Create branch…" keeps the commit
    on a new branch before switching, and "Switch anyway" switches."""
    git(folder, "remote", "add", "origin", remote)
    git(folder, "checkout", "-q", "--detach", "main")
    git_actions(s, "Refresh")
    s.poll("return document.querySelector('.git-branch span')?.textContent;", lambda v: v == "HEAD", 30)
    write(folder, "tried.txt", "t\n")
    git_actions(s, "Refresh")
    focus_window()
    real_click(s, 'document.querySelector(\'.git-row[data-path="tried.txt"] input\')')
    s.poll(GROUPS, lambda v: v and v[0] == ["Staged (1)", [["tried.txt", "A", True]]], 30)
    type_into(s, ".git-message", "Try on a detached HEAD")
    s.poll("return document.querySelector('.git-commit-main').disabled;", lambda v: v is False, 30)
    s.eval("""document.querySelector('.git-message').dispatchEvent(
                new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})); return true;""")
    until(lambda: git(folder, "log", "-1", "--format=%s").strip() == "Try on a detached HEAD")
    tried = git(folder, "rev-parse", "--short", "HEAD").strip()

    click(s, ".git-actions")
    entries = s.poll(MENU, lambda v: "Sync" in v, 30)
    button(s, "Refresh", "document.querySelector('.menu-floating')")
    main_button = s.poll(MAIN_BUTTON, bool, 30)
    check("a detached HEAD is offered no publish or push", not [e for e in entries if "Publish" in e or "Push" in e] and "Publish" not in main_button,
          [entries, main_button])

    pick_branch(s, "main")
    asked = s.poll(DIALOG, bool, 30)
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    s.screenshot(os.path.abspath(artifact("git-detached-question.png")))
    choices = s.eval("return [...document.querySelectorAll('[role=alertdialog] .modal-actions button')].map(b => b.textContent);")
    check("switching away from a detached HEAD asks first, naming the commit no branch holds",
          asked[0] == "Leave a commit behind?" and "%s  Try on a detached HEAD" % tried in asked[1] and choices == ["Cancel", "Create branch…", "Switch anyway"],
          [asked, choices])
    button(s, "Cancel", "document.querySelector('[role=alertdialog] .modal-actions')")
    s.poll(DIALOG, lambda v: v is None, 30)
    check("Cancel leaves HEAD where it was", git(folder, "rev-parse", "--short", "HEAD").strip() == tried and not git(folder, "branch", "--show-current").strip())

    pick_branch(s, "main")
    s.poll(DIALOG, bool, 30)
    button(s, "Create branch…", "document.querySelector('[role=alertdialog] .modal-actions')")
    s.poll("return !!document.querySelector(\"form[aria-label='Keep the commits on a branch'] input\");", bool, 30)
    type_into(s, "form[aria-label='Keep the commits on a branch'] input", "kept-work")
    button(s, "Create and switch to main", "document.querySelector(\"form[aria-label='Keep the commits on a branch'] .modal-actions\")")
    s.poll("return document.querySelector('.git-branch span')?.textContent;", lambda v: v == "main", 30)
    check('"Create branch…" keeps the commit on the new branch, then switches',
          git(folder, "rev-parse", "--short", "kept-work").strip() == tried and git(folder, "branch", "--show-current").strip() == "main")

    git(folder, "checkout", "-q", "--detach", "main")
    write(folder, "dropped.txt", "d\n")
    git(folder, "add", "dropped.txt")
    git(folder, "commit", "-q", "-m", "Left behind")
    dropped = head(folder)
    git_actions(s, "Refresh")
    s.poll("return document.querySelector('.git-branch span')?.textContent;", lambda v: v == "HEAD", 30)
    pick_branch(s, "main")
    s.poll(DIALOG, lambda v: v and "Left behind" in v[1], 30)
    button(s, "Switch anyway", "document.querySelector('[role=alertdialog] .modal-actions')")
    s.poll("return document.querySelector('.git-branch span')?.textContent;", lambda v: v == "main", 30)
    check('"Switch anyway" switches and leaves the commit to the reflog',
          git(folder, "branch", "--show-current").strip() == "main" and git(folder, "branch", "--contains", dropped) == "")


def refused_repository(s, check, home):
    """A repository of another user, which git refuses: its refusal shows once and whole, with the
    remedy line; no branch, no count, no letters; the project card keeps its height."""
    if os.geteuid() != 0:
        print("skipped: a repository of another user needs root to give it another owner")
        return
    folder = os.path.join(home, "refused")
    committed_repo(folder, {"a.txt": "one\n"})
    write(folder, "b.txt", "new\n")
    subprocess.run(["chown", "-R", "12345:12345", folder], check=True)
    open_project(s, folder)
    s.eval("window.dispatchEvent(new CustomEvent('app-open-module', {detail: null})); return true;")
    card = "return document.querySelector('.project-card-active')?.getBoundingClientRect().height ?? null;"
    s.poll("return !!document.querySelector('.terminal-list');", bool, 30)
    height = s.eval(card)
    before = len(s.ipc_lines("git_branches"))
    show_git(s)
    banners = "return [...document.querySelectorAll('.git-panel .git-banner span')].map(b => b.textContent);"
    shown = s.poll(banners, lambda v: v and "safe.directory" in v[0], 60)
    # The branch list fails as the status did; once the panel asked for it and an answer of the same
    # call has come back, its failure would be in a banner.
    wait_until(lambda: len(s.ipc_lines("git_branches")), lambda n: n > before, 60)
    s.eval(invoke_js("git_branches", {"root": folder}))
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    shown = s.eval(banners)
    refusal = "fatal: detected dubious ownership in repository at '%s'" % folder
    check("git's refusal shows once and whole, its remedy included",
          len(shown) == 1 and shown[0].startswith(refusal) and shown[0].endswith("git config --global --add safe.directory " + folder), shown)
    parts = s.eval("""return [document.querySelector('.git-branch')?.textContent ?? null, document.querySelector('.footer-git')?.textContent ?? null,
                              document.querySelector('[data-tab=changes]').textContent];""")
    check("no branch and no count are shown for a repository git refuses", parts == [None, None, "Changes"], parts)
    squeezed = s.eval(card)
    s.screenshot(os.path.abspath(artifact("git-refused.png")))
    check("the project card keeps its height while the refusal shows", squeezed == height, [height, squeezed])
    focus_window()
    real_click(s, "document.querySelector('.git-actions')")
    entries = s.poll(MENU, lambda v: "Refresh" in v, 30)
    press("Escape")
    s.poll("return !document.querySelector('.menu-floating');", bool, 30)
    check("a repository git refuses offers no sync action", not {"Sync", "Fetch", "Pull with rebase…", "Force push with lease…"} & set(entries)
          and s.eval("return !document.querySelector('.git-pull');"), entries)
    button(s, "Files", "document.querySelector('.module-switch')")
    s.poll("return document.querySelectorAll('.tree-row').length;", lambda v: v >= 2, 30)
    marks = s.eval("return [document.querySelector('.files-git')?.textContent ?? null, document.querySelectorAll('.tree-git').length];")
    check("the file tree shows no count and no letters there", marks == [None, 0], marks)


def porcelain(folder):
    return sorted(git(folder, "status", "--porcelain").splitlines())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--screenshot", default=artifact("git-panel.png"))
    args = ap.parse_args()
    os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    folder = os.path.join(home, "repo")
    remote = os.path.join(home, "remote.git")
    make_repo(folder, remote)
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

        s.eval("document.querySelector('.git-row[data-path=\"src/b.txt\"] input').click(); return true;")
        s.poll(GROUPS, lambda v: v[0] == ["Staged (1)", [["src/b.txt", "M", True]]], 30)
        check("a row's check box stages that file alone", porcelain(folder) == [" M a.txt", "?? new.txt", "?? untracked.txt", "M  src/b.txt"], porcelain(folder))

        type_into(s, ".git-message", "Change b")
        s.poll("return document.querySelector('.git-commit-main').disabled;", lambda v: v is False, 30)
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

        # Nothing staged, one commit ahead of the upstream: the main button pushes.
        text = s.poll(MAIN_BUTTON, lambda v: v == "Push to origin", 30)
        click(s, ".git-commit-main")
        until(lambda: head(remote, "main") == head(folder))
        # A refresh hides the remote side while it loads; once settled the branch is even.
        pushed = s.poll(MAIN_BUTTON, lambda v: v == "Commit", 30)
        check("with nothing to commit and the branch ahead, the main button pushes to the upstream", text == "Push to origin" and pushed == "Commit", [text, pushed])

        click(s, '.git-row[data-path="new.txt"]')
        title = s.poll("return [...document.querySelectorAll('.tab-title')].map(t => t.textContent).find(t => t.startsWith('Δ')) ?? null;", bool, 30)
        check("clicking a changed file opens its diff tab", title == "Δ new.txt", title)

        # a.txt open in a clean tab: after Discard it shows the file as git left it.
        context_menu(s, '.git-row[data-path="a.txt"]')
        button(s, "Open File", "document.querySelector('.menu-floating')")
        s.poll(EDITOR_TEXT, lambda v: v == "three", 30)
        context_menu(s, '.git-row[data-path="a.txt"]')
        entries = s.poll(MENU, bool, 30)
        check("a tracked file's menu", entries == ["Open Diff", "Open File", "Stage Changes", "Discard Changes…", "Copy Path", "Copy Relative Path", "Reveal in File Explorer"], entries)
        button(s, "Discard Changes…", "document.querySelector('.menu-floating')")
        asked = confirm(s, "Discard")
        s.poll(GROUPS, lambda v: "a.txt" not in json.dumps(v), 30)
        check("Discard asks first, then throws the change away",
              asked == ["Discard changes", 'Throw away all changes (staged and unstaged) to "a.txt"? This cannot be undone.'] and " M a.txt" not in porcelain(folder), asked)
        shown = s.poll(EDITOR_TEXT, lambda v: v == "one", 30)
        strip = s.eval(STRIP)
        s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
        s.screenshot(os.path.abspath(artifact("git-discard-tab.png")))
        check("after Discard the clean tab of the file shows the discarded state", shown == "one" and strip.startswith("Saved"), (shown, strip))

        context_menu(s, '.git-row[data-path="untracked.txt"]')
        button(s, "Add to .gitignore", "document.querySelector('.menu-floating')")
        s.poll(GROUPS, lambda v: "untracked.txt" not in json.dumps(v), 30)
        check("Add to .gitignore ignores the untracked file", porcelain(folder) == ["?? .gitignore", "?? new.txt"], porcelain(folder))

        # Another clone pushes a commit: Fetch shows it as a badge on Pull, and Pull brings it.
        other = pushed_from_clone(home, remote, "other", "c.txt", "from elsewhere")
        git_actions(s, "Fetch")
        badge = s.poll("""const p = document.querySelector('.git-pull');
                          return [p.querySelector('.git-badge')?.textContent ?? null, p.title, p.disabled];""", lambda v: v[0] == "1", 30)
        check("Fetch shows the commits behind on Pull", badge == ["1", "Pull 1 commit", False], badge)
        s.screenshot(os.path.abspath(args.screenshot))
        click(s, ".git-pull")
        until(lambda: head(folder) == head(other))
        title = s.poll("return document.querySelector('.git-pull').title;", lambda v: v == "Pull 0 commits", 30)
        check("Pull brings the remote commit and clears the badge", s.eval("return !document.querySelector('.git-pull .git-badge');"), title)

        click(s, ".git-branch")
        button(s, "Create branch…", "document.querySelector('.menu-floating')")
        s.poll("return !!document.querySelector(\"form[aria-label='Create branch'] input\");", bool, 15)
        try:
            focused = s.poll("return document.activeElement === document.querySelector(\"form[aria-label='Create branch'] input\");", bool, 5)
        except TimeoutError:
            focused = False
        check("Create branch… opens with its name field focused", focused)
        s.screenshot(os.path.abspath(artifact("git-create-branch.png")))
        type_into(s, "form[aria-label='Create branch'] input", "feature")
        button(s, "Create", "document.querySelector(\"form[aria-label='Create branch'] .modal-actions\")")
        s.poll("return document.querySelector('.git-branch span')?.textContent;", lambda v: v == "feature", 30)
        check("Create branch… creates and switches", git(folder, "branch", "--show-current").strip() == "feature")
        pull = s.poll("const p = document.querySelector('.git-pull'); return [p.disabled, p.title];", lambda v: v[0] is True, 30)
        check("a branch without upstream disables Pull and says why", pull == [True, "No upstream yet: publish the branch from Git actions first"], pull)
        text = s.poll(MAIN_BUTTON, lambda v: v == "Publish branch to origin", 30)
        click(s, ".git-commit-main")
        s.poll("return document.querySelector('.git-pull').disabled;", lambda v: v is False, 30)
        check("Publish branch pushes the branch and sets its upstream",
              text == "Publish branch to origin" and git(folder, "ls-remote", "origin", "refs/heads/feature").split()[:1] == [head(folder)], text)

        click(s, ".git-branch")
        type_into(s, ".git-branch-filter", "MAI")
        listed = s.poll("return [...document.querySelectorAll('.git-branch-list button')].map(b => b.textContent);", lambda v: v == ["main", "origin/main"], 30)
        button(s, "main", "document.querySelector('.git-branch-list')")
        s.poll("return document.querySelector('.git-branch span')?.textContent;", lambda v: v == "main", 30)
        check("the branch menu filters without case and switches", listed == ["main", "origin/main"] and git(folder, "branch", "--show-current").strip() == "main", listed)

        # A cherry-pick that conflicts, started outside: Git actions shows it and aborts it.
        git(folder, "switch", "-q", "-c", "side")
        write(folder, "src/b.txt", "side\n")
        git(folder, "commit", "-q", "-am", "side change")
        git(folder, "switch", "-q", "main")
        write(folder, "src/b.txt", "main\n")
        git(folder, "commit", "-q", "-am", "main change")
        subprocess.run(["git", "cherry-pick", "side"], cwd=folder, env=git_env(home), capture_output=True)
        git_actions(s, "Refresh")
        s.poll(GROUPS, lambda v: '"C"' in json.dumps(v), 30)
        git_actions(s, "Show as tree")
        tree = s.poll("""return [...document.querySelectorAll('.git-changes li')].map(li =>
                           li.classList.contains('git-folder') ? 'folder ' + li.textContent : li.dataset.path);""", lambda v: "folder ▾src" in v, 30)
        # The conflicted file shows once, as a conflict, though its code "UU" names both sides.
        check("Show as tree nests the rows under their folders", tree == ["folder ▾src", "src/b.txt", ".gitignore", "new.txt"], tree)
        s.screenshot(artifact("git-panel-tree.png"))
        click(s, ".git-actions")
        entries = s.poll(MENU, lambda v: "Cherry-pick in progress" in v, 30)
        check("a conflicted cherry-pick shows as in progress with Continue and Abort", entries[:3] == ["Cherry-pick in progress", "Continue cherry-pick", "Abort cherry-pick…"], entries)
        s.screenshot(artifact("git-actions-menu.png"))
        button(s, "Abort cherry-pick…", "document.querySelector('.menu-floating')")
        asked = confirm(s, "Confirm")
        s.poll(GROUPS, lambda v: '"C"' not in json.dumps(v), 30)
        gone = not os.path.exists(os.path.join(folder, ".git", "CHERRY_PICK_HEAD"))
        check("Abort asks first, then ends the cherry-pick", gone and asked[1].startswith("Abort cherry-pick? Continue requires"), asked)

        click(s, '[role=tab][data-tab="history"]')
        first = s.poll("return document.querySelector('.git-history-row .git-history-subject')?.textContent ?? null;", bool, 30)
        check("History lists the newest commit first", first == "main change", first)
        context_menu(s, ".git-history-row")
        button(s, "Revert…", "document.querySelector('.menu-floating')")
        asked = confirm(s, "Revert")
        failure = s.poll(ACTION_BANNER, bool, 30)
        check("a Revert with untracked files asks, then shows git's refusal in the banner",
              asked[0] == "Git history action" and asked[1].startswith("Revert ") and failure == "Commit or stash your changes before changing history.", [asked, failure])
        s.screenshot(artifact("git-history.png"))
        s.eval("""document.querySelector('[role=tablist]').dispatchEvent(
                    new KeyboardEvent('keydown', {key: 'Home', bubbles: true, cancelable: true})); return true;""")
        s.poll("return !!document.querySelector('.git-changes');", bool, 30)

        # The AI summary: asks before replacing a typed message; without a model connection it opens
        # the connection picker with the providers' set-up inside, and the typed message stays.
        s.eval("document.querySelector('.git-row[data-path=\"new.txt\"] input').click(); return true;")
        s.poll(GROUPS, lambda v: v and v[0][0] == "Staged (1)", 30)
        type_into(s, ".git-message", "Keep me")
        click(s, ".git-summary")
        asked = confirm(s, "Summarize")
        picker = s.poll("""const d = document.querySelector('.git-picker');
                          return d ? [d.querySelector('h2').textContent,
                                      [...d.querySelectorAll('button')].some(b => b.textContent === 'Continue to AI summary')] : null;""",
                        lambda v: v and v[1], 60)  # the set-up inside loads after the picker opens
        s.screenshot(artifact("git-summary-picker.png"))
        button(s, "Close", "document.querySelector('.git-picker')")
        s.poll("return !document.querySelector('.git-picker');", bool, 30)
        message = s.eval("return document.querySelector('.git-message').value;")
        check("the AI summary asks before replacing, then opens the connection picker and keeps the typed message",
              asked[0] == "Replace commit message?" and picker == ["Choose your model connection", True] and message == "Keep me",
              [asked[0], picker, message])

        # The file tree shows the same state: letters on changed files and the branch line.
        button(s, "Files", "document.querySelector('.module-switch')")
        marks = s.poll("""return [document.querySelector('.files-git')?.textContent ?? null,
                          ...[...document.querySelectorAll('.tree-row')].filter(r => r.querySelector('.tree-git'))
                             .map(r => r.dataset.path + '=' + r.querySelector('.tree-git').textContent)];""",
                       lambda v: v[0] is not None and len(v) == 2, 30)
        # The tree hides dot files; the count still holds the new .gitignore.
        check("the file tree marks the changed files and names the branch", marks == ["main · 2 changes", "new.txt=A"], marks)
        # A save from the editor: the letters and the count follow at once, with no Git view open.
        s.poll("return [...document.querySelectorAll('[role=tab] .tab-title')].map(t => t.textContent).includes('a.txt');", bool, 30)
        s.eval("[...document.querySelectorAll('[role=tab]')].find(t => t.querySelector('.tab-title').textContent === 'a.txt').click(); return true;")
        s.poll(EDITOR_TEXT, lambda v: v == "one", 30)
        type_in_editor(s, "ctrl+End", text="edited")
        s.poll(STRIP, lambda v: v and "Unsaved changes" in v, 15)
        press("ctrl+s")
        marks = s.poll("""return [document.querySelector('.files-git')?.textContent ?? null,
                          ...[...document.querySelectorAll('.tree-row')].filter(r => r.querySelector('.tree-git'))
                             .map(r => r.dataset.path + '=' + r.querySelector('.tree-git').textContent)];""",
                       lambda v: v[0] == "main · 3 changes", 30)
        check("a save refreshes the tree's git letters and count", marks == ["main · 3 changes", "a.txt=M", "new.txt=A"], marks)

        button(s, "Git", "document.querySelector('.module-switch')")
        drafts_and_diffs(s, check, home, folder)
        diff_follows_file(s, check, folder)
        mid = conflicted_repo(home, "mid")
        operations_in_progress(s, check, mid)
        detached_switch(s, check, mid, remote)
        concluded_merge_and_hook(s, check, home)
        refusals_shown_whole(s, check, home)
        refused_repository(s, check, home)
    except Exception as error:  # a broken step fails the script with its reason
        check("the script ran to its end", False, repr(error))
    finally:
        s.close()
        wm.terminate()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
