#!/usr/bin/env python3
"""Key to echo in a shown terminal: an XTest key press to the character drawn on the screen
(build/qm-key-probe), in the test build's 1280x800 window, beside a plain xterm on the same display
in the same run. Reports the median and 95th percentile of both and their ratio, and the web view's
own floor: an empty WebKitGTK window whose page echoes each key itself (build/qm-echo-window), which
no terminal in a web view can beat.

Run: xvfb-run -a dbus-run-session -- python3 bench/key_echo_bench.py   (after scripts/build)
"""
import os
import shutil
import subprocess
import tempfile

from measure import Program, build_path, isolated_env, load_average, median_p95, open_shell, sized

KEYS = sized(60, 3)
XTERM_TITLE = "qm-bench-xterm"
ECHO_TITLE = "qm-bench-echo"


def probe(title):
    out = subprocess.run([build_path("qm-key-probe"), title, str(KEYS)], capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        raise SystemExit("qm-key-probe: " + out.stderr.strip())
    return [float(line) for line in out.stdout.split()]


def xterm():
    home = tempfile.mkdtemp(prefix="qm-bench-")
    env = isolated_env(home)
    env["PS1"] = "$ "
    proc = subprocess.Popen(["xterm", "-T", XTERM_TITLE, "-geometry", "160x50+0+0", "-e", "bash", "--norc", "--noprofile"],
                            env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return probe(XTERM_TITLE)
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def echo_window():
    home = tempfile.mkdtemp(prefix="qm-bench-")
    proc = subprocess.Popen([build_path("qm-echo-window"), ECHO_TITLE], env=isolated_env(home), cwd=home,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return probe(ECHO_TITLE)  # the window takes its title once its page is in
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def program():
    app = Program()
    try:
        app.wait_loaded(timeout=60)
        open_shell(app)
        # The start-up splash covers the window for seconds and then fades out over all of it: keys
        # typed meanwhile would time the fade, not the echo.
        app.poll("return !document.querySelector('.splash');", bool, 30)
        return probe("Quillmark")
    finally:
        app.close()


def main():
    # Every figure here waits on the scheduler (the shell's wake-up, the web process's drawing): on a
    # loaded machine the tails of all three grow together.
    print("load average %.2f on %d processors" % (load_average(), os.cpu_count()))
    ours, reference, floor = median_p95(program()), median_p95(xterm()), median_p95(echo_window())
    print("xterm key to echo:      median %6.2f ms, p95 %6.2f ms (%d keys)" % (*reference, KEYS))
    print("web view's own echo:    median %6.2f ms, p95 %6.2f ms" % floor)
    print("Quillmark key to echo:  median %6.2f ms, p95 %6.2f ms; ratio %.1fx (median), %.1fx (p95)"
          % (*ours, ours[0] / reference[0], ours[1] / reference[1]))
    print("Quillmark above the web view's own echo: median %+.2f ms, p95 %+.2f ms" % (ours[0] - floor[0], ours[1] - floor[1]))
    print("load average %.2f" % load_average())


if __name__ == "__main__":
    main()
