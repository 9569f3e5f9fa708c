#!/usr/bin/env python3
"""End-to-end checks of the program's end, in the real program under Xvfb: SIGTERM (what a logout
sends) saves text typed just before it and the terminals' output, and the program exits 0 within
seconds; the restored terminal's history survives a later kill -9; closing the main window while a
terminal is detached to its own window ends the program within seconds, and the next start shows the
main window with that terminal's tab and history. A 31 MiB file's unsaved edit (too large for the
stored workspace, so kept in a file of its own) comes back after SIGTERM, SIGHUP and kill -9; a word
typed at its top and kill -9 about 2 s later: the word is back, or the next start names the file (the
stored workspace knows which kept text it stands for), never neither, and a start that finds an older
kept text (staged: the program stopped as the workspace naming the newer one is stored) shows that text
and names the file; where it could not be kept (its folder blocked), the tab says so, closing asks, and
the next start names the file.
With three terminals, one running a foreground program that ignores HUP and TERM, one a `nohup sleep &`
job and one `exec nohup sleep`, neither SIGTERM nor SIGHUP leaves a process of them; the folders the
program keeps (the web view's among them) are private. A first session is private from its first file:
while it runs (a terminal and a workbook in its own window open) and after a kill -9, nothing below the
data, cache and config folders is open to others, and every process of the web engine, the document
window's web process and a storage process started again among them, runs under the private umask. A
terminal's history written while the database was locked moves from the web view's storage into the
database at the next normal start, and the terminal opened then comes back as a tab beside the stored
ones. Three terminals with histories, the program ended by SIGTERM 2–7 s after its window loaded, eight
times: every stored history still holds its text.
Screenshots: the workspace restored after SIGTERM, the large tab restored, the older kept text's
notice, the lost edit's notice, the terminal opened while the database was locked, back.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_session_end.py"""

import json
import os
import signal
import sqlite3
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import doc_fixtures as fx  # noqa: E402
from harness import Checks, Program, activate, artifact, forward, project_home, real_click, show_tab, started, wait_until, xdo  # noqa: E402
from page_document_windows import open_in_window  # noqa: E402
from page_documents import sheet_ready  # noqa: E402

TEXTS = "return Object.values(window.__quillmarkTerminalTexts ? window.__quillmarkTerminalTexts() : {}).join('\\n');"
TABS = """return [...document.querySelectorAll('[role=tab]')].map(t => ({id: t.dataset.tabId,
  title: t.querySelector('.tab-title').textContent, detached: !!t.querySelector('.tab-dot-detached')}));"""
EDITOR_TEXT = "return document.querySelector('.pane-shown .cm-content')?.textContent ?? null;"
# An end within the pages' bound (10 s) and the harness's slack on a busy machine.
END_WITHIN_S = 20
# Waits on the 31 MiB text: it loads many times slower when every core is busy; only a hang reaches this.
LARGE_WAIT_S = 300
STATUS = "return document.querySelector('.pane-shown .file-strip-status')?.textContent ?? null;"
ACTIVE_TAB = "return document.querySelector('[role=tab][aria-selected=true] .tab-title')?.textContent ?? null;"
UNKEPT = "return document.querySelector('.tab-unkept')?.title ?? null;"
CONFIRM = "return document.querySelector('[role=alertdialog]')?.innerText ?? null;"
LOST = "return document.querySelector('.lost-edits')?.innerText ?? null;"
APP_ID = "com.hollowbrook.app"
# When the quick ends come after the window loaded: spread over the seconds in which the terminals'
# panes attach and write their stored histories back.
QUICK_END_AFTER_S = [2.0, 2.7, 3.4, 4.1, 4.9, 5.6, 6.3, 7.0]
SAVED_KEY = "quillmark-terminal-workspace-v1"
USER_UMASK = os.umask(0o022)
os.umask(USER_UMASK)


def type_in_terminal(s, text):
    activate()
    s.poll("return !!document.querySelector('.pane-shown .xterm-helper-textarea');", bool, 60)
    s.eval("document.querySelector('.pane-shown .xterm-helper-textarea').focus(); return true;")
    xdo("type", "--delay", "20", text)
    xdo("key", "Return")


def ended_within(s, seconds):
    """Seconds until the program ended, or None when it still runs after `seconds`."""
    begin = time.monotonic()
    try:
        s.wait_exit(seconds)
    except subprocess.TimeoutExpired:
        return None
    return time.monotonic() - begin


