"""What the benchmarks under a display share: the smoke switch, process trees and their memory,
order statistics, and the page's terminal as a user opens and types into it.

QM_BENCH_SMOKE=1 makes every benchmark a quick run (tiny inputs, one iteration, nothing asserted
about the figures): the test command runs them so a benchmark that no longer works fails there.
"""
import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Program, isolated_env  # noqa: E402,F401
from page_terminal import type_line  # noqa: E402,F401

SMOKE = os.environ.get("QM_BENCH_SMOKE") == "1"


def sized(normal, tiny):
    return tiny if SMOKE else normal


def build_path(name):
    return os.path.join(ROOT, "build", name)


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


@contextlib.contextmanager
def empty_window():
    """The reference program (build/qm-empty-window) in a fresh home, yielded once its page has loaded."""
    home = tempfile.mkdtemp(prefix="qm-bench-")
    proc = subprocess.Popen([build_path("qm-empty-window")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=isolated_env(home), cwd=home, text=True)
    try:
        if proc.stdout.readline().strip() != "loaded":
            raise RuntimeError("the empty window ended before its page loaded")
        yield proc
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def _field(path, name):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_mib(pid):
    """Proportional set size of a process and all its descendants, in MiB."""
    return sum(_field("/proc/%d/smaps_rollup" % p, "Pss") for p in descendants(pid)) / 1024.0


def uss_mib(pid):
    """Memory only a process and its descendants hold (each page mapped once in the whole system), in
    MiB: unlike PSS it does not move with what other programs on a shared machine map."""
    rollups = ["/proc/%d/smaps_rollup" % p for p in descendants(pid)]
    return sum(_field(r, "Private_Clean") + _field(r, "Private_Dirty") for r in rollups) / 1024.0


def own_uss_mib(pid):
    """Memory only this one process holds (its descendants left out), in MiB."""
    rollup = "/proc/%d/smaps_rollup" % pid
    return (_field(rollup, "Private_Clean") + _field(rollup, "Private_Dirty")) / 1024.0


def process_named(pid, prefix):
    """The first process below pid whose name starts with prefix (names are cut to 15 bytes)."""
    for p in descendants(pid):
        try:
            with open("/proc/%d/comm" % p) as f:
                if f.read().strip().startswith(prefix[:15]):
                    return p
        except OSError:
            pass
    return None


def peak_rss_mib(pid):
    return _field("/proc/%d/status" % pid, "VmHWM") / 1024.0


def median_p95(samples):
    ordered = sorted(samples)
    return statistics.median(ordered), ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))]


TEXTS = "const t = window.__quillmarkTerminalTexts && window.__quillmarkTerminalTexts(); return t ? Object.values(t).join('\\n') : '';"


def open_shell(app):
    """Opens a terminal with the default shell, as "+" does, and waits for its prompt."""
    app.poll("return !!document.querySelector('.tab-add');", bool, 60)
    app.eval("document.querySelector('.tab-add').click(); return true;")
    app.poll("return !!document.querySelector('.menu button');", bool)
    app.eval("document.querySelector('.menu button').click(); return true;")
    app.poll(TEXTS, lambda v: v and v.strip(), 30)
    time.sleep(1.0)  # the renderer loads half a second after the first output
