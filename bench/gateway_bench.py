#!/usr/bin/env python3
"""The gateway's round trip as an agent feels it, through the real bridge script under node.

Two targets, each reached by its own bridge processes: the gateway of build/qm-dispatch
({"init": "gateway"}) and the reference build/qm-bare-post (bare_post.c, a thread per connection
and a fixed answer), named by a second plugins folder's "gateway.json" beside a copy of the same
script. First one bridge per target sends initialize, tools/list and a tools/call of
"quillmark_list_files", the targets alternating; the medians per message and their ratio are
printed (target: at most 1.5). Then 32 agents at once call for 10 s on each target in turn:
throughput and 95th-percentile round trip, their ratios (target: at most 1.5), and any refusal or
bridge error (target: none). Last, view pages: a tldraw tool call through the fake plugin server
(tests/plugins/oauth_server.py behind its CONNECT proxy) registers a view with 1 MiB of HTML, and
the page is loaded from the gateway and from qm-bare-post serving the same final bytes, one load
after the other and then 32 at once (the client warmed by one unmeasured burst at the reference):
medians from the view cache (target: ratio at most 1.5) and with a restored 4 MiB canvas (target: at
most 3). QM_BENCH_SMOKE=1 makes it a quick run.
"""
import base64
import concurrent.futures
import json
import os
import socket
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


VIEW_LOADS = 6 if SMOKE else 60
VIEW_BYTES = 1024 * 1024
CANVAS_BYTES = 4 * 1024 * 1024


