#!/usr/bin/env python3
"""The gateway's round trip as an agent feels it, through the real bridge script under node.

Two targets, each reached by its own bridge processes: the gateway of build/qm-dispatch
({"init": "gateway"}) and the reference build/qm-bare-post (bare_post.c, a thread per connection
and a fixed answer), named by a second plugins folder's "gateway.json" beside a copy of the same
script. First one bridge per target sends initialize, tools/list and a tools/call of
"quillmark_list_files", the targets alternating; the medians per message and their ratio are
printed (target: at most 1.5). Then 32 agents at once call for 10 s on each target in turn:
throughput and 95th-percentile round trip, their ratios (target: at most 1.5), and any refusal or
bridge error (target: none). QM_BENCH_SMOKE=1 makes it a quick run.
"""
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
SMOKE = os.environ.get("QM_BENCH_SMOKE") == "1"
ROUNDS = 10 if SMOKE else 200
AGENTS = 4 if SMOKE else 32
SECONDS = 1.0 if SMOKE else 10.0


def build_path(name):
    return os.path.join(ROOT, "build", name)


class Bridge:
    def __init__(self, plugins):
        self.proc = subprocess.Popen(["node", os.path.join(plugins, "mcp-bridge.cjs")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.next_id = 0
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)

    def call(self, method, params):
        """Seconds for one request, and its reply."""
        self.next_id += 1
        message = json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        start = time.perf_counter()
        self.proc.stdin.write(message + "\n")
        while True:
            reply = json.loads(self.lines.get(timeout=30))
            if reply.get("id") == self.next_id:
                return time.perf_counter() - start, reply

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


MESSAGES = [
    ("initialize", {"protocolVersion": "2025-06-18", "clientInfo": {"name": "bench", "version": "1"}}),
    ("tools/list", {}),
    ("tools/call", {"name": "quillmark_list_files", "arguments": {}}),
]


def failed(reply):
    error = reply.get("error")
    return error is not None and error.get("code") == -32000  # the bridge could not reach the target


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]


def load(targets, seconds):
    """Each of AGENTS bridges calls in a loop for `seconds`: calls per second, p95, bridge errors."""
    bridges = [Bridge(targets) for _ in range(AGENTS)]
    for b in bridges:
        b.call(*MESSAGES[0])
    times, errors = [], []
    lock = threading.Lock()
    deadline = time.perf_counter() + seconds

    def agent(bridge):
        while time.perf_counter() < deadline:
            took, reply = bridge.call(*MESSAGES[2])
            with lock:
                times.append(took)
                if failed(reply):
                    errors.append(reply["error"]["message"])

    threads = [threading.Thread(target=agent, args=(b,)) for b in bridges]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for b in bridges:
        b.close()
    return len(times) / seconds, p95(times), errors


def main():
    if not shutil.which("node"):
        print("gateway_bench: node is not installed", file=sys.stderr)
        return 1
    home = tempfile.mkdtemp(prefix="qm-bench-gateway-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    plugins = os.path.join(home, "data", "com.hollowbrook.app", "plugins")
    reference = os.path.join(home, "reference")
    os.makedirs(reference)
    driver = subprocess.Popen([build_path("qm-dispatch")], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=env, text=True)
    bare = subprocess.Popen([build_path("qm-bare-post")], stdout=subprocess.PIPE, text=True)
    try:
        driver.stdin.write(json.dumps({"init": "gateway"}) + "\n")
        driver.stdin.flush()
        deadline = time.time() + 10
        while not os.path.exists(os.path.join(plugins, "mcp-bridge.cjs")) and time.time() < deadline:
            time.sleep(0.05)
        port = int(bare.stdout.readline())
        shutil.copy(os.path.join(plugins, "mcp-bridge.cjs"), reference)
        with open(os.path.join(reference, "gateway.json"), "w") as f:
            json.dump({"pid": bare.pid, "secret": "reference", "url": "http://127.0.0.1:%d" % port}, f)

        ours, theirs = Bridge(plugins), Bridge(reference)
        for method, params in MESSAGES:  # warm-up
            ours.call(method, params)
            theirs.call(method, params)
        times = {(side, m): [] for side in ("gateway", "reference") for m, _ in MESSAGES}
        errors = []
        for i in range(ROUNDS):
            pair = [("gateway", ours), ("reference", theirs)]
            for side, bridge in (pair if i % 2 == 0 else pair[::-1]):
                for method, params in MESSAGES:
                    took, reply = bridge.call(method, params)
                    times[(side, method)].append(took)
                    if failed(reply):
                        errors.append("%s %s: %s" % (side, method, reply["error"]["message"]))
        ours.close()
        theirs.close()
        print("load average %.2f" % float(open("/proc/loadavg").read().split()[0]))
        for method, _ in MESSAGES:
            g = statistics.median(times[("gateway", method)]) * 1000
            r = statistics.median(times[("reference", method)]) * 1000
            print("round trip %-11s gateway %.3f ms  reference %.3f ms  ratio %.2f (target <= 1.5)" % (method, g, r, g / r))

        g_rate, g_p95, g_errors = load(plugins, SECONDS)
        r_rate, r_p95, r_errors = load(reference, SECONDS)
        print("%d agents for %.0f s: gateway %.0f calls/s p95 %.2f ms; reference %.0f calls/s p95 %.2f ms" %
              (AGENTS, SECONDS, g_rate, g_p95 * 1000, r_rate, r_p95 * 1000))
        print("throughput ratio %.2f (reference/gateway, target <= 1.5); p95 ratio %.2f (target <= 1.5)" %
              (r_rate / g_rate, g_p95 / r_p95))
        errors += g_errors + r_errors
        print("errors: %d" % len(errors) + ("" if not errors else " (first: %s)" % errors[0]))
        return 1 if errors else 0
    finally:
        driver.stdin.close()
        driver.wait(10)
        bare.kill()
        bare.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
