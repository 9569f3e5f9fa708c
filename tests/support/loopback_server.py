#!/usr/bin/env python3
"""A scripted HTTP(S) server or CONNECT proxy on 127.0.0.1 for the client tests.

Prints its port on the first line of standard output, then serves until killed. Every request is
logged as one JSON line to --log: {"method", "path", "headers", "body"} (a proxy logs CONNECT
targets and the Proxy-Authorization header it saw). A proxy tunnels every CONNECT to the asked
port on 127.0.0.1, whatever host is named, so tests can name hosts of other computers and still
send nothing off this one.

Server paths (the query is ignored unless named):
  /status/NNN            answers NNN with an empty body
  /json?body=TEXT        answers 200 with TEXT (URL-decoded) as application/json
  /file?name=NAME        answers 200 with the content of the file NAME from --files
  /redirect?to=URL&code=N  answers N (302) with Location URL
  /stall                 sends the headers of a 200, then nothing
  /stall-headers         accepts and never answers
  /bad-status            answers a garbage status line
  /bad-header            answers a valid status line and a header without a colon
  anything else          200 with a JSON echo of the request
Requests are answered from the --script file first when it exists: a JSON object of path ->
{"status", "body", "headers"}.
"""
import argparse, json, os, socket, ssl, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
log_lock = threading.Lock()


def log(entry):
    with log_lock, open(args.log, "a") as f:
        f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n).decode("utf-8", "replace") if n else ""

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        body = self.body()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        log({"method": self.command, "path": self.path, "headers": dict(self.headers.items()), "body": body})
        if args.script and os.path.exists(args.script):
            with open(args.script) as f:
                script = json.load(f)
            if url.path in script:
                s = script[url.path]
                data = s.get("body", "")
                data = data.encode() if isinstance(data, str) else json.dumps(data).encode()
                return self.answer(s.get("status", 200), data, s.get("headers", {}).items())
        if url.path.startswith("/status/"):
            return self.answer(int(url.path[8:]))
        if url.path == "/json":
            return self.answer(200, query.get("body", [""])[0].encode(), [("Content-Type", "application/json")])
        if url.path == "/redirect":
            return self.answer(int(query.get("code", ["302"])[0]), b"", [("Location", query["to"][0])])
        if url.path.startswith("/stall-headers"):
            time.sleep(3600)
        if url.path.startswith("/stall"):
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            time.sleep(3600)
        if url.path == "/bad-status":
            self.wfile.write(b"HTTP/1.1 OK-ish nonsense\r\n\r\n")
            self.close_connection = True
            return
        if url.path == "/bad-header":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nThis is not a header\r\nContent-Length: 0\r\n\r\n")
            self.close_connection = True
            return
        echo = json.dumps({"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                           "body": body}).encode()
        self.answer(200, echo, [("Content-Type", "application/json")])

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


class Proxy(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_CONNECT(self):
        seen = self.headers.get("Proxy-Authorization")
        log({"method": "CONNECT", "path": self.path, "proxyAuthorization": seen})
        if args.refuse:
            return self.reply(403)
        if args.auth:
            import base64
            want = "Basic " + base64.b64encode(args.auth.encode()).decode()
            if seen != want:
                return self.reply(407, [("Proxy-Authenticate", 'Basic realm="test"')])
        port = self.path.rsplit(":", 1)[1]
        upstream = socket.create_connection(("127.0.0.1", int(port)))
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        pipe(self.connection, upstream)
        self.close_connection = True

    def reply(self, status, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", "0")
        self.end_headers()
        self.close_connection = True

    def do_GET(self):
        log({"method": "GET", "path": self.path})
        self.reply(405)


def pipe(a, b):
    def copy(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
    t = threading.Thread(target=copy, args=(b, a), daemon=True)
    t.start()
    copy(a, b)
    t.join()


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    p.add_argument("--script")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--proxy", action="store_true")
    p.add_argument("--auth")
    p.add_argument("--refuse", action="store_true")
    args = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Proxy if args.proxy else Handler)
    server.daemon_threads = True
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