def raw_get(port, path, host):
    """Seconds to read one whole answer, and the answer."""
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as conn:
        conn.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, host)).encode())
        chunks = []
        while True:
            chunk = conn.recv(1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
    return time.perf_counter() - start, b"".join(chunks)


def rpc(port, secret, message, headers=""):
    body = json.dumps(message).encode()
    with socket.create_connection(("127.0.0.1", port)) as conn:
        conn.sendall(("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n%s"
                      "Content-Length: %d\r\n\r\n" % (port, secret, headers, len(body))).encode() + body)
        data = b""
        while True:
            chunk = conn.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    return json.loads(data.split(b"\r\n\r\n", 1)[1])


def view_html():
    boot = base64.b64encode(json.dumps({"canvasId": "c1", "sessionId": "s-1", "shapes": []}).encode()).decode()
    head = '<!doctype html><html><body><script>window.__TLDRAW_BOOTSTRAP__=JSON.parse(atob("%s"));</script>' % boot
    return head + "<p>" + "x" * (VIEW_BYTES - len(head) - 18) + "</p></body></html>"


def compare(gateway_port, path, host, reference_port, label, target):
    """Alternating single loads, then 32 at once, each side; prints medians and ratios."""
    times = {"gateway": [], "reference": []}
    for i in range(VIEW_LOADS):
        sides = [("gateway", gateway_port), ("reference", reference_port)]
        for side, port in (sides if i % 2 == 0 else sides[::-1]):
            times[side].append(raw_get(port, path, host)[0])
    g, r = statistics.median(times["gateway"]) * 1000, statistics.median(times["reference"]) * 1000
    print("view page %-16s gateway %.2f ms  reference %.2f ms  ratio %.2f (target <= %.1f)" % (label, g, r, g / r, target))
    burst = {}
    # This client's first burst is slower than its later ones whichever server it meets; one
    # unmeasured burst at the reference (which keeps nothing warm) spares the side that goes first.
    for side, port in (("warm-up", reference_port), ("gateway", gateway_port), ("reference", reference_port)):
        with concurrent.futures.ThreadPoolExecutor(AGENTS) as pool:
            burst[side] = statistics.median(pool.map(lambda _: raw_get(port, path, host)[0], range(AGENTS)))
    print("view page %-16s %d at once: gateway %.2f ms  reference %.2f ms  ratio %.2f (target <= %.1f)" %
          (label, AGENTS, burst["gateway"] * 1000, burst["reference"] * 1000, burst["gateway"] / burst["reference"], target))


def view_pages(home):
    """The view page benchmark; 0 when it ran."""
    work = os.path.join(home, "views")
    os.makedirs(work)
    ca, ca_key = os.path.join(work, "ca.pem"), os.path.join(work, "ca.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", ca_key, "-out", ca, "-subj", "/CN=bench CA", "-days", "2"], check=True, capture_output=True)
    config = os.path.join(work, "fake.json")
    with open(config, "w") as f:
        json.dump({"open": True, "view": {"html": view_html()}}, f)
    fake = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "plugins", "oauth_server.py"), "--log", os.devnull,
                             "--config", config, "--ca", ca, "--ca-key", ca_key], stdout=subprocess.PIPE, text=True)
    fake_port = int(fake.stdout.readline())
    vhome = os.path.join(work, "home")
    env = dict(os.environ, HOME=vhome, XDG_DATA_HOME=os.path.join(vhome, "data"), XDG_CONFIG_HOME=os.path.join(vhome, "config"),
               XDG_CACHE_HOME=os.path.join(vhome, "cache"), HTTPS_PROXY="http://127.0.0.1:%d" % fake_port,
               NODE_EXTRA_CA_CERTS=ca, https_proxy="", no_proxy="", NO_PROXY="")
    plugins = os.path.join(vhome, "data", "com.hollowbrook.app", "plugins")
    os.makedirs(plugins)
    with open(os.path.join(plugins, "settings.json"), "w") as f:
        json.dump({"enabled": ["tldraw"], "agents_connected": True}, f)
    driver = subprocess.Popen([build_path("qm-dispatch")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(json.loads(l)) for l in driver.stdout], daemon=True).start()

    def command(ident, cmd, args):
        driver.stdin.write(json.dumps({"id": ident, "cmd": cmd, "args": args}) + "\n")
        driver.stdin.flush()
        while True:
            line = lines.get(timeout=60)
            if line.get("id") == ident:
                return line

    references = []
    try:
        driver.stdin.write(json.dumps({"init": "gateway"}) + "\n")
        driver.stdin.flush()
        discovery = os.path.join(plugins, "gateway.json")
        deadline = time.time() + 30
        while not os.path.exists(discovery) and time.time() < deadline:
            time.sleep(0.05)
        gateway = json.load(open(discovery))
        port = int(gateway["url"].rsplit(":", 1)[1])
        command("t", "pty_ensure", {"sessionId": "bench", "shell": "/bin/sh", "args": ["-c", "sleep 600"], "cwd": None, "env": []})
        agent = threading.Thread(target=rpc, args=(port, gateway["secret"], {
            "jsonrpc": "2.0", "id": 1, "method": "tools/call",
            "params": {"name": "tldraw_draw", "arguments": {"canvasId": "c1"}}}, "X-Quillmark-Terminal: bench\r\n"))
        agent.start()
        while True:
            line = lines.get(timeout=60)
            if line.get("event") == "plugin-call":
                call = line["payload"]
                break
        command("o", "plugin_view_event", {"callId": call["id"], "event": "opened", "payload": None})
        command("c", "plugin_view_event", {"callId": call["id"], "event": "closed", "payload": None})
        agent.join(60)
        url = call["viewUrl"]
        host, path = url[len("http://"):].split("/", 1)
        path = "/" + path

        def reference_for(label):
            took, answer = raw_get(port, path, host)
            assert answer.startswith(b"HTTP/1.1 200"), answer[:200]
            file = os.path.join(work, label + ".http")
            with open(file, "wb") as f:
                f.write(answer)
            bare = subprocess.Popen([build_path("qm-bare-post"), file], stdout=subprocess.PIPE, text=True)
            references.append(bare)
            return int(bare.stdout.readline())

        compare(port, path, host, reference_for("cached"), "(view cache)", 1.5)
        shapes = json.dumps([{"id": "s%d" % i, "type": "geo", "x": i, "y": i, "props": {"w": 10, "h": 10}}
                             for i in range(CANVAS_BYTES // 64)])[:CANVAS_BYTES - 2]
        shapes = shapes[:shapes.rfind("}") + 1] + "]"
        saved = command("s", "plugin_view_request", {"callId": call["id"], "method": "tools/call", "params": {
            "name": "save_checkpoint", "arguments": {"canvasId": "c1", "checkpointId": "k1", "shapesJson": shapes}}})
        assert "ok" in saved, saved
        raw_get(port, path, host)  # the save emptied the view cache: fill it again
        compare(port, path, host, reference_for("restored"), "(4 MiB canvas)", 3.0)
        return 0
    finally:
        for bare in references:
            bare.kill()
            bare.wait()
        driver.stdin.close()
        driver.wait(30)
        fake.kill()
        fake.wait()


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
        views = view_pages(home)
        return 1 if errors or views else 0
    finally:
        driver.stdin.close()
        driver.wait(10)
        bare.kill()
        bare.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
