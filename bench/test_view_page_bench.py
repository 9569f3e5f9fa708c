#!/usr/bin/env python3
"""The test view under a flood of results: a terminal prints a TAP stream of 10,000 test results at
terminal speed while the test view is open on Results, against the same output with
"tests-auto-open" off (the stores fed, no view) in the same run. Reports the 95th-percentile frame
interval and the longest main-thread stall (the longest gap between animation frames) of both, each
the median of three alternating rounds, and their ratios (targets: at most 1.5 and 3), and checks that the view ends on "10000 / 10000 tests"
with the last 500 results.

Run: xvfb-run -a dbus-run-session -- python3 bench/test_view_page_bench.py   (after scripts/build)
"""
import statistics
import tempfile

from measure import Program, load_average, median_p95, open_shell, sized, type_line

COUNT = sized(10_000, 300)
ROUNDS = sized(3, 1)
DONE = "qm-tap-done"
PANE = "document.querySelector('.pane-shown [data-testid=test-pane]')"

# Animation-frame gaps, recorded in the page until asked for.
RECORD = """window.__gaps = []; let last = performance.now(); window.__recording = true;
const step = (t) => { window.__gaps.push(t - last); last = t; if (window.__recording) requestAnimationFrame(step); };
requestAnimationFrame(step); return true;"""
STOP = "window.__recording = false; return window.__gaps;"
SCREENS = "const t = window.__quillmarkTerminalTexts && window.__quillmarkTerminalTexts(true); return t ? Object.values(t).join('\\n') : '';"


def write_tap(path):
    with open(path, "w") as f:
        f.write("TAP version 13\n")
        for i in range(1, COUNT + 1):
            f.write("ok %d - test number %d\n" % (i, i))
        f.write("1..%d\n# tests %d\n# pass %d\n# fail 0\n# duration_ms 12.5\n" % (COUNT, COUNT, COUNT))


def measure(path, view):
    """(95th-percentile frame interval ms, longest gap ms, the pane's text or None)."""
    app = Program()
    try:
        app.wait_loaded(timeout=60)
        app.eval("localStorage.setItem('tests-auto-open', %s); return true;" % ("'true'" if view else "'false'"))
        open_shell(app)
        app.eval(RECORD)
        type_line(app, "cat '%s'; echo %s" % (path, DONE))
        app.poll(SCREENS, lambda v: v and ("\n" + DONE) in v, timeout=sized(600, 60), every=0.2)
        text = None
        if view:
            want = "%d / %d tests" % (COUNT, COUNT)
            text = app.poll("const p = %s; return p ? p.innerText : '';" % PANE, lambda v: v and want in v, timeout=60)
            # the rows of a long list are built over a few frames
            count = "return %s.querySelectorAll('.test-result').length;" % PANE
            try:
                shown = app.poll(count, lambda v: v == min(COUNT, 500), timeout=10)
            except TimeoutError:
                shown = app.eval(count)
            text = (text, shown)
        gaps = app.eval(STOP)[1:]
        _, p95 = median_p95(gaps)
        return p95, max(gaps), text
    finally:
        app.close()


def main():
    # The flood lasts about a second, a handful of frames: one pair of programs gives a p95 that is
    # the single worst frame of each. Pairs alternate, so a change of the machine's load falls on both.
    base, view = [], []
    with tempfile.NamedTemporaryFile(prefix="qm-tap-", suffix=".tap", delete=True) as f:
        write_tap(f.name)
        for i in range(ROUNDS):
            base.append(measure(f.name, False))
            view.append(measure(f.name, True))
            print("round %d (load %.2f): frame interval p95 view %.1f ms, no view %.1f ms; longest stall view %.1f ms, no view %.1f ms"
                  % (i + 1, load_average(), view[-1][0], base[-1][0], view[-1][1], base[-1][1]), flush=True)
    p95, base_p95 = statistics.median(v[0] for v in view), statistics.median(b[0] for b in base)
    stall, base_stall = statistics.median(v[1] for v in view), statistics.median(b[1] for b in base)
    print("load average: %s" % (load_average(),))
    print("%d TAP results, median of %d rounds; frame interval p95: view %.1f ms, no view %.1f ms, ratio %.2fx (target <= 1.5)"
          % (COUNT, ROUNDS, p95, base_p95, p95 / max(base_p95, 1e-6)))
    print("longest stall: view %.1f ms, no view %.1f ms, ratio %.2fx (target <= 3)" % (stall, base_stall, stall / max(base_stall, 1e-6)))
    want = "%d / %d tests" % (COUNT, COUNT)
    for _, _, (text, shown) in view:
        if want not in text or shown != min(COUNT, 500):
            raise SystemExit("the view does not end on %r with the last 500 results (%d shown)" % (want, shown))


if __name__ == "__main__":
    main()
