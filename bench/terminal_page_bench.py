#!/usr/bin/env python3
"""Terminal output end to end into the page: a child writes 200 MB into a shown terminal (the
program's pseudo-terminal, reader, events and the page's emulator), against the raw
pseudo-terminal rate of the same child read by a bare loop in the same run. Reports MB/s of both,
their ratio, the page process's peak memory, and whether the pane shows the last line.

Run: xvfb-run -a dbus-run-session -- python3 bench/terminal_page_bench.py   (after scripts/build)
"""
import os
import pty
import random
import subprocess
import tempfile
import time

from measure import Program, open_shell, peak_rss_mib, process_named, sized, type_line

SIZE = sized(200_000_000, 1_000_000)
LAST_LINE = "qm-flood-last-line"
DONE = "qm-flood-done"
# Only the visible rows: reading the whole history at every poll would slow the page it measures.
SCREENS = "const t = window.__quillmarkTerminalTexts && window.__quillmarkTerminalTexts(true); return t ? Object.values(t).join('\\n') : '';"


def write_flood(path):
    """SIZE bytes of printable lines, the last one LAST_LINE."""
    rng = random.Random(42)
    line = bytes(rng.randrange(32, 127) for _ in range(4096))
    with open(path, "wb") as f:
        left = SIZE - len(LAST_LINE) - 1
        while left > 0:
            chunk = bytearray(line[: min(len(line), left)])
            for i in range(0, len(chunk), 80):
                chunk[i] = 10
            f.write(chunk)
            left -= len(chunk)
        f.write(b"\n" + LAST_LINE.encode())


def raw_pty_rate(path):
    """MB/s of `cat path` into a pseudo-terminal drained by a bare read loop."""
    master, slave = pty.openpty()
    start = time.monotonic()
    child = subprocess.Popen(["cat", path], stdout=slave, stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    total = 0
    while True:
        try:
            chunk = os.read(master, 1 << 16)
        except OSError:  # EIO: the child closed its side
            break
        if not chunk:
            break
        total += len(chunk)
    child.wait()
    os.close(master)
    return total / (time.monotonic() - start) / 1e6


def page_rate(path):
    """(MB/s into the shown terminal, the page process's peak MiB, whether the last line shows)."""
    app = Program()
    try:
        app.wait_loaded(timeout=60)
        open_shell(app)
        web = process_named(app.proc.pid, "WebKitWebProcess")
        # The shell echoes the command line: the markers count only at the start of a line.
        start = time.monotonic()
        type_line(app, "cat '%s'; echo; echo %s" % (path, DONE))
        text = app.poll(SCREENS, lambda v: v and ("\n" + DONE) in v, timeout=sized(900, 60), every=0.2)
        took = time.monotonic() - start
        shown = ("\n" + LAST_LINE) in text
        return SIZE / took / 1e6, peak_rss_mib(web) if web else float("nan"), shown
    finally:
        app.close()


def main():
    with tempfile.NamedTemporaryFile(prefix="qm-flood-", delete=True) as f:
        write_flood(f.name)
        raw = raw_pty_rate(f.name)
        rate, peak, shown = page_rate(f.name)
    print("%d MB into a shown terminal: %7.1f MB/s; raw pseudo-terminal %7.1f MB/s; ratio %.3fx"
          % (SIZE // 1_000_000, rate, raw, rate / raw))
    print("page process peak memory:     %7.1f MiB; the pane shows the last line: %s" % (peak, "yes" if shown else "NO"))
    if not shown:
        raise SystemExit("the pane does not show the flood's last line")


if __name__ == "__main__":
    main()