def type_in_editor(s, text):
    activate()
    s.poll("return !!document.querySelector('.pane-shown .cm-content');", bool, 120)
    s.eval("document.querySelector('.pane-shown .cm-content').focus(); return true;")
    xdo("key", "--clearmodifiers", "ctrl+End")
    xdo("type", "--delay", "30", text)


def polled(s, script, accept, timeout):
    """The value `accept` takes, or the last one seen when none did in time."""
    try:
        return s.poll(script, accept, timeout)
    except TimeoutError:
        return s.eval(script)


def editor_end(s, word):
    """The text at the end of the editor's file once it shows `word`, as its real keys scroll there."""
    activate()
    s.poll("return !!document.querySelector('.pane-shown .cm-content');", bool, LARGE_WAIT_S)
    s.eval("document.querySelector('.pane-shown .cm-content').focus(); return true;")
    xdo("key", "--clearmodifiers", "ctrl+End")
    return polled(s, EDITOR_TEXT, lambda v: v and word in v, LARGE_WAIT_S) or ""


def kept_tails(kept):
    """The last bytes of each kept text in the data folder."""
    out = []
    for name in os.listdir(kept) if os.path.isdir(kept) else []:
        with open(os.path.join(kept, name), "rb") as f:
            f.seek(max(0, os.path.getsize(f.name) - 200))
            out.append(f.read().decode("utf-8", "replace"))
    return out


def kept_generation(path):
    """The generation a kept text's first line names (0 without one, None without the file)."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
    except FileNotFoundError:
        return None
    mark = b"quillmark-kept-text "
    end = head.find(b"\n")
    return int(head[len(mark):end]) if head.startswith(mark) and head[len(mark):end].isdigit() else 0


def stored_generation(db, title):
    """The generation of the kept text the stored workspace names for the tab `title` (None: none)."""
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10)
    try:
        row = con.execute("SELECT value FROM terminal_state WHERE key = ?", (SAVED_KEY,)).fetchone()
    except sqlite3.OperationalError:
        return None
    finally:
        con.close()
    tabs = json.loads(row[0])["state"]["tabs"] if row and row[0] else []
    return next((t.get("keptGeneration") for t in tabs if t["title"] == title), None)


def editor_top(s):
    """The text at the top of the editor's file, once its text shows."""
    activate()
    s.poll("return !!document.querySelector('.pane-shown .cm-content');", bool, LARGE_WAIT_S)
    s.eval("document.querySelector('.pane-shown .cm-content').focus(); return true;")
    xdo("key", "--clearmodifiers", "ctrl+Home")
    return polled(s, EDITOR_TEXT, lambda v: v and "quick brown fox" in v, LARGE_WAIT_S) or ""


def type_at_top(s, word):
    activate()
    s.eval("document.querySelector('.pane-shown .cm-content').focus(); return true;")
    xdo("key", "--clearmodifiers", "ctrl+Home")
    xdo("type", "--delay", "30", word)
    s.poll(EDITOR_TEXT, lambda v: v and word in v, LARGE_WAIT_S)


def killed(s):
    os.kill(s.proc.pid, signal.SIGKILL)
    s.wait_exit(30)
    s.close()


def restarted_on_big(home):
    s = started(home)
    show_tab(s, "big.txt")
    s.poll(ACTIVE_TAB, lambda v: v == "big.txt", LARGE_WAIT_S)
    return s


def top_edit_then_kill(check, s, home, db, kept_file):
    """A word at the top, kill -9 2 s later: the word is back, or the file is named (the stored
    workspace names a newer text from the first key on, before the editor hands its text over)."""
    word = "topword "
    type_at_top(s, word)
    time.sleep(2)  # pacing: the moment a user's crash comes, not a wait for anything
    killed(s)
    older = (kept_generation(kept_file) or 0) < (stored_generation(db, "big.txt") or 0)
    print(f"kill -9 2 s after a word at the top: the kept text {'had not' if older else 'had'} landed", flush=True)
    s = restarted_on_big(home)
    top = editor_top(s)
    back = top.startswith(word)
    notice = polled(s, LOST, lambda v: v, LARGE_WAIT_S) if older else s.eval(LOST)
    named = bool(notice) and big_named(notice)
    check("a word typed at the top 2 s before kill -9 is back, or the next start names the file",
          back != named and back != older and s.eval(STATUS) == "Unsaved changes", (older, back, notice, top[:80]))
    if named:
        s.eval("document.querySelector('.lost-edits button').click(); return true;")
    return s


