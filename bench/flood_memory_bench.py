#!/usr/bin/env python3
"""Native memory after terminal floods: the program's own process (not the web process, not the
shell) before `yes | head -c 50M` and `seq 1 3000000` in a shown terminal, and 10 s after each of
two such floods end. Reports the memory only that process holds (USS, in MiB) at each point and the
growth over the level before; what a flood allocates should be given back, so the growth stays
small and a second flood adds nothing.

Run: xvfb-run -a dbus-run-session -- python3 bench/flood_memory_bench.py   (after scripts/build)
"""
import time

from measure import Program, open_shell, own_uss_mib, sized, type_line

YES_BYTES = sized("50M", "1M")
SEQ_LINES = sized(3_000_000, 30_000)
SETTLE_SECONDS = sized(10, 1)
DONE = "qm-flood-done"
# Only the visible rows: reading the whole history at every poll would slow the page it measures.
SCREENS = "const t = window.__quillmarkTerminalTexts && window.__quillmarkTerminalTexts(true); return t ? Object.values(t).join('\\n') : '';"


def flood(app, round_number):
    """Runs both floods in the shown terminal and waits until the marker after them shows."""
    marker = "%s-%d" % (DONE, round_number)
    type_line(app, "yes | head -c %s; seq 1 %d; echo %s" % (YES_BYTES, SEQ_LINES, marker))
    # The shell echoes the command line: the marker counts only at the start of a line.
    app.poll(SCREENS, lambda v: v and ("\n" + marker) in v, timeout=sized(900, 60), every=0.2)


def main():
    app = Program()
    try:
        app.wait_loaded(timeout=60)
        open_shell(app)
        native = app.proc.pid
        time.sleep(SETTLE_SECONDS)
        before = own_uss_mib(native)
        after = []
        for round_number in (1, 2):
            flood(app, round_number)
            time.sleep(SETTLE_SECONDS)
            after.append(own_uss_mib(native))
    finally:
        app.close()
    print("native process memory (USS) before the floods: %7.1f MiB" % before)
    for i, level in enumerate(after, 1):
        print("%d s after flood %d (yes | head -c %s; seq 1 %d): %7.1f MiB (%+.1f MiB)"
              % (SETTLE_SECONDS, i, YES_BYTES, SEQ_LINES, level, level - before))


if __name__ == "__main__":
    main()
