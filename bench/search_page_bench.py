#!/usr/bin/env python3
"""Project search end to end into the page: how smooth the page stays while searches stream to
their cap of 5,000 matches and the result list scrolls, against the same page idle in the same run.
A requestAnimationFrame loop records frame intervals and a zero-delay timer loop the longest
main-thread stall, first over an idle stretch, then over several searches (each with another query
over a generated tree of well over 5,000 matching lines, typed into the query field with the
keyboard) while the list scrolls all along. Prints the 95th-percentile frame interval and the
longest stall of both stretches and their ratios (stream / idle; targets at most 1.5 and 3). All
along, the page also sends a cheap command ("pong") every 50 ms and times its answer; the answers to
those sent while a search was running are printed against two frames of the idle page (the target),
with the load average before and after. On a shared machine a stall is often a wait for a
processor: the main threads of the page and of the program print their processor time and their
time waiting to run, per second of each stretch.

Run: xvfb-run -a dbus-run-session -- python3 bench/search_page_bench.py   (after scripts/build)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from measure import SMOKE, Program, process_named, sized
from harness import focus_window, xdo
from page_search import open_search

FILES = sized(400, 8)
LINES = sized(100, 20)
IDLE_SECONDS = sized(4.0, 0.5)
QUERIES = ["needle", "haystack", "eedle", "aystack", "needl", "hayst"][: sized(6, 1)]

RECORDER = """
const b = window.__benchSearch = {frames: [], stall: 0, run: true, answers: []};
let lastTimer = performance.now();
const frame = (t) => { b.frames.push(t); if (b.run) requestAnimationFrame(frame); };
const tick = () => { const now = performance.now(); b.stall = Math.max(b.stall, now - lastTimer); lastTimer = now;
                     if (b.run) setTimeout(tick, 0); };
// A command sent now and then, as the page sends one for a click; a search counts as running from
// the list's busy mark to the end of its run.
const ping = async () => {
  while (b.run) {
    const searching = document.querySelector('.search-results')?.getAttribute('aria-busy') === 'true';
    const sent = performance.now();
    await fetch('ipc://localhost/pong', {method: 'POST', body: '{}', headers: {'Content-Type': 'application/json'}})
      .then((r) => r.text());
    b.answers.push([performance.now() - sent, searching]);
    await new Promise((r) => setTimeout(r, 50));
  }
};
requestAnimationFrame(frame);
setTimeout(tick, 0);
ping();
return true;"""
# Scrolls the result list down a little every frame, and back to the top at the end.
SCROLLER = """
const s = window.__benchScroll = {run: true};
const step = () => { const l = document.querySelector('.search-results');
  if (l) l.scrollTop = l.scrollTop + l.clientHeight >= l.scrollHeight - 1 ? 0 : l.scrollTop + 37;
  if (s.run) requestAnimationFrame(step); };
requestAnimationFrame(step);
return true;"""
STOP = """window.__benchSearch.run = false; if (window.__benchScroll) window.__benchScroll.run = false;
const f = window.__benchSearch.frames; const gaps = [];
for (let i = 1; i < f.length; i++) gaps.push(f[i] - f[i - 1]);
return {gaps, stall: window.__benchSearch.stall, answers: window.__benchSearch.answers};"""
BUSY = "return document.querySelector('.search-results')?.getAttribute('aria-busy');"
SUMMARY = "return document.querySelector('.search-summary')?.textContent ?? '';"


def write_tree(folder):
    for i in range(FILES):
        path = os.path.join(folder, "d%02d" % (i % 20), "f%03d.txt" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("".join("needle %d haystack\nplain line %d\n" % (n, n) for n in range(LINES)))


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))] if ordered else float("nan")


def sched_ms(pid):
    """A main thread's time on a processor and waiting for one, in ms."""
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
            ran, waited, _slices = (int(v) for v in f.read().split())
        return ran / 1e6, waited / 1e6
    except (OSError, ValueError):
        return float("nan"), float("nan")


def measure(app, during):
    app.eval(RECORDER)
    threads = {"page": process_named(app.proc.pid, "WebKitWebProcess") or 0, "program": app.proc.pid}
    before, started = {k: sched_ms(p) for k, p in threads.items()}, time.monotonic()
    during()
    seconds = time.monotonic() - started
    sched = {k: tuple((a - b) / seconds for a, b in zip(sched_ms(p), before[k])) for k, p in threads.items()}
    result = app.eval(STOP)
    gaps = result["gaps"]
    median = sorted(gaps)[len(gaps) // 2] if gaps else float("nan")
    return {"figures": (p95(gaps), result["stall"], len(gaps)), "median_frame": median, "sched": sched,
            "answers": [ms for ms, _ in result["answers"]],
            "answers_searching": [ms for ms, searching in result["answers"] if searching]}


def loadavg():
    return "%.2f %.2f %.2f" % os.getloadavg()


def search(app, query):
    """Types `query` over the field's text with the keyboard, as a user does. Setting the value from a
    script injected by the test control would run as a user gesture, which makes WebKit repaint the
    whole window at each edit of the focused field: a cost of the injection that no keystroke has."""
    before = len(app.ipc_lines("fs_search_files"))
    app.eval("document.querySelector('.search-query input').select(); return true;")
    xdo("type", "--delay", "30", query)
    app.wait_for(lambda _l: len(app.ipc_lines("fs_search_files")) > before, 60)
    app.poll(BUSY, lambda v: v == "false", 120, every=0.1)
    return app.eval(SUMMARY)


def main():
    home = tempfile.mkdtemp(prefix="qm-search-bench-")
    folder = os.path.join(home, "tree")
    write_tree(folder)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    load_before = loadavg()
    app = Program(home=home)
    try:
        app.wait_loaded(timeout=60)
        open_search(app, folder)
        focus_window()
        summaries = []

        idle = measure(app, lambda: time.sleep(IDLE_SECONDS))

        def stream():
            app.eval(SCROLLER)
            for q in QUERIES:
                summaries.append(search(app, q))

        streaming = measure(app, stream)
    finally:
        app.close()
        wm.terminate()
        shutil.rmtree(home, ignore_errors=True)

    two_frames = 2 * idle["median_frame"]
    mid = streaming["answers_searching"]
    i, s = idle["figures"], streaming["figures"]
    print("load average (1, 5, 15 min): %s before, %s after" % (load_before, loadavg()))
    print("tree: %d files, %d matching lines; searches: %s" % (FILES, FILES * LINES, "; ".join(summaries)))
    print("idle:   p95 frame interval %.1f ms, longest stall %.1f ms (%d frames)" % i)
    print("stream: p95 frame interval %.1f ms, longest stall %.1f ms (%d frames)" % s)
    for name, stretch in (("idle", idle), ("stream", streaming)):
        print("%-7s main threads, ms per s on a processor / waiting for one: page %.0f / %.0f, program %.0f / %.0f"
              % ((name + ":",) + stretch["sched"]["page"] + stretch["sched"]["program"]))
    print("ratio (stream / idle): p95 frame interval %.2f (target <= 1.5), longest stall %.2f (target <= 3)"
          % (s[0] / i[0], s[1] / i[1]))
    print("command answer: idle p95 %.1f ms; sent mid-search (%d) p95 %.1f ms, longest %.1f ms "
          "(target <= two frames, %.1f ms)" % (p95(idle["answers"]), len(mid), p95(mid), max(mid, default=float("nan")),
                                               two_frames))
    if not SMOKE and not all(s.startswith("5000 results") for s in summaries):
        print("not every search reached the cap of 5,000 matches")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
