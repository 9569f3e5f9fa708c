#!/usr/bin/env python3
"""What users feel of the shell, against an empty WebKitGTK window (build/qm-empty-window) measured
in alternating runs of the same benchmark:
- start to the page's first command, and to the page's start-up (its `detect_shells`), against the
  empty window's start to load-finished;
- idle PSS of all processes 8 s after the start, against the empty window's;
- a command's round trip from the page against a shell plugin command, and native events per
  second into the page (1 KiB against 16 B events).
Figures are medians of several runs, each with its ratio to the reference.

Run: xvfb-run -a dbus-run-session -- python3 bench/startup_bench.py   (after scripts/build)
"""
import json
import shutil
import statistics
import subprocess
import tempfile
import time

from measure import Program, build_path, isolated_env, pss_mib, sized

RUNS = sized(5, 1)
SETTLE_S = sized(8.0, 1.0)  # memory is weighed this long after the start
EVENTS = sized(20000, 200)
TRIPS = sized(500, 20)
PAGE_STARTUP_COMMAND = "detect_shells"

ROUND_TRIPS = """
const call = async (cmd) => { const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd),
  {method: 'POST', body: '{}'}); await r.text(); };
const time = async (cmd, n) => { for (let i = 0; i < 20; i++) await call(cmd);
  const t0 = performance.now(); for (let i = 0; i < n; i++) await call(cmd); return (performance.now() - t0) / n; };
return {pong: await time('pong', %d), version: await time('plugin:app|version', %d)};
"""

RECEIVE = """
window.__bench = {n: 0, first: 0, last: 0};
const deliver = window.__QM_EVENTS__;
window.__QM_EVENTS__ = (batch) => { const b = window.__bench; for (const [name] of batch) if (name === %s) {
  if (b.n++ === 0) b.first = performance.now(); b.last = performance.now(); } deliver(batch); };
const r = await fetch('ipc://localhost/' + encodeURIComponent('plugin:event|listen'),
  {method: 'POST', body: JSON.stringify({event: %s})});
return r.status;
"""


def settle(started):
    time.sleep(max(0.0, started + SETTLE_S - time.monotonic()))


def empty_window():
    """(start to load-finished in ms, idle PSS in MiB) of the reference."""
    home = tempfile.mkdtemp(prefix="qm-bench-")
    started = time.monotonic()
    proc = subprocess.Popen([build_path("qm-empty-window")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=isolated_env(home), cwd=home, text=True)
    try:
        if proc.stdout.readline().strip() != "loaded":
            raise RuntimeError("the empty window ended before its page loaded")
        loaded = (time.monotonic() - started) * 1000
        settle(started)
        return loaded, pss_mib(proc.pid)
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def program():
    """(start to the first command, start to the page's start-up, in ms; idle PSS in MiB)."""
    app = Program()
    try:
        first = app.wait_for(lambda l: "ipc" in l, 60)
        startup = app.wait_for(lambda l: l.get("ipc") == PAGE_STARTUP_COMMAND, 60)
        settle(app.started)
        return (first["_at"] - app.started) * 1000, (startup["_at"] - app.started) * 1000, pss_mib(app.proc.pid)
    finally:
        app.close()


def events_per_second(app, name, count, size):
    assert app.eval(RECEIVE % (json.dumps(name), json.dumps(name))) == 200
    app.eval("window.__bench.start = performance.now(); return null")
    app.request({"burst": name, "count": count, "bytes": size})
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        b = app.eval("return window.__bench")
        if b["n"] >= count:
            return count / max((b["last"] - b["start"]) / 1000, 1e-6)
        time.sleep(0.05)
    raise TimeoutError("events did not arrive")


def main():
    reference, ours = [], []
    for _ in range(RUNS):  # alternating, so both see the same machine
        reference.append(empty_window())
        ours.append(program())
    loaded = statistics.median(r[0] for r in reference)
    empty_pss = statistics.median(r[1] for r in reference)
    first = statistics.median(o[0] for o in ours)
    startup = statistics.median(o[1] for o in ours)
    pss = statistics.median(o[2] for o in ours)
    print("empty window: start -> loaded %7.1f ms, idle PSS %6.1f MiB (medians of %d)" % (loaded, empty_pss, RUNS))
    print("start -> page's first command: %7.1f ms; ratio %.2fx" % (first, first / loaded))
    print("start -> page start-up (%s): %7.1f ms; ratio %.2fx" % (PAGE_STARTUP_COMMAND, startup, startup / loaded))
    print("idle PSS after %.0f s:          %7.1f MiB; ratio %.2fx" % (SETTLE_S, pss, pss / empty_pss))

    app = Program()
    try:
        app.wait_for(lambda l: l.get("ipc") == PAGE_STARTUP_COMMAND, 60)
        trips = [app.eval(ROUND_TRIPS % (TRIPS, TRIPS)) for _ in range(RUNS)]
        pong = statistics.median(t["pong"] for t in trips) * 1000
        version = statistics.median(t["version"] for t in trips) * 1000
        print("command round trip (pong):    %7.1f us; shell plugin command %7.1f us; ratio %.2f"
              % (pong, version, pong / version))
        big = statistics.median(events_per_second(app, "bench-big-%d" % i, EVENTS, 1024) for i in range(RUNS))
        small = statistics.median(events_per_second(app, "bench-small-%d" % i, EVENTS, 16) for i in range(RUNS))
        print("events into the page (1 KiB): %7.0f /s; 16 B events %7.0f /s; ratio %.2f" % (big, small, big / small))
    finally:
        app.close()


if __name__ == "__main__":
    main()
