#!/usr/bin/env python3
"""A fake coding agent driving the real bridge script under node.

Usage: bridge_agent.py SCENARIO PLUGINS_DIR [QM_DISPATCH]

The bridge script must already lie in PLUGINS_DIR as mcp-bridge.cjs (the test writes the bytes the
program stores). Scenarios that need a gateway start a small one here on 127.0.0.1 (refusing,
accepting, restarting) or, for "dispatch", the real one through qm-dispatch. Exit status 0 when
every check held; the failing check is printed otherwise.
"""

import http.server
import json
import os
import queue
import subprocess
import sys
import threading
import time

SCENARIO, PLUGINS = sys.argv[1], sys.argv[2]
BRIDGE = os.path.join(PLUGINS, "mcp-bridge.cjs")
GATEWAY_FILE = os.path.join(PLUGINS, "gateway.json")


def check(condition, what):
    if not condition:
        print("FAILED:", what, file=sys.stderr)
        sys.exit(1)


class Bridge:
    """node running the bridge script, with its output lines in a queue."""

    def __init__(self, args=(), env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen(["node", BRIDGE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env, text=True)
        self.lines = queue.Queue()
        self.notes = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, value):
        text = value if isinstance(value, str) else json.dumps(value)
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def read(self, timeout=10):
        try:
            return json.loads(self.lines.get(timeout=timeout))
        except queue.Empty:
            return None

    def raw(self, timeout=10):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def none_within(self, seconds):
        return not self.notes and self.raw(seconds) is None

    def request(self, id_, method, params=None):
        """The reply to one request; notifications that arrive first are kept for note()."""
        message = {"jsonrpc": "2.0", "id": id_, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        while True:
            reply = self.read()
            if reply is None or "id" in reply:
                return reply
            self.notes.append(reply)

    def note(self, timeout):
        """The next notification."""
        return self.notes.pop(0) if self.notes else self.read(timeout)

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(10)


class FakeGateway:
    """A loopback gateway that answers as the scenario says and logs what it was sent."""

    def __init__(self, secret="s" * 32, revision="r:1"):
        self.secret = secret
        self.revision = revision
        self.status = {}        # method -> status to answer
        self.hold = threading.Event()
        self.held_closed = threading.Event()
        self.log = []
        gateway = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, body=b""):
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                gateway.log.append(("GET", self.path, dict(self.headers), None))
                if self.path == "/catalog" and self.headers.get("authorization") == "Bearer " + gateway.secret:
                    self.answer(200, json.dumps({"revision": gateway.revision}).encode())
                else:
                    self.answer(404)

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                gateway.log.append(("POST", self.path, dict(self.headers), body))
                method = body.get("method") if isinstance(body, dict) else None
                if self.headers.get("authorization") != "Bearer " + gateway.secret:
                    return self.answer(403)
                if method == "tools/call" and body["params"]["name"] == "hold":
                    # Held until the bridge gives up on it: the connection's end is seen as EOF.
                    self.connection.settimeout(15)
                    try:
                        check(self.connection.recv(1) == b"", "a held request is aborted by its bridge")
                        gateway.held_closed.set()
                    except OSError:
                        pass
                    return
                status = gateway.status.get(method)
                if status:
                    return self.answer(status)
                if not isinstance(body, dict) or body.get("id") is None:
                    return self.answer(202)
                result = {}
                if method == "initialize":
                    result = {"protocolVersion": "2025-06-18", "serverInfo": {"name": "quillmark"}}
                elif method == "tools/list":
                    result = {"tools": [{"name": "x_tool"}], "_meta": {"quillmark/revision": gateway.revision}}
                elif method == "tools/call":
                    result = {"content": [{"type": "text", "text": "ran"}]}
                elif method != "ping":
                    envelope = {"error": {"code": -32601, "message": "Method not found: " + method},
                                "id": body["id"], "jsonrpc": "2.0"}
                    return self.answer(200, json.dumps(envelope).encode())
                self.answer(200, json.dumps({"id": body["id"], "jsonrpc": "2.0", "result": result}).encode())

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def publish(self):
        with open(GATEWAY_FILE, "w") as f:
            json.dump({"pid": os.getpid(), "secret": self.secret, "url": self.url}, f)

    def posts(self, method=None):
        return [entry for entry in self.log
                if entry[0] == "POST" and (method is None or (isinstance(entry[3], dict)
                                                               and entry[3].get("method") == method))]


INIT = {"protocolVersion": "2025-03-26", "clientInfo": {"name": "Claude Code \"x\" é", "version": "2.1.3"}}


def offline():
    bridge = Bridge()
    answer = bridge.request(1, "initialize", INIT)
    check(answer == {"jsonrpc": "2.0", "id": 1, "result": {
        "protocolVersion": "2025-03-26",
        "capabilities": {"tools": {"listChanged": True}, "resources": {}},
        "serverInfo": {"name": "quillmark", "version": "1"},
        "instructions": "Quillmark plugins are available when this agent runs in a Quillmark terminal."}},
        "offline initialize: %r" % answer)
    check(bridge.request(2, "tools/list") == {"jsonrpc": "2.0", "id": 2, "result": {"tools": []}}, "offline tools")
    check(bridge.request("p", "ping") == {"jsonrpc": "2.0", "id": "p", "result": {}}, "offline ping")
    resources = bridge.request(3, "resources/list")
    check(resources["result"]["resources"][0]["uri"] == "quillmark://plugins", "offline resources")
    check(bridge.request(4, "tools/call", {"name": "x"}) == {
        "jsonrpc": "2.0", "id": 4, "error": {"code": -32000, "message": "Quillmark is not running."}},
        "offline call")
    # A blank line, a number and a notification give nothing; "{" gives the parse error.
    bridge.send("   ")
    bridge.send("5")
    bridge.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    bridge.send("{")
    check(bridge.read() == {"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "Parse error"}},
          "parse error")
    # An id comes back exactly as sent; a number a double does not hold exactly would come back as
    # another number, so it is refused with the id null.
    invalid = '{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}}'
    for text, kept in (("9007199254740991", True), ("-9007199254740991", True), ("0", True),
                       ('"18446744073709551616"', True), ("9007199254740993", False),
                       ("-9223372036854775809", False), ("18446744073709551616", False), ("1.5", False),
                       ("1e400", False)):
        bridge.send('{"jsonrpc":"2.0","id":%s,"method":"ping"}' % text)
        reply = bridge.raw()
        check(reply == ('{"jsonrpc":"2.0","id":%s,"result":{}}' % text if kept else invalid), "id %s: %r" % (text, reply))
    check(bridge.none_within(1), "nothing else is written")
    check(bridge.close() == 0, "the bridge ends by itself when its input closes")

    # Labels, through the script loaded as a module.
    rows = [
        ({"name": "Claude Code", "version": "2.1.3"}, "Claude Code/2.1.3"),
        ({"name": "q\"u'o\u00e9te<>", "version": "1"}, "quote/1"),
        ({"name": "pi"}, "pi/"),
        ({"name": "a" * 100, "version": "1"}, "a" * 80),
    ]
    for info, label in rows:
        code = "process.stdout.write(JSON.stringify(require(%s).clientLabel(%s)))" % (
            json.dumps(BRIDGE), json.dumps({"method": "initialize", "params": {"clientInfo": info}}))
        out = subprocess.run(["node", "-e", code], capture_output=True, text=True, timeout=10, stdin=subprocess.DEVNULL)
        check(json.loads(out.stdout) == label, "label of %r: %r" % (info, out.stdout))


def refusing():
    gateway = FakeGateway()
    gateway.publish()
    bridge = Bridge(["--client", "not-a-registration"], env={"QUILLMARK_TERMINAL": "term-1"})
    check(bridge.request(1, "initialize", INIT)["result"]["serverInfo"] == {"name": "quillmark"}, "initialize")
    first = gateway.posts("initialize")[0][2]
    check(first.get("authorization") == "Bearer " + gateway.secret, "bearer sent")
    check(first.get("x-quillmark-terminal") == "term-1", "terminal sent")
    check(first.get("x-quillmark-pid") == str(bridge.proc.pid), "pid sent")
    check(first.get("x-quillmark-client") == "Claude Code x /2.1.3", "label sent: %r" % first.get("x-quillmark-client"))
    check(first.get("x-quillmark-registration") == "", "a bad registration is sent empty")

    for status in (400, 403, 503):
        gateway.status = {"tools/call": status, "tools/list": status}
        check(bridge.request(2, "tools/call", {"name": "x"}) == {"jsonrpc": "2.0", "id": 2, "error": {
            "code": -32000, "message": "Quillmark refused the request (%d)." % status}}, "refused %d" % status)
        check(bridge.request(3, "tools/list")["result"] == {"tools": []}, "offline list on %d" % status)
    gateway.status = {"tools/call": 202}
    check(bridge.request(4, "tools/call", {"name": "x"}) == {"jsonrpc": "2.0", "id": 4, "result": {}}, "202 is {}")
    gateway.status = {}

    # Input closing while a call is pending: the request is aborted and no reply is written.
    bridge.send({"jsonrpc": "2.0", "id": 5, "method": "tools/call", "params": {"name": "hold"}})
    deadline = time.time() + 10
    while not gateway.posts("tools/call")[-1][3]["params"]["name"] == "hold" and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(0.2)
    check(bridge.close() == 0, "the bridge ends after its input closed")
    check(gateway.held_closed.wait(10), "the held request's connection was closed")
    check(bridge.raw(0.5) is None, "no reply for the aborted call")

    registered = Bridge(["--client", "0123ABCD-0000-4000-8000-00000000000f"])
    registered.request(1, "ping")
    check(gateway.posts("ping")[-1][2].get("x-quillmark-registration") == "0123ABCD-0000-4000-8000-00000000000f",
          "a registration is sent")
    registered.close()


def restart():
    # Offline first: the poll starts from the offline list and notifies once Quillmark is up.
    bridge = Bridge()
    bridge.request(1, "initialize", INIT)
    check(bridge.request(2, "tools/list")["result"] == {"tools": []}, "offline list")
    gateway = FakeGateway(revision="a:1")
    gateway.publish()
    check(bridge.note(12) == {"jsonrpc": "2.0", "method": "notifications/tools/list_changed"}, "change after start")
    check(len(gateway.posts("initialize")) == 1, "the poll replayed the initialization")
    check(bridge.none_within(6), "one notification for one revision")
    listed = bridge.request(3, "tools/list")
    check(listed["result"]["_meta"] == {"quillmark/revision": "a:1"}, "listed revision")

    # Quillmark restarts on a new port with a new secret and a new revision.
    gateway.server.shutdown()
    gateway.server.server_close()
    second = FakeGateway(secret="t" * 32, revision="b:1")
    second.publish()
    answer = bridge.request(4, "tools/call", {"name": "x_tool"})
    check(answer["result"]["content"][0]["text"] == "ran", "call after restart: %r" % answer)
    methods = [entry[3]["method"] for entry in second.posts()]
    check(methods[:2] == ["initialize", "tools/call"], "the initialization is replayed first: %r" % methods)
    check(second.posts("initialize")[0][3]["params"] == INIT, "the replay is the agent's own initialize")
    check(bridge.note(12) == {"jsonrpc": "2.0", "method": "notifications/tools/list_changed"}, "change after restart")
    check(bridge.none_within(6), "one notification for the new revision")
    bridge.close()


def dispatch():
    """The real gateway through qm-dispatch."""
    driver = subprocess.Popen([sys.argv[3]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    driver.stdin.write(json.dumps({"init": "gateway"}) + "\n")
    driver.stdin.flush()
    deadline = time.time() + 10
    while not os.path.exists(GATEWAY_FILE) and time.time() < deadline:
        time.sleep(0.05)
    bridge = Bridge()
    init = bridge.request(1, "initialize", INIT)
    check(init["result"]["serverInfo"]["name"] == "quillmark", "initialize: %r" % init)
    check("quillmark/revision" in init["result"]["_meta"], "initialize carries the revision")
    listed = bridge.request(2, "tools/list")
    check(listed["result"]["tools"] == [], "no plugin tools outside a terminal")
    revision = listed["result"]["_meta"]["quillmark/revision"]
    bridge.send('{"jsonrpc":"2.0","id":9007199254740991,"method":"ping"}')
    check(bridge.raw() == '{"id":9007199254740991,"jsonrpc":"2.0","result":{}}', "the largest exact id is kept")
    check(bridge.request(3, "completion/complete") == {
        "error": {"code": -32601, "message": "Method not found: completion/complete"}, "id": 3, "jsonrpc": "2.0"},
        "unknown method")
    driver.stdin.close()
    driver.wait(15)

    # A restart: a second driver in the same HOME, a new secret on the same port.
    old = json.load(open(GATEWAY_FILE))
    driver = subprocess.Popen([sys.argv[3]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    driver.stdin.write(json.dumps({"init": "gateway"}) + "\n")
    driver.stdin.flush()
    deadline = time.time() + 10
    while json.load(open(GATEWAY_FILE))["secret"] == old["secret"] and time.time() < deadline:
        time.sleep(0.05)
    new = json.load(open(GATEWAY_FILE))
    check(new["url"] == old["url"] and new["secret"] != old["secret"], "the port is kept, the secret is new")
    check(bridge.note(12) == {"jsonrpc": "2.0", "method": "notifications/tools/list_changed"}, "one list_changed")
    check(bridge.request(4, "ping") == {"id": 4, "jsonrpc": "2.0", "result": {}}, "ping after the restart")
    relisted = bridge.request(5, "tools/list")
    check(relisted["result"]["_meta"]["quillmark/revision"] != revision, "a new revision after the restart")
    check(bridge.none_within(6), "no second notification")
    bridge.close()
    driver.stdin.close()
    driver.wait(15)


{"offline": offline, "refusing": refusing, "restart": restart, "dispatch": dispatch}[SCENARIO]()
print("ok")
