#!/usr/bin/env python3
"""End-to-end checks of the git history views in the real program under Xvfb, on a generated
repository with merges in the temporary home (no network: author pictures fall back to letters).

The Git Graph tab is as wide as its lanes and widens when an older page brings two merged branches
into view; "Load older commits" shows only after a full page; only the rows on screen are drawn;
search dims the rest and Enter / Shift+Enter cycle through the matches; a double click opens the
commit's tab. A commit tab lists its files as a tree or a list with their counts ("binary" for a
binary file) and shows a file's diff side by side and unified; "View on GitHub" shows only with an
https GitHub remote. A working-tree diff tab shows its header line.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_git_graph.py"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact, isolated_env  # noqa: E402
from page_frame import button  # noqa: E402
from page_search import type_into  # noqa: E402

RECENT_STEPS = 120  # linear commits above the merges, so the merges come with the second page
clock = [1_700_000_000]


def git(folder, *args):
    clock[0] += 60
    stamp = "@%d +0000" % clock[0]
    env = dict(isolated_env(os.path.dirname(folder)), GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_DATE=stamp, GIT_COMMITTER_DATE=stamp)
    return subprocess.run(["git", *args], cwd=folder, env=env, check=True, capture_output=True, text=True).stdout.strip()


def write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def commit(folder, message):
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", message)
    return git(folder, "rev-parse", "HEAD")


def make_repo(folder):
    """base ─┬─ feature a one, two ─┐
             └─ feature b one, two ─┴─ two merges, "Rework files" (tag v1.0), then 120 steps."""
    os.makedirs(folder)
    git(folder, "init", "-q", "-b", "main")
    git(folder, "config", "user.name", "Test Person")
    git(folder, "config", "user.email", "test@example.invalid")
    lines = ["line %d" % i for i in range(1, 21)]
    write(folder, "a.txt", "\n".join(lines) + "\n")
    write(folder, "lib/b.txt", "the quick brown fox\n")
    write(folder, "old.txt", "kept as it is\n")
    write(folder, "img.bin", bytes(range(256)))
    base = commit(folder, "base")
    for branch in ("a", "b"):
        git(folder, "switch", "-q", "-c", "feature-" + branch, "main")
        for n in ("one", "two"):
            write(folder, "feature-%s-%s.txt" % (branch, n), n + "\n")
            commit(folder, "feature %s %s" % (branch, n))
    git(folder, "switch", "-q", "main")
    git(folder, "merge", "-q", "--no-ff", "feature-a", "-m", "Merge feature a")
    git(folder, "merge", "-q", "--no-ff", "feature-b", "-m", "Merge feature b")
    merge = git(folder, "rev-parse", "HEAD")
    lines[1], lines[17] = "line two", "line eighteen"
    write(folder, "a.txt", "\n".join(lines) + "\n")
    write(folder, "lib/b.txt", "the quick red fox\n")
    write(folder, "img.bin", bytes(reversed(range(256))))
    git(folder, "mv", "old.txt", "lib/renamed.txt")
    rework = commit(folder, "Rework files\n\nTwo hunks, a renamed file and a binary one.")
    git(folder, "tag", "v1.0")
    for i in range(RECENT_STEPS):
        write(folder, "counter.txt", "%d\n" % i)
        commit(folder, "step %d" % i)
    return base, merge, rework


def open_record(s, record):
    s.eval("window.dispatchEvent(new CustomEvent('editor-open-file', {detail: %s})); return true;" % json.dumps(record))


def graph_record(root):
    return {"title": "Git Graph", "path": "git-graph/" + root, "extension": "git-graph", "content": json.dumps({"root": root})}


def commit_record(root, hash_, subject):
    return {"title": hash_[:7] + " — " + subject, "path": "git/%s/%s" % (root, hash_), "extension": "git-commit",
            "content": json.dumps({"root": root, "hash": hash_})}


GRAPH = """const g = document.querySelector('[data-testid=git-graph-view]');
  if (!g) return null;
  const rows = [...g.querySelectorAll('.git-graph-rows .git-graph-row')];
  return {count: g.querySelector('.git-graph-count')?.textContent,
          width: rows[0]?.querySelector('svg')?.getAttribute('width') ?? null,
          drawn: rows.length,
          older: [...g.querySelectorAll('button')].some(b => b.textContent === 'Load older commits'),
          selected: g.querySelector('.git-graph-selected')?.dataset.hash ?? null,
          selectedSubject: g.querySelector('.git-graph-selected .git-graph-subject')?.textContent ?? null,
          rows: rows.map(r => [r.querySelector('.git-graph-subject').textContent, r.classList.contains('git-graph-dim')]),
          inspected: g.querySelector('.git-graph-inspector .git-commit-hash')?.textContent ?? null};"""

DETAIL = """const d = [...document.querySelectorAll('[data-testid=git-commit-detail]:not(.git-commit-inspector)')]
    .find(e => e.offsetParent !== null);
  if (!d) return null;
  const diff = d.querySelector('[data-testid=diff-view]');
  return {hash: d.querySelector('.git-commit-hash')?.textContent ?? null,
          github: [...d.querySelectorAll('button')].some(b => b.textContent === 'View on GitHub'),
          bar: d.querySelector('.git-files-bar')?.textContent ?? null,
          files: [...d.querySelectorAll('.git-file')].map(f => [f.querySelector('.git-file-status').textContent,
                  f.querySelector('.git-file-name').textContent, f.querySelector('.git-file-counts').textContent, f.title]),
          folders: [...d.querySelectorAll('.git-folder')].map(f => f.textContent),
          diff: diff && {columns: [...diff.querySelectorAll('.git-diff-columns .git-diff-cell')].map(c => c.textContent),
                         pairs: diff.querySelectorAll('.git-diff-pair:not(.git-diff-columns)').length,
                         unified: diff.querySelectorAll('.git-diff-line').length,
                         gaps: [...diff.querySelectorAll('.git-diff-gap')].map(g => g.textContent),
                         marks: [...diff.querySelectorAll('.git-diff-word')].map(m => m.textContent),
                         counts: [diff.querySelector('.git-diff-added')?.textContent, diff.querySelector('.git-diff-removed')?.textContent]}};"""

VISIBLE_DETAIL = "[...document.querySelectorAll('[data-testid=git-commit-detail]:not(.git-commit-inspector)')].find(e => e.offsetParent !== null)"


def search_key(s, shift):
    s.eval("""document.querySelector('.git-graph-search').dispatchEvent(new KeyboardEvent('keydown',
                {key: 'Enter', shiftKey: %s, bubbles: true, cancelable: true})); return true;""" % ("true" if shift else "false"))


def detail_of(s, hash_):
    return s.poll(DETAIL, lambda v: bool(v) and v["hash"] == hash_, 60)


def main():
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    folder = os.path.join(home, "repo")
    base, merge, rework = make_repo(folder)
    os.makedirs(os.path.dirname(artifact("x")), exist_ok=True)
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = Program(home=home, env={"GIT_CONFIG_NOSYSTEM": "1"})
    try:
        s.wait_loaded(timeout=60)
        s.poll("return !!document.querySelector('.workspace') && !document.querySelector('.splash');", bool, 60)

        # The graph: one lane on the first page, three once the merged branches are loaded.
        open_record(s, graph_record(folder))
        first = s.poll(GRAPH, lambda v: bool(v) and v["count"] == "100 commits" and v["inspected"] is not None, 60)
        check("the first page holds 100 commits and offers older ones", first["older"], first)
        check("the graph of one lane is 30 px wide", first["width"] == "30", first["width"])
        check("the first commit is selected and inspected", first["selected"] and first["inspected"].startswith(first["selected"]), first)
        button(s, "Load older commits", "document.querySelector('[data-testid=git-graph-view]')")
        total = RECENT_STEPS + 8
        paged = s.poll(GRAPH, lambda v: v["count"] == "%d commits" % total, 60)
        check("an older page of fewer than 100 commits ends the offer", not paged["older"], paged)
        check("the graph widens to its three lanes (30 + 16 × 2 px)", paged["width"] == "62", paged["width"])
        check("only the rows on screen are drawn", 0 < paged["drawn"] < total, paged["drawn"])

        subjects = git(folder, "log", "--all", "--topo-order", "--format=%s", "HEAD").splitlines()
        matching = [t for t in subjects if "feature" in t]
        type_into(s, ".git-graph-search", "FEATURE")
        found = s.poll(GRAPH, lambda v: v["count"] == "6 matches", 30)
        check("search counts the matching commits", found["count"] == "6 matches", found["count"])
        search_key(s, False)
        one = s.poll(GRAPH, lambda v: v["selectedSubject"] is not None and v["selected"] != first["selected"], 30)
        check("Enter selects the next match and scrolls it into view", one["selectedSubject"] == matching[0], one)
        dimmed = [[subject, dim] for subject, dim in one["rows"] if dim == ("feature" in subject)]
        check("rows that do not match are dimmed, matches are not", not dimmed and any(d for _, d in one["rows"]), dimmed)
        search_key(s, True)
        back = s.poll(GRAPH, lambda v: v["selected"] != one["selected"], 30)
        check("Shift+Enter wraps back to the last match", back["selectedSubject"] == matching[-1], back)
        search_key(s, False)
        again = s.poll(GRAPH, lambda v: v["selected"] != back["selected"], 30)
        check("Enter wraps forward to the first match", again["selected"] == one["selected"], again)
        s.screenshot(os.path.abspath(artifact("git-graph.png")))

        s.eval("""document.querySelector('.git-graph-selected').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
                  return true;""")
        opened = s.poll(DETAIL, lambda v: bool(v) and v["hash"] is not None, 60)
        check("a double click opens the commit's tab", opened["hash"].startswith(one["selected"]), opened)

        # A commit with two hunks in one file, a renamed file and a binary one; no remote.
        open_record(s, commit_record(folder, rework, "Rework files"))
        detail = s.poll(DETAIL, lambda v: bool(v) and v["hash"] == rework and v["diff"] is not None, 60)
        expected = [["M", "b.txt", "+1 −1", "lib/b.txt"], ["R", "renamed.txt", "+0 −0", "old.txt → lib/renamed.txt"],
                    ["M", "a.txt", "+2 −2", "a.txt"], ["M", "img.bin", "binary", "img.bin"]]
        check("the files sit in their folders with their counts, a binary file as binary", detail["files"] == expected and detail["folders"] == ["lib/"], detail)
        check("the bar counts the files and their lines", detail["bar"].startswith("4 changed files+3−3"), detail["bar"])
        check("without a remote there is no GitHub link", not detail["github"], detail)
        s.eval("[...%s.querySelectorAll('.git-file')].find(f => f.title === 'a.txt').click(); return true;" % VISIBLE_DETAIL)
        split = s.poll(DETAIL, lambda v: v["diff"] and v["diff"]["gaps"], 60)["diff"]
        check("the diff shows side by side first, Before and After", split["columns"] == ["Before", "After"] and split["pairs"] > 0 and split["unified"] == 0, split)
        check("the lines between the hunks are counted", split["gaps"] == ["9 unchanged lines"], split["gaps"])
        check("a lone replaced line marks its changed words", split["marks"] == ["2", "two", "18", "eighteen"], split["marks"])
        s.screenshot(os.path.abspath(artifact("git-commit.png")))
        button(s, "Unified", VISIBLE_DETAIL)
        unified = s.poll(DETAIL, lambda v: v["diff"]["unified"] > 0, 30)["diff"]
        check("Unified shows one column of numbered lines", unified["pairs"] == 0 and unified["unified"] == 13 and unified["counts"] == ["+2", "−2"], unified)
        s.eval("%s.querySelector('.git-diff-hunk').click(); return true;" % VISIBLE_DETAIL)
        folded = s.poll(DETAIL, lambda v: v["diff"]["unified"] < 13, 30)["diff"]
        check("a hunk folds by its header", folded["unified"] == 7, folded)
        button(s, "File list", VISIBLE_DETAIL)
        listed = s.poll(DETAIL, lambda v: not v["folders"], 30)
        check("File list shows the paths", sorted(f[1] for f in listed["files"]) == ["a.txt", "img.bin", "lib/b.txt", "lib/renamed.txt"], listed["files"])

        # "View on GitHub" comes only with an https GitHub remote.
        bare = os.path.join(home, "remote.git")
        subprocess.run(["git", "init", "-q", "--bare", bare], check=True, env=isolated_env(home))
        git(folder, "remote", "add", "origin", bare)
        open_record(s, commit_record(folder, base, "base"))
        local = detail_of(s, base)
        check("a local remote gives no GitHub link", not local["github"], local)
        git(folder, "remote", "set-url", "origin", "https://github.com/owner/repo.git")
        open_record(s, commit_record(folder, merge, "Merge feature b"))
        hosted = detail_of(s, merge)
        check("an https GitHub remote gives the GitHub link", hosted["github"], hosted)

        # A working-tree diff tab: its header line above the diff.
        text = "● Test Person <test@example.invalid> · abc1234 · 2h\nLast change\n" + git(folder, "show", "--format=", rework, "--", "lib/b.txt")
        open_record(s, {"title": "Δ b.txt", "path": "b.txt", "extension": "diff", "content": text})
        tab = s.poll("""const d = [...document.querySelectorAll('[data-testid=diff-view]')].find(e => e.offsetParent !== null);
                        return d && [d.querySelector('.git-diff-subject')?.textContent, d.querySelector('.git-diff-meta')?.textContent,
                                     [...d.querySelectorAll('.git-diff-word')].map(m => m.textContent)];""",
                     lambda v: bool(v) and v[0] is not None, 30)
        check("a diff tab shows its header and the marked words", tab == ["Last change", "Test Person · abc1234 · 2h", ["brown", "red"]], tab)

        open_record(s, {"title": "Git Graph", "path": "git-graph/broken", "extension": "git-graph", "content": "{"})
        broken = s.poll("return [...document.querySelectorAll('.git-view-note')].find(e => e.offsetParent !== null)?.textContent ?? null;",
                        lambda v: v == "Invalid Git Graph reference. Reopen it from Git.", 30)
        check("an invalid graph tab says so", broken == "Invalid Git Graph reference. Reopen it from Git.", broken)
    except Exception as error:  # a broken step fails the script with its reason
        check("the script ran to its end", False, repr(error))
    finally:
        s.close()
        wm.terminate()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
