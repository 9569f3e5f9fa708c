#!/usr/bin/env python3
"""End-to-end checks of terminal output under load and of history through a crash, in the real
program under Xvfb: `yes | head -c 200M` in a shown terminal ends with its last line on screen,
no crash screen, the web process below a stated bound; the idle web process stays quiet after a
burst; killed with SIGKILL 40 s after output, the program shows that output again in the restored
tab. Prints the flood's rate and the web process's peak.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_flood.py [--megabytes N] [--screenshot PATH]"""

import argparse
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact  # noqa: E402
from page_terminal import TEXTS, active_text, type_line  # noqa: E402

# The web process holds the page, xterm.js with its scrollback and at most the flow-control window
# of unparsed output; a flood must not make it grow past this (it starts near 350 MB under Xvfb with
# software rendering, and settles below 650 MB however long the flood runs).
WEB_RSS_BOUND_MB = 700
# After a burst the idle web process goes back to its idle level before the burst (the absolute
# level depends on the renderer: software GL under Xvfb costs far more than a desktop's GPU).
IDLE_SECONDS = 10
IDLE_MARGIN = 1.5
IDLE_TRIES = 3
CLK_TCK = os.sysconf("SC_CLK_TCK")


def web_process(program_pid):
    """The web content process the program started (a child of the program)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == program_pid and name.startswith("WebKitWebProces"):
            return int(pid)
    return None


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def idle_cpu(pid):
    before = cpu_ticks(pid)
    time.sleep(IDLE_SECONDS)
    return (cpu_ticks(pid) - before) / CLK_TCK / IDLE_SECONDS * 100


def open_shell(s):
    s.poll("return !!document.querySelector('.tab-add');", bool, 30)
    s.eval("document.querySelector('.tab-add').click(); return true;")
    s.poll("return !!document.querySelector('.menu button');", bool)
    s.eval("document.querySelector('.menu button').click(); return true;")
    s.poll(TEXTS, lambda v: v and any(t.strip() for t in v.values()), 30)
    time.sleep(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--megabytes", type=int, default=200)
    ap.add_argument("--screenshot", default=artifact("terminal-flood.png"))
    args = ap.parse_args()
    os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    check = Checks()

    s = Program(home=home)
    try:
        s.wait_loaded(timeout=60)
        open_shell(s)
        web = web_process(s.proc.pid)
        check("the web process is found", web is not None)
        start_rss = rss_mb(web)
        idle_before = idle_cpu(web)

        type_line(s, f"yes | head -c {args.megabytes}M; echo flood-done")
        started = time.monotonic()
        peak = start_rss
        done = False
        while time.monotonic() - started < 600:
            peak = max(peak, rss_mb(web))
            text = active_text(s)
            if text and "\nflood-done" in "\n" + text:
                done = True
                break
            time.sleep(0.5)
        seconds = time.monotonic() - started
        rate = args.megabytes / seconds
        print(f"flood: {args.megabytes} MB in {seconds:.1f} s ({rate:.1f} MB/s); web process RSS "
              f"{start_rss:.0f} MB before, peak {peak:.0f} MB (bound {WEB_RSS_BOUND_MB} MB)", flush=True)
        check(f"yes | head -c {args.megabytes}M ends with its last line on screen", done)
        crash = s.eval("return !!document.querySelector('.crash-screen');")
        check("no crash screen after the flood", not crash)
        check(f"the web process stays below {WEB_RSS_BOUND_MB} MB", peak < WEB_RSS_BOUND_MB, f"{peak:.0f} MB")
        time.sleep(0.5)
        s.screenshot(args.screenshot)
        print("screenshot:", args.screenshot, flush=True)

        # Idle after the burst: the web process must not keep working. The lowest of a few windows
        # counts, since other jobs on a loaded machine can lengthen any one window's work.
        time.sleep(3)
        idle_bound = idle_before * IDLE_MARGIN + 2
        idle = idle_cpu(web)
        for _ in range(IDLE_TRIES - 1):
            if idle <= idle_bound:
                break
            idle = min(idle, idle_cpu(web))
        print(f"idle web process: {idle_before:.1f}% CPU before the flood, {idle:.1f}% after", flush=True)
        check("the idle web process goes back to its idle level after a burst",
              idle <= idle_bound, f"{idle_before:.1f}% -> {idle:.1f}%")

        # The cost of one history save of a terminal with a full scrollback (paid at most once per
        # background interval, and only when its output changed).
        cost = s.eval("""const t0 = performance.now();
            window.dispatchEvent(new CustomEvent('terminal-save-scrollback'));
            return performance.now() - t0;""")
        print(f"one history save of a full terminal: {cost:.1f} ms", flush=True)

        # History through a crash: output, 40 s, SIGKILL.
        type_line(s, "echo before-the-crash")
        s.poll("return Object.values(window.__quillmarkTerminalTexts()).join('\\n').includes('\\nbefore-the-crash');",
               bool, 15)
        time.sleep(40)
        os.kill(s.proc.pid, signal.SIGKILL)
        s.proc.wait(10)
    finally:
        s.stop()

    s = Program(home=home)
    try:
        s.wait_loaded(timeout=60)
        restored = s.poll("const t = window.__quillmarkTerminalTexts && window.__quillmarkTerminalTexts();"
                          "return t ? Object.values(t).join('\\n').includes('\\nbefore-the-crash') : false;", bool, 30)
        check("output from 40 s before a SIGKILL is back in the restored tab", restored)
    except TimeoutError:
        check("output from 40 s before a SIGKILL is back in the restored tab", False)
    finally:
        s.stop()
        s.close()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
