#!/usr/bin/env python3
"""What users feel of the shell, against an empty WebKitGTK window (build/qm-empty-window) measured
in alternating runs of the same benchmark:
- start to the page's first command, to the page's start-up (its `detect_shells`) and to the end of
  its start-up chain (its first `app_take_launch_requests`, sent once the projects are loaded and the
  interface is mounted), against the empty window's start to load-finished;
- idle PSS of all processes 8 s after the page is ready (loaded; its start-up made), against the
  empty window's, and their USS (private memory), which other programs on the machine do not move;
- a command's round trip from the page against a shell plugin command, and native events per
  second into the page (1 KiB against 16 B events).
The machine may be shared: a first pair of runs warms the caches and the session bus and is not
counted, the two programs then take turns (which goes first alternates), and the figures are
medians with the spread of the per-pair ratios and the load average before and after.

Run: xvfb-run -a dbus-run-session -- python3 bench/startup_bench.py   (after scripts/build)
"""
import json
import os
import statistics
import time

from measure import Program, empty_window, load_average, pss_mib, sized, uss_mib

RUNS = int(os.environ.get("QM_BENCH_RUNS", sized(5, 1)))  # memory, round trips, events
START_RUNS = int(os.environ.get("QM_BENCH_START_RUNS", sized(15, 1)))
SETTLE_S = sized(8.0, 1.0)  # memory is weighed this long after the page is ready
EVENTS = sized(20000, 200)
TRIPS = sized(500, 20)
PAGE_STARTUP_COMMAND = "detect_shells"
PAGE_CHAIN_END_COMMAND = "app_take_launch_requests"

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


def settle(ready):
    time.sleep(max(0.0, ready + SETTLE_S - time.monotonic()))


def reference_run(weigh):
    """(start to load-finished in ms, idle (PSS, USS) in MiB or None) of the empty window."""
    started = time.monotonic()
    with empty_window() as proc:
        ready = time.monotonic()
        if not weigh:
            return (ready - started) * 1000, None
        settle(ready)
        return (ready - started) * 1000, (pss_mib(proc.pid), uss_mib(proc.pid))


def program(weigh):
    """(start to the first command, to the page's start-up, to the end of its start-up chain, in ms;
    idle (PSS, USS) in MiB or None)."""
    app = Program()
    try:
        first = app.wait_for(lambda l: "ipc" in l, 60)
        startup = app.wait_for(lambda l: l.get("ipc") == PAGE_STARTUP_COMMAND, 60)
        chain = app.wait_for(lambda l: l.get("ipc") == PAGE_CHAIN_END_COMMAND, 60)
        ready = max(startup["_at"], chain["_at"])
        if weigh:
            settle(ready)
        return ((first["_at"] - app.started) * 1000, (startup["_at"] - app.started) * 1000,
                (chain["_at"] - app.started) * 1000, (pss_mib(app.proc.pid), uss_mib(app.proc.pid)) if weigh else None)
    finally:
        app.close()


def alternate(runs, weigh):
    """(reference runs, our runs), taking turns; the first pair only warms up."""
    reference, ours = [], []
    for i in range(runs + 1):
        if i % 2:
            o = program(weigh)
            r = reference_run(weigh)
        else:
            r = reference_run(weigh)
            o = program(weigh)
        if i:
            reference.append(r)
            ours.append(o)
    return reference, ours


def spread(ours, reference):
    ratios = sorted(o / r for o, r in zip(ours, reference))
    return "%.2fx (per pair: median %.2f, %.2f-%.2f)" % (statistics.median(ours) / statistics.median(reference),
                                                        statistics.median(ratios), ratios[0], ratios[-1])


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
    print("load average %.2f on %d processors" % (load_average(), os.cpu_count()))
    reference, ours = alternate(START_RUNS, weigh=False)
    loaded = [r[0] for r in reference]
    first = [o[0] for o in ours]
    startup = [o[1] for o in ours]
    chain = [o[2] for o in ours]
    print("empty window: start -> loaded  %7.1f ms (median of %d)" % (statistics.median(loaded), START_RUNS))
    print("start -> page's first command: %7.1f ms; ratio %s" % (statistics.median(first), spread(first, loaded)))
    print("start -> page start-up (%s): %7.1f ms; ratio %s"
          % (PAGE_STARTUP_COMMAND, statistics.median(startup), spread(startup, loaded)))
    print("start -> start-up chain's end (%s): %7.1f ms; ratio %s"
          % (PAGE_CHAIN_END_COMMAND, statistics.median(chain), spread(chain, loaded)))

    reference, ours = alternate(RUNS, weigh=True)
    for i, name in enumerate(("PSS", "USS")):
        empty = [r[1][i] for r in reference]
        used = [o[3][i] for o in ours]
        print("idle %s %.0f s after ready:   %7.1f MiB (empty window %.1f MiB, median of %d); ratio %s"
              % (name, SETTLE_S, statistics.median(used), statistics.median(empty), RUNS, spread(used, empty)))
    print("load average %.2f" % load_average())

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
