#!/usr/bin/env python3
"""Processor use at rest: the program with its window focused and nothing happening but what the
page shows by itself (the active project's spinning emblem), with the sidebar on each edge in turn,
against the empty WebKitGTK window (build/qm-empty-window) measured in the same run. Figures are
percent of one core over all processes (program, web, network and any children), the target being
at most 5 % in every position; the load average is printed before and after.

A small window manager runs so the window is focused, as a user's would be; the page reports
whether it has the focus, since an unfocused page may rightly draw nothing.

Run: xvfb-run -a dbus-run-session -- python3 bench/idle_bench.py   (after scripts/build)
"""
import os
import subprocess
import time

from measure import Program, descendants, empty_window, load_average, sized

SIDES = ("left", "right", "top", "bottom")
SETTLE_S = sized(3.0, 0.5)  # after the page is ready and the splash has gone
WINDOW_S = sized(10.0, 1.0)  # processor time is summed over this long
TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """{pid: user + system ticks} of a process and every process below it."""
    ticks = {}
    for p in descendants(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[p] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks


def busy_percent(pid):
    """Percent of one core the tree under pid used over WINDOW_S (processes alive at both ends)."""
    before, started = cpu_ticks(pid), time.monotonic()
    time.sleep(WINDOW_S)
    after, elapsed = cpu_ticks(pid), time.monotonic() - started
    used = sum(after[p] - before[p] for p in after if p in before)
    return 100.0 * used / TICK / elapsed


def reference():
    with empty_window() as proc:
        time.sleep(SETTLE_S)
        return busy_percent(proc.pid)


def program(side):
    """(percent of one core at rest, whether the page had the focus) with the sidebar on `side`."""
    app = Program()
    try:
        app.wait_loaded(timeout=60)
        app.eval("localStorage.setItem('sidebar-side', %r); return true;" % side)
        since = time.monotonic()
        app.eval("setTimeout(() => location.reload(), 0); return true;")
        app.wait_loaded(timeout=60, since=since)
        app.poll("return !!document.querySelector('.frame') && !document.querySelector('.splash');", bool, 60)
        time.sleep(SETTLE_S)
        shown = app.eval("return document.querySelector('.frame').className;")
        assert side in shown, "the sidebar did not move to %s: %s" % (side, shown)
        busy = busy_percent(app.proc.pid)
        return busy, app.eval("return document.hasFocus();")
    finally:
        app.close()


def main():
    print("load average %.2f on %d processors" % (load_average(), os.cpu_count()))
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        worst = 0.0
        for side in SIDES:
            empty = reference()
            busy, focused = program(side)
            worst = max(worst, busy)
            print("sidebar %-6s idle %5.1f %% of a core (empty window %4.1f %%; %+.1f points; page %s)"
                  % (side, busy, empty, busy - empty, "focused" if focused else "NOT focused"))
        print("worst position: %.1f %% of a core (target at most 5 %%)" % worst)
    finally:
        wm.terminate()
        wm.wait()
    print("load average %.2f" % load_average())


if __name__ == "__main__":
    main()
