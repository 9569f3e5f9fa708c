#!/usr/bin/env python3
"""What users feel of the shell: process start to the page's first command, a command's round trip
from the page, and native events per second into the page. Figures are medians of several runs;
each is also given as a ratio to a reference measured in the same run.

Run: xvfb-run -a dbus-run-session -- python3 bench/startup_bench.py   (after scripts/build)
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Program  # noqa: E402

RUNS = int(os.environ.get("QM_BENCH_RUNS", "5"))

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


def start_to_first_command():
    first, native = [], []
    for _ in range(RUNS):
        app = Program()
        try:
            control = app.wait_for(lambda l: l.get("control"))
            line = app.wait_for(lambda l: l.get("ipc") == "plugin:app|version")
            first.append((line["_at"] - app.started) * 1000)
            native.append((control["_at"] - app.started) * 1000)
        finally:
            app.close()
    return statistics.median(first), statistics.median(native)


def events_per_second(app, name, count, size):
    import json
    assert app.eval(RECEIVE % (json.dumps(name), json.dumps(name))) == 200
    app.eval("window.__bench.start = performance.now(); return null")
    app.request({"burst": name, "count": count, "bytes": size})
    import time
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        b = app.eval("return window.__bench")
        if b["n"] >= count:
            return count / max((b["last"] - b["start"]) / 1000, 1e-6)
        time.sleep(0.05)
    raise TimeoutError("events did not arrive")


def main():
    first, native = start_to_first_command()
    print("start -> first page command:  %7.1f ms (median of %d); native start-up %7.1f ms; ratio %.1fx"
          % (first, RUNS, native, first / native))
    app = Program()
    try:
        app.wait_for(lambda l: l.get("ipc") == "plugin:app|version")
        trips = [app.eval(ROUND_TRIPS % (500, 500)) for _ in range(RUNS)]
        pong = statistics.median(t["pong"] for t in trips) * 1000
        version = statistics.median(t["version"] for t in trips) * 1000
        print("command round trip (pong):    %7.1f us; shell plugin command %7.1f us; ratio %.2f"
              % (pong, version, pong / version))
        big = statistics.median(events_per_second(app, "bench-big-%d" % i, 20000, 1024) for i in range(RUNS))
        small = statistics.median(events_per_second(app, "bench-small-%d" % i, 20000, 16) for i in range(RUNS))
        print("events into the page (1 KiB): %7.0f /s; 16 B events %7.0f /s; ratio %.2f" % (big, small, big / small))
    finally:
        app.close()


if __name__ == "__main__":
    main()