def older_kept_text(check, s, home, db, kept_file):
    """Staged: the program stopped as soon as the workspace naming a newer text is stored, while the
    kept file still holds the older one; the next start shows the older text and names the file."""
    for attempt in range(5):
        before = stored_generation(db, "big.txt")
        word = f"staged{attempt}word "
        type_at_top(s, word)
        deadline = time.monotonic() + LARGE_WAIT_S
        while stored_generation(db, "big.txt") == before and time.monotonic() < deadline:
            time.sleep(0.02)
        os.kill(s.proc.pid, signal.SIGSTOP)
        if (kept_generation(kept_file) or 0) < (stored_generation(db, "big.txt") or 0):
            break
        os.kill(s.proc.pid, signal.SIGCONT)  # it landed first: again
    else:
        check("the kept text could be caught before it landed", False)
        return s
    killed(s)
    s = restarted_on_big(home)
    notice = polled(s, LOST, lambda v: v, LARGE_WAIT_S)
    check("a start that finds an older kept text names the file", notice and big_named(notice), notice)
    top = editor_top(s)
    check("…and shows the older text, unsaved", not top.startswith(word) and s.eval(STATUS) == "Unsaved changes", top[:80])
    shot = artifact("session-end-older-edit.png")
    s.screenshot(shot)
    print("screenshot:", shot, flush=True)
    s.eval("document.querySelector('.lost-edits button').click(); return true;")
    return s


def big_named(notice):
    return "The last unsaved changes to " in notice and "big.txt could not be kept" in notice


def large_edit(check):
    """A 31 MiB file's unsaved edit across SIGTERM, SIGHUP and kill -9, then a folder that cannot keep it."""
    line = "the quick brown fox jumps over the lazy dog 0123456789\n"
    home, work = project_home({"big.txt": line * (31 * 2**20 // len(line))})
    big = os.path.join(work, "big.txt")
    kept = os.path.join(home, ".local", "share", APP_ID, "unsaved-texts")
    db = os.path.join(home, ".config", APP_ID, "fernwick.db")
    s = started(home, [work])
    try:
        forward(home, big)
        s.poll(ACTIVE_TAB, lambda v: v == "big.txt", LARGE_WAIT_S)
        for n, (how, sig) in enumerate([("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP), ("kill -9", signal.SIGKILL)]):
            word = f" kept{n}word"
            type_in_editor(s, word)
            s.poll(EDITOR_TEXT, lambda v: v and word in v, LARGE_WAIT_S)
            if sig == signal.SIGKILL:
                # kill -9 saves nothing: the text reaches its file as any tab's edit reaches the database
                wait_until(lambda: kept_tails(kept), lambda v: any(word in t for t in v), LARGE_WAIT_S)
            else:
                check(f"the 31 MiB tab does not warn that its edit is not kept ({how})", s.eval(UNKEPT) is None)
            s.proc.send_signal(sig)
            took = ended_within(s, END_WITHIN_S)
            check(f"{how} ends the program within seconds", took is not None, (took, "".join(s.stderr[-10:])))
            s.close()
            s = started(home)
            show_tab(s, "big.txt")
            s.poll(ACTIVE_TAB, lambda v: v == "big.txt", LARGE_WAIT_S)
            end = editor_end(s, word)
            status = s.eval(STATUS)
            check(f"after {how} the 31 MiB file's edit is back, unsaved", word in end and status == "Unsaved changes",
                  (status, end[-200:]))
            if n == 0:
                shot = artifact("session-end-large-restored.png")
                s.screenshot(shot)
                print("screenshot:", shot, flush=True)

        kept_file = os.path.join(kept, next(iter(os.listdir(kept))))
        s = top_edit_then_kill(check, s, home, db, kept_file)
        s = older_kept_text(check, s, home, db, kept_file)

        # A folder that cannot hold the text (a file in its place, as a full disk refuses it):
        # the tab warns, closing asks, and after kill -9 the next start names the file.
        for name in os.listdir(kept):
            os.remove(os.path.join(kept, name))
        os.rmdir(kept)
        with open(kept, "w") as f:
            f.write("not a folder")
        type_in_editor(s, " lostword")
        unkept = polled(s, UNKEPT, lambda v: v, LARGE_WAIT_S)
        check("a text that cannot be kept makes its tab say so", unkept and "cannot be kept" in unkept, unkept)
        s.request({"emit": "window-close-requested", "payload": None})
        asked = polled(s, CONFIRM, lambda v: v, LARGE_WAIT_S)
        check("closing asks for the edit that cannot be kept", asked and "Unsaved changes to big.txt will be lost." in asked, asked)
        activate()
        xdo("key", "Escape")
        s.poll(CONFIRM, lambda v: v is None, LARGE_WAIT_S)
        os.kill(s.proc.pid, signal.SIGKILL)
        s.wait_exit(30)
        s.close()
        os.remove(kept)
        s = started(home)
        notice = polled(s, LOST, lambda v: v, LARGE_WAIT_S)
        check("the next start names the file whose edit was lost", notice and big in notice, notice)
        show_tab(s, "big.txt")
        status = polled(s, STATUS, lambda v: v == "Saved", LARGE_WAIT_S)
        check("…and shows the file from disk as saved", status == "Saved", status)
        shot = artifact("session-end-lost-edit.png")
        s.screenshot(shot)
        print("screenshot:", shot, flush=True)
    finally:
        if s and s.proc.poll() is None:
            s.close()


def stat_fields(pid):
    """The fields of a process's /proc stat after its name (the state first), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def group_of(pid):
    fields = stat_fields(pid)
    return None if not fields or fields[0] == "Z" else int(fields[2])


def processes_named(marker):
    """Live processes whose command line holds `marker`."""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker in f.read().replace(b"\0", b" ").decode("utf-8", "replace") and group_of(pid) is not None:
                    out.append(int(pid))
        except OSError:
            pass
    return out


def open_terminal(s, count):
    """One more terminal tab from "+" and its first shell; waits until `count` terminals show a prompt."""
    s.eval("document.querySelector('.tab-add').click(); return true;")
    s.poll("return !!document.querySelector('.menu button');", bool, 30)
    s.eval("document.querySelector('.menu button').click(); return true;")
    s.poll("return Object.values(window.__quillmarkTerminalTexts ? window.__quillmarkTerminalTexts() : {});",
           lambda v: v and len(v) == count and all(t.strip() for t in v), 60)


def type_in_tab(s, index, text):
    """Shows the `index`th tab, waits for its shell's prompt in its own pane and types `text` there."""
    s.eval("document.querySelectorAll('[role=tab]')[%d].click(); return true;" % index)
    pane = "document.querySelector('.pane-shown[data-pane-tab=\"' + document.querySelectorAll('[role=tab]')[%d].dataset.tabId + '\"]')" % index
    s.poll("const p = %s; return !!p && document.querySelectorAll('.pane-shown').length === 1 && "
           "!!p.querySelector('.xterm-rows')?.textContent.trim();" % pane, bool, 60)
    activate()
    s.eval("%s.querySelector('.xterm-helper-textarea').focus(); return true;" % pane)
    xdo("type", "--delay", "20", text)
    xdo("key", "Return")


def echo_in_tab(s, index, command, shows):
    """Types `command` in the `index`th tab until its terminal shows `shows`: a shell that is still
    starting may drop or split the first keys."""
    for _ in range(3):
        type_in_tab(s, index, command)
        try:
            return s.poll(TEXTS, lambda v: v and shows in v, 30)
        except TimeoutError:
            pass
    raise TimeoutError(f"the terminal never showed {shows}")


def umasks(pids):
    """The umask of each of `pids` that still runs."""
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                out += [line.split()[1] for line in f if line.startswith("Umask:")]
        except OSError:
            pass
    return out


def engine_processes(parent):
    """The web engine's processes started by `parent`."""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        fields = stat_fields(pid)
        if not fields or int(fields[1]) != parent:
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKit"):
                    out.append(int(pid))
        except OSError:
            pass
    return out


def open_to_others(*folders):
    """Folders and regular files under `folders` that group or others may use, with their modes."""
    out = []
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            for path in [root] + [os.path.join(root, name) for name in files]:
                try:
                    st = os.lstat(path)
                except FileNotFoundError:  # gone meanwhile (a temporary file of a running program)
                    continue
                if (stat.S_ISDIR(st.st_mode) or stat.S_ISREG(st.st_mode)) and st.st_mode & 0o077:
                    out.append((path, oct(st.st_mode & 0o777)))
    return out


def engine_named(pids, prefix):
    """Those of `pids` whose process name starts with `prefix`."""
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith(prefix):
                    out.append(pid)
        except OSError:
            pass
    return out


def running(pids):
    """Those of `pids` that still run (not ended, not waiting to be reaped)."""
    return [pid for pid in pids if (stat_fields(pid) or ["Z"])[0] != "Z"]


def first_session(check):
    """A first start, its first terminal and a workbook opened in a window of its own: while it
    runs, and after a kill -9 until any next start, nothing below the data, cache and config
    folders is open to group or others, and every process of the web engine runs under the
    private umask, a web process started for the document window and a storage process started again
    after the first one ended among them."""
    home, work = project_home({})
    book = "book.xlsx"
    with open(os.path.join(work, book), "wb") as f:
        f.write(fx.xlsx({"A1": "Item"}))
    kept = [os.path.join(home, where, APP_ID) for where in (".local/share", ".cache", ".config")]
    s = started(home, [work])
    engine = set()
    try:
        s.poll(TEXTS, lambda v: v and v.strip(), 60)
        fx.show_files(s, book)
        activate()
        real_click(s, fx.row(book))
        sheet_ready(s, book)
        engine.update(engine_processes(s.proc.pid))
        first = set(engine)
        open_in_window(s, book)
        later = wait_until(lambda: set(engine_processes(s.proc.pid)) - first, bool, 60)
        engine.update(later)
        masks = umasks(running(engine))
        check("a web process the engine starts for a document window, like every engine process, "
              "runs under the private umask", later and masks and set(masks) == {"0077"}, (sorted(later), masks))
        # The storage process ended: the engine starts another at the page's next use of storage.
        for pid in engine_named(engine, "WebKitNetwork"):
            os.kill(pid, signal.SIGKILL)
        again = wait_until(lambda: s.eval("localStorage.setItem('qm-probe', '1'); return true;") and
                           engine_named(set(engine_processes(s.proc.pid)) - engine, "WebKitNetwork"), bool, 60)
        engine.update(again)
        check("a storage process the engine starts again after the first one ended runs under the private umask",
              again and set(umasks(again)) == {"0077"}, (again, umasks(again)))
        check("while a first session runs nothing below the data, cache and config folders is open to others",
              not open_to_others(*kept), open_to_others(*kept)[:8])
        engine.update(engine_processes(s.proc.pid))
        os.kill(s.proc.pid, signal.SIGKILL)
        s.wait_exit(30)
        s.close()
        # The engine's processes end on their own once the program has gone, and may write on their way.
        left = wait_until(lambda: running(engine), lambda v: not v, 60)
        check("after a kill -9, before any next start, nothing there is open to others either",
              not left and not open_to_others(*kept), (left, open_to_others(*kept)[:8]))
    finally:
        if s and s.proc.poll() is None:
            s.close()


def terminals_end(check):
    """Three terminals: a foreground program that ignores HUP and TERM, a shell with a `nohup sleep &`
    job, and `exec nohup sleep`. Neither SIGTERM nor SIGHUP leaves a process of them behind, and the
    folders the program keeps are private, the web view's among them."""
    home, work = project_home({})
    base = 5000 + os.getpid() % 1000 * 3  # sleeps no other run names
    sleeps = [f"sleep {base + n}" for n in range(3)]
    commands = [f"sh -c 'trap \"\" HUP TERM; while :; do {sleeps[0]}; done'",
                f"nohup {sleeps[1]} >/dev/null 2>&1 &",
                f"exec nohup {sleeps[2]} >/dev/null 2>&1"]
    kept = [os.path.join(home, where, APP_ID) for where in (".local/share", ".cache", ".config")]
    s = started(home, [work])
    try:
        s.poll(TABS, lambda v: v and len(v) == 1, 60)
        open_terminal(s, 2)
        open_terminal(s, 3)
        for how, sig in [("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)]:
            running = []
            for index, command in enumerate(commands):
                type_in_tab(s, index, command)
                running.append(wait_until(lambda: processes_named(sleeps[index]), bool, 60))
            check(f"the three terminals run their programs before {how}", all(running), running)
            # What the engine writes after the program has gone is private too; nothing else is.
            engine = umasks(engine_processes(s.proc.pid))
            terminals = umasks(pid for pids in running for pid in pids)
            check(f"the web engine makes private files, the terminals' programs keep the user's umask ({how})",
                  engine and set(engine) == {"0077"} and terminals and set(terminals) == {"%04o" % USER_UMASK},
                  (engine, terminals))
            # Made private before the engine starts; what the engine makes inside follows at the end.
            webview = os.path.join(kept[0], "webview")
            modes = [oct(os.stat(path).st_mode & 0o777) for path in (kept[0], webview)]
            check(f"the data folder and the web view's folder are private while the program runs ({how})",
                  modes == ["0o700", "0o700"], modes)
            s.proc.send_signal(sig)
            took = ended_within(s, END_WITHIN_S)
            check(f"{how} ends the program within seconds beside them", took is not None and s.proc.returncode == 0,
                  (took, s.proc.returncode, "".join(s.stderr[-10:])))
            s.close()
            # The program's end waited for them: what is left now stays, adopted by pid 1.
            left = wait_until(lambda: [pid for name in sleeps for pid in processes_named(name)], lambda v: not v, 15)
            check(f"no process of the terminals is left after {how}", not left, left)
            for pid in left:
                os.kill(pid, signal.SIGKILL)
            check(f"after {how} no folder or file the program keeps is open to others",
                  not open_to_others(*kept), open_to_others(*kept)[:5])
            s = started(home)
            s.poll(TABS, lambda v: v and len(v) == 3, 60)
            s.poll("return Object.values(window.__quillmarkTerminalTexts ? window.__quillmarkTerminalTexts() : {});",
                   lambda v: v and len(v) == 3, 60)
    finally:
        if s and s.proc.poll() is None:
            s.close()
        for pid in [pid for name in sleeps for pid in processes_named(name)]:
            os.kill(pid, signal.SIGKILL)


def stored_histories(database):
    """The terminal histories the database holds."""
    con = sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=10)
    try:
        return [row[0] or "" for row in con.execute("SELECT value FROM terminal_state WHERE key LIKE 'fernwick-scrollback:%'")]
    finally:
        con.close()


def quick_ends(check):
    """Three terminals with histories; the program ended by SIGTERM 2–7 s after its window loaded,
    before or while the panes write the stored histories back: every stored history keeps its text."""
    home, work = project_home({})
    database = os.path.join(home, ".config", APP_ID, "fernwick.db")
    markers = [f"quick-{n}-42" for n in range(3)]
    kept = lambda: [m for m in markers if any(m in h for h in stored_histories(database))]
    s = started(home, [work])
    try:
        s.poll(TABS, lambda v: v and len(v) == 1, 60)
        open_terminal(s, 2)
        open_terminal(s, 3)
        for index, marker in enumerate(markers):
            echo_in_tab(s, index, f"echo quick-{index}-$((6*7))", marker)
        s.proc.send_signal(signal.SIGTERM)
        s.wait_exit(END_WITHIN_S)
        s.close()
        check("three terminals' histories are stored", kept() == markers, stored_histories(database))
        for n, after in enumerate(QUICK_END_AFTER_S):
            s = Program(home=home)
            s.wait_loaded(timeout=60)
            time.sleep(after)  # pacing: the moment of the end under test
            s.proc.send_signal(signal.SIGTERM)
            s.wait_exit(END_WITHIN_S)
            s.close()
            histories = stored_histories(database)
            check(f"SIGTERM {after:g} s after the window loaded leaves every stored history with its text (end {n + 1} of 8)",
                  kept() == markers and len(histories) == 3 and all(h.strip() for h in histories), [h[-80:] for h in histories])
        s = started(home)
        texts = s.poll(TEXTS, lambda v: v and all(m in v for m in markers), 60)
        check("after the quick ends the three terminals show their histories", all(m in texts for m in markers))
    finally:
        if s and s.proc.poll() is None:
            s.close()


def files_holding(text, *folders):
    """Files under `folders`, the database and its copies left out, whose bytes hold `text` (in
    UTF-8 or UTF-16)."""
    out = []
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                if name.startswith("fernwick.db") or not os.path.isfile(path) or os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                # The engine keeps browser storage as UTF-16.
                if text.encode() in data or text.encode("utf-16-le") in data:
                    out.append(path)
    return out


def locked_history(check):
    """A terminal's history written while the database was locked is in the web view's storage
    only until the next normal start, which moves it into the database."""
    home, work = project_home({})
    kept = [os.path.join(home, where, APP_ID) for where in (".local/share", ".cache", ".config")]
    database = os.path.join(kept[2], "fernwick.db")
    s = started(home, [work])
    try:
        s.poll(TABS, lambda v: v and len(v) == 1, 60)
        s.proc.send_signal(signal.SIGTERM)
        s.wait_exit(END_WITHIN_S)
        s.close()
        lock = sqlite3.connect(database, timeout=10, isolation_level=None)
        lock.execute("BEGIN EXCLUSIVE")
        try:
            s = started(home, [work])
            s.poll(TEXTS, lambda v: v and v.strip(), 60)
            type_in_terminal(s, "echo locked-$((6*7))-secret")
            s.poll(TEXTS, lambda v: v and "locked-42-secret" in v, 30)
            s.eval("window.dispatchEvent(new Event('terminal-save-scrollback')); return true;")
            s.poll("return Object.keys(localStorage).filter(k => localStorage.getItem(k).includes('locked-42-secret'));", bool, 30)
            s.proc.send_signal(signal.SIGTERM)
            s.wait_exit(END_WITHIN_S)
            s.close()
        finally:
            lock.execute("ROLLBACK")
            lock.close()
        # The engine's storage process writes it to its files on its own time, also after the program has gone.
        stored = wait_until(lambda: files_holding("locked-42-secret", kept[0]), bool, 60)
        check("while the database is locked the history is kept in the web view's storage",
              bool(stored), files_holding("locked-42-secret", *kept))

        s = started(home)
        in_database = wait_until(lambda: sqlite3.connect(database, timeout=10).execute(
            "SELECT count(*) FROM terminal_state WHERE key LIKE 'fernwick-scrollback:%' AND value LIKE '%locked-42-secret%'").fetchone()[0],
            bool, 60)
        check("the next normal start moves that history into the database", in_database == 1, in_database)
        left = s.eval("return Object.keys(localStorage).filter(k => localStorage.getItem(k).includes('locked-42-secret'));")
        check("…and removes it from the web view's storage", not left, left)
        # The tab opened while the database was locked joins the stored workspace, in the stored project
        # of its folder, with its history.
        tabs = polled(s, TABS, lambda v: v and len(v) == 2, 60) or []
        projects = sqlite3.connect(database, timeout=10).execute("SELECT name FROM projects ORDER BY name").fetchall()
        check("the terminal opened while the database was locked is back beside the stored one, in the one \"work\" project",
              len(tabs) == 2 and [name for (name,) in projects].count("work") == 1, (tabs, projects))
        texts = polled(s, TEXTS, lambda v: v and "locked-42-secret" in v, 60) or ""
        check("…showing its history", "locked-42-secret" in texts)
        shown = ""
        for index in range(len(tabs)):
            s.eval("document.querySelectorAll('[role=tab]')[%d].click(); return true;" % index)
            shown = polled(s, "const p = document.querySelector('.pane-shown[data-pane-tab=\"%s\"]');"
                           "return p?.querySelector('.xterm-rows')?.textContent.trim() || null;" % tabs[index]["id"], bool, 60) or ""
            if "locked-42-secret" in shown:
                break
        check("…in its own pane", "locked-42-secret" in shown, shown[-200:])
        shot = artifact("session-end-locked-tab.png")
        s.screenshot(shot)
        print("screenshot:", shot, flush=True)
        s.proc.send_signal(signal.SIGTERM)
        s.wait_exit(END_WITHIN_S)
        s.close()
        # The engine's own storage files may still hold the deleted rows until its next start.
        s = started(home)
        s.poll("return !!document.querySelector('.title-bar');", bool, 60)
        s.proc.send_signal(signal.SIGTERM)
        s.wait_exit(END_WITHIN_S)
        s.close()
        outside = files_holding("locked-42-secret", *kept)
        check("after a later normal start no file outside the database holds that history", not outside, outside)
    finally:
        if s and s.proc.poll() is None:
            s.close()


def main():
    home, work = project_home({"notes.txt": "first line\n"})
    notes = os.path.join(work, "notes.txt")
    shot = artifact("session-end-restored.png")
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = None
    try:
        s = started(home, [work])
        s.poll(TABS, lambda v: v and len(v) == 1, 60)
        s.poll(TEXTS, lambda v: v and v.strip(), 60)
        type_in_terminal(s, "echo marker-$((6*7))-before-sigterm")
        s.poll(TEXTS, lambda v: v and "marker-42-before-sigterm" in v, 30)
        forward(home, notes)
        s.poll(EDITOR_TEXT, lambda v: v and "first line" in v, 60)
        activate()
        s.eval("document.querySelector('.pane-shown .cm-content').focus(); return true;")
        xdo("key", "--clearmodifiers", "ctrl+End")
        xdo("type", "--delay", "20", " typed just before")
        s.poll(EDITOR_TEXT, lambda v: v and "typed just before" in v, 10)
        s.proc.send_signal(signal.SIGTERM)  # at once: the store would write it 400 ms later
        took = ended_within(s, END_WITHIN_S)
        check("SIGTERM ends the program with status 0 within seconds", took is not None and s.proc.returncode == 0,
              (took, s.proc.returncode, "".join(s.stderr[-10:])))
        s.close()

        s = started(home)
        show_tab(s, "notes.txt")
        text = s.poll(EDITOR_TEXT, lambda v: v and "first line" in v, 60)
        check("text typed just before SIGTERM is back after a restart", "typed just before" in text, text)
        show_tab(s, "work")
        history = s.poll(TEXTS, lambda v: v and "marker-42-before-sigterm" in v, 60)
        check("the terminal's output before SIGTERM is back after a restart", "marker-42-before-sigterm" in history)
        s.screenshot(shot)
        print("screenshot:", shot, flush=True)
        os.kill(s.proc.pid, signal.SIGKILL)
        s.wait_exit(30)
        s.close()

        s = started(home)
        show_tab(s, "work")
        history = s.poll(TEXTS, lambda v: v and "marker-42" in v, 60)
        check("a restored terminal's history survives a later kill -9", "marker-42-before-sigterm" in history, history[-300:])

        # A terminal detached into its own window, then the main window closed.
        tab = s.poll(TABS, lambda v: v and any(t["title"] == "work" for t in v), 30)
        tab_id = next(t["id"] for t in tab if t["title"] == "work")
        s.eval("""const el = document.querySelector('[role=tab][data-tab-id="%s"]'); const r = el.getBoundingClientRect();
            const at = (type, x, y, target) => target.dispatchEvent(new PointerEvent(type, {bubbles: true, cancelable: true,
              clientX: x, clientY: y, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, isPrimary: true}));
            at('pointerdown', r.left + r.width / 2, r.top + r.height / 2, el);
            at('pointermove', 300, 120, document); at('pointermove', -40, 200, document); at('pointerup', -40, 200, document);
            return true;""" % tab_id)
        label = "detached-" + tab_id
        s.wait_loaded(window=label, timeout=60)
        s.poll(TABS, lambda v: v and any(t["detached"] for t in v), 45)
        for _ in range(180):
            try:
                if s.eval("return !!document.querySelector('.pane-shown .xterm-helper-textarea');", window=label):
                    break
            except RuntimeError:
                pass
            time.sleep(0.25)
        s.eval("document.querySelector('.pane-shown .xterm-helper-textarea').focus(); return true;", window=label)
        activate("^Terminal — ")
        xdo("type", "--delay", "20", "echo detached-$((6*7))-marker")
        xdo("key", "Return")
        for _ in range(120):
            if "detached-42-marker" in s.eval(TEXTS, window=label):
                break
            time.sleep(0.25)
        activate()
        xdo("key", "--clearmodifiers", "alt+F4")
        took = ended_within(s, END_WITHIN_S)
        check("closing the main window with a detached terminal ends the program within seconds, status 0",
              took is not None and s.proc.returncode == 0, (took, s.proc.returncode, "".join(s.stderr[-10:])))
        s.close()

        s = started(home)
        tabs = s.poll(TABS, lambda v: v and any(t["title"] == "work" for t in v), 60)
        check("the next start shows the main window with the detached terminal's tab inline",
              any(t["title"] == "work" and not t["detached"] for t in tabs), tabs)
        show_tab(s, "work")
        history = s.poll(TEXTS, lambda v: v and "detached-42-marker" in v, 60)
        check("…with the output it showed in its own window", "detached-42-marker" in history, history[-300:])
        s.proc.send_signal(signal.SIGTERM)
        s.wait_exit(30)
        s.close()

        first_session(check)
        quick_ends(check)
        terminals_end(check)
        locked_history(check)
        large_edit(check)
    finally:
        if s and s.proc.poll() is None:
            s.close()
        wm.terminate()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
