#!/usr/bin/env python3
"""A plugin's remote MCP server and OAuth authorization server, reached through a CONNECT proxy.

Prints its port on the first line of standard output, then serves until killed. The port is an
HTTP proxy: every CONNECT, whatever host it names, is answered here over TLS with a certificate for
that host signed by the test CA (--ca, --ca-key), so the program reaches the catalog's real URLs
(HTTPS_PROXY=http://127.0.0.1:PORT, NODE_EXTRA_CA_CERTS=CA) and nothing leaves this computer.

Every request is logged as one JSON line to --log: {"host", "method", "path", "headers", "body"},
plus "form" (the pairs in order) for form bodies and "rpc" (the JSON-RPC method) for MCP posts.

Behaviour comes from the --config JSON file, read again at every request (all keys optional):
  header_metadata  true: a 401 names the resource metadata in www-authenticate (default true)
  server_form      "rfc8414" (default) or "oidc": which authorization-server document exists
  registration     extra members of the registration answer ({"client_secret": ..., ...})
  browser          for /authorize: "approve" (default), "deny", "old-state" or "never"
  token_error      a token-endpoint error code answered with 400 instead of tokens
  token_redirect   a 3xx status the token endpoint answers instead, pointing at /token-moved
  expires_in       access-token lifetime in seconds (default 3600; null: none sent)
  refresh          false: no refresh token is issued (default true)
  refresh_epoch    refresh tokens of another epoch are refused with invalid_grant (default 0)
  seed_refresh     refresh tokens accepted once without a sign-in before them
  access_epoch     access tokens of another epoch get 401 (default 0)
  session_epoch    MCP sessions of another epoch get 404 (default 0)
  pages            tools/list pages (default 2); endless_cursor true: always another cursor
  stream_open      true: a tools/call answers as an event stream left open after its result
  big_body         true: a tools/call answers 17 MiB
  refuse_tokens    true: every MCP post gets 401
  open             true: MCP posts need no token (a plugin without sign-in)
  view             an object: the server is a plugin with a view (see VIEW_TOOLS), answering
                   resources/read with an MCP App page. Its keys: html (the page; default: a small
                   page with a tldraw bootstrap of canvas "c1"), bootstrap_canvas, csp (the
                   resource's _meta.ui.csp), blob (true: the page as "blob"), mime, save_error (true:
                   save_checkpoint answers isError), result_canvas (the canvasId of a view call's
                   structuredContent; default: its arguments' canvasId), call_delay (seconds)
Paths: /mcp (MCP, streamable HTTP), /.well-known/oauth-protected-resource[/mcp] (both about /mcp),
/.well-known/oauth-authorization-server/tenant, /tenant/.well-known/openid-configuration,
/register, /authorize, /token.
"""
import argparse, base64, hashlib, json, os, secrets, socket, ssl, subprocess, tempfile, threading, time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
lock = threading.Lock()
clients = {}    # client_id -> registration
codes = {}      # code -> grant
access = {}     # token -> (epoch, expires_at)
refresh = {}    # token -> epoch, while not rotated away
sessions = {}   # session id -> epoch
used_seeds = set()
cert_dir = tempfile.mkdtemp(prefix="qm-oauth-certs-")
contexts = {}

REGISTRATION = ('{"application_type":"native","client_name":"Quillmark","grant_types":["authorization_code",'
                '"refresh_token"],"redirect_uris":["%s"],"response_types":["code"],'
                '"token_endpoint_auth_method":"none"}')


def config():
    try:
        with open(args.config) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def log(entry):
    with lock, open(args.log, "a") as f:
        f.write(json.dumps(entry) + "\n")


def context_for(host):
    with lock:
        if host in contexts:
            return contexts[host]
        key, crt, ext = (os.path.join(cert_dir, host + s) for s in (".key", ".pem", ".cnf"))
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n" % host)
        subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", key, "-out", key + ".csr", "-subj", "/CN=" + host], check=True,
                       capture_output=True)
        subprocess.run(["openssl", "x509", "-req", "-in", key + ".csr", "-CA", args.ca, "-CAkey", args.ca_key,
                        "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext], check=True,
                       capture_output=True)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(crt, key)
        contexts[host] = ctx
        return ctx


def challenge_of(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


VIEW_URI = "ui://tldraw/canvas"
VIEW_TOOLS = [
    {"name": "draw", "title": "Draw", "description": "Draws.", "inputSchema": {"type": "object"},
     "_meta": {"ui": {"resourceUri": VIEW_URI}}},
    {"name": "model_only", "description": "For agents.", "inputSchema": {"type": "object"},
     "_meta": {"ui": {"visibility": ["model"]}}},
    {"name": "app_only", "description": "For views.", "inputSchema": {"type": "object"},
     "_meta": {"ui": {"visibility": ["app"]}}},
    {"name": "save_checkpoint", "description": "Saves the canvas.", "inputSchema": {"type": "object"},
     "_meta": {"ui": {"visibility": ["app"]}}},
]


def bootstrap_page(canvas):
    boot = base64.b64encode(json.dumps({"canvasId": canvas, "sessionId": "s-1", "shapes": []}).encode()).decode()
    return ('<!doctype html><html><head><title>canvas</title></head><body><p>canvas</p><script>'
            'window.__TLDRAW_BOOTSTRAP__=JSON.parse(atob("%s"));</script></body></html>' % boot)


class App(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def answer(self, status, body=b"", headers=()):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers = [("Content-Type", "application/json")] + list(headers)
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n).decode("utf-8", "replace") if n else ""
        self.host = self.headers.get("Host", "").split(":")[0]
        self.base = "https://" + self.host
        self.cfg = config()
        url = urllib.parse.urlsplit(self.path)
        entry = {"host": self.host, "method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()], "body": body}
        form = None
        if (self.headers.get("Content-Type") or "").startswith("application/x-www-form-urlencoded"):
            form = urllib.parse.parse_qsl(body, keep_blank_values=True)
            entry["form"] = form
        rpc = None
        if url.path == "/mcp" and self.command == "POST":
            try:
                rpc = json.loads(body)
                entry["rpc"] = rpc.get("method")
            except ValueError:
                pass
        log(entry)
        route = {
            "/mcp": lambda: self.mcp(rpc),
            "/.well-known/oauth-protected-resource/mcp": self.resource_metadata,
            "/.well-known/oauth-protected-resource": self.resource_metadata,
            "/.well-known/oauth-authorization-server/tenant": lambda: self.server_metadata("rfc8414"),
            "/tenant/.well-known/openid-configuration": lambda: self.server_metadata("oidc"),
            "/register": lambda: self.register(body),
            "/authorize": lambda: self.authorize(dict(urllib.parse.parse_qsl(url.query))),
            "/token": lambda: self.token(form or []),
            "/token-moved": self.tokens,
        }.get(url.path)
        if route is None:
            return self.answer(404)
        route()

    do_GET = do_POST = handle_any

    # Discovery documents.
    def resource_metadata(self):
        self.answer(200, {"resource": self.base + "/mcp", "authorization_servers": [self.base + "/tenant"],
                          "scopes_supported": ["read", 7, "write"]})

    def server_metadata(self, form):
        if self.cfg.get("server_form", "rfc8414") != form:
            return self.answer(404)
        self.answer(200, {"issuer": self.base + "/tenant", "authorization_endpoint": self.base + "/authorize",
                          "token_endpoint": self.base + "/token", "registration_endpoint": self.base + "/register"})

    # Registration: the exact body, else 400.
    def register(self, body):
        try:
            redirect = json.loads(body)["redirect_uris"][0]
        except (ValueError, KeyError, IndexError, TypeError):
            return self.answer(400, {"error": "invalid_client_metadata"})
        if body != REGISTRATION % redirect or not redirect.startswith("http://127.0.0.1:"):
            return self.answer(400, {"error": "invalid_client_metadata"})
        client_id = "client-" + secrets.token_hex(6)
        extra = self.cfg.get("registration", {})
        with lock:
            clients[client_id] = dict(extra, redirect_uri=redirect)
        self.answer(201, dict(extra, client_id=client_id))

    def authorize(self, q):
        with lock:
            client = clients.get(q.get("client_id"))
        if (not client or q.get("response_type") != "code" or q.get("redirect_uri") != client["redirect_uri"]
                or q.get("code_challenge_method") != "S256" or len(q.get("code_challenge", "")) != 43
                or not q.get("state") or q.get("resource") != self.base + "/mcp" or q.get("scope") != "read write"):
            return self.answer(400, "bad authorization request")
        mode = self.cfg.get("browser", "approve")
        if mode == "never":
            return self.answer(200, "<p>Sign in?</p>", [("Content-Type", "text/html")])
        if mode == "deny":
            target = {"error": "access_denied", "state": q["state"]}
        else:
            code = "code+" + secrets.token_hex(8)
            with lock:
                codes[code] = {"client_id": q["client_id"], "challenge": q["code_challenge"],
                               "redirect_uri": q["redirect_uri"], "resource": q["resource"]}
            target = {"code": code, "state": q["state"] if mode == "approve" else "0" * 32}
        self.answer(302, b"", [("Location", q["redirect_uri"] + "?" + urllib.parse.urlencode(target))])

    def authenticate(self, pairs):
        """The client of the token request when it authenticated as registered, else None."""
        got = dict(pairs)
        basic = self.headers.get("Authorization")
        if basic:
            if not basic.startswith("Basic "):
                return None
            user, _, secret = base64.b64decode(basic[6:]).decode().partition(":")
            client_id, secret = urllib.parse.unquote(user), urllib.parse.unquote(secret)
            with lock:
                client = clients.get(client_id)
            if client and client.get("client_secret") == secret and "client_id" not in got:
                return client_id
            return None
        with lock:
            client = clients.get(got.get("client_id"))
        if not client:
            return None
        method = client.get("token_endpoint_auth_method", "none")
        if method == "client_secret_post":
            ok = got.get("client_secret") == client.get("client_secret") and pairs[-1][0] == "client_secret"
        else:
            ok = "client_secret" not in got and pairs[-1][0] == "client_id"
        return got["client_id"] if ok else None

    def tokens(self, status=200):
        access_token = "at-" + secrets.token_hex(12)
        lifetime = self.cfg.get("expires_in", 3600)
        answer = {"access_token": access_token, "token_type": "Bearer"}
        with lock:
            access[access_token] = (self.cfg.get("access_epoch", 0), time.time() + (lifetime or 10 ** 9))
            if self.cfg.get("refresh", True):
                answer["refresh_token"] = "rt-" + secrets.token_hex(12)
                refresh[answer["refresh_token"]] = self.cfg.get("refresh_epoch", 0)
        if lifetime is not None:
            answer["expires_in"] = lifetime
        self.answer(status, answer, [("Cache-Control", "no-store")])

    def token(self, pairs):
        if self.cfg.get("token_redirect"):
            return self.answer(self.cfg["token_redirect"], b"", [("Location", self.base + "/token-moved")])
        if self.cfg.get("token_error"):
            return self.answer(400, {"error": self.cfg["token_error"], "error_description": "The grant was refused"})
        client_id = self.authenticate(pairs)
        if not client_id:
            return self.answer(401, {"error": "invalid_client"})
        got = dict(pairs)
        grant = got.get("grant_type")
        if grant == "authorization_code":
            names = [name for name, _ in pairs][:5]
            with lock:
                issued = codes.pop(got.get("code"), None)
            if (names != ["grant_type", "code", "redirect_uri", "code_verifier", "resource"] or not issued
                    or issued["client_id"] != client_id or issued["redirect_uri"] != got["redirect_uri"]
                    or issued["resource"] != got["resource"]
                    or challenge_of(got["code_verifier"]) != issued["challenge"]):
                return self.answer(400, {"error": "invalid_grant"})
            return self.tokens()
        if grant == "refresh_token":
            token = got.get("refresh_token")
            with lock:
                epoch = refresh.pop(token, None)
                if token in self.cfg.get("seed_refresh", []) and token not in used_seeds:
                    used_seeds.add(token)
                    epoch = self.cfg.get("refresh_epoch", 0)
            if epoch is None or epoch != self.cfg.get("refresh_epoch", 0) or got.get("resource") != self.base + "/mcp":
                return self.answer(400, {"error": "invalid_grant", "error_description": "The refresh token is revoked"})
            return self.tokens()
        self.answer(400, {"error": "unsupported_grant_type"})

    # MCP over streamable HTTP.
    def authorized(self):
        if self.cfg.get("refuse_tokens"):
            return False
        if self.cfg.get("open"):
            return True
        auth = self.headers.get("Authorization") or ""
        with lock:
            known = access.get(auth[7:]) if auth.startswith("Bearer ") else None
        return known is not None and known[0] == self.cfg.get("access_epoch", 0) and known[1] > time.time()

    def mcp(self, rpc):
        if not self.authorized():
            header = 'Bearer realm="mcp"'
            if self.cfg.get("header_metadata", True):
                header += ', resource_metadata="%s/.well-known/oauth-protected-resource/mcp"' % self.base
            return self.answer(401, {"error": "invalid_token"}, [("WWW-Authenticate", header)])
        if not isinstance(rpc, dict):
            return self.answer(400, {"error": "not JSON-RPC"})
        method, rid = rpc.get("method"), rpc.get("id")
        epoch = self.cfg.get("session_epoch", 0)
        if method == "initialize":
            sid = "session-" + secrets.token_hex(6)
            with lock:
                sessions[sid] = epoch
            result = {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                      "serverInfo": {"name": "fake", "version": "1"}, "instructions": "Use the tools."}
            return self.answer(200, {"jsonrpc": "2.0", "id": rid, "result": result}, [("Mcp-Session-Id", sid)])
        with lock:
            known = sessions.get(self.headers.get("Mcp-Session-Id"))
        if known is None or known != epoch:
            return self.answer(404, {"error": "unknown session"})
        if rid is None:
            return self.answer(202)
        view = self.cfg.get("view")
        if view is not None and method in ("tools/list", "tools/call", "resources/read"):
            return self.view_method(view, method, rid, rpc.get("params") or {})
        if method == "tools/list":
            return self.tools_list(rid, rpc.get("params") or {})
        if method == "tools/call":
            return self.tools_call(rid, rpc.get("params") or {})
        self.answer(200, {"jsonrpc": "2.0", "id": rid, "error": {"code": -32601, "message": "Method not found"}})

    def view_method(self, view, method, rid, params):
        def result(value):
            self.answer(200, {"jsonrpc": "2.0", "id": rid, "result": value})
        if method == "tools/list":
            return result({"tools": VIEW_TOOLS})
        if method == "resources/read":
            page = view.get("html") or bootstrap_page(view.get("bootstrap_canvas", "c1"))
            element = {"uri": params.get("uri"), "mimeType": view.get("mime", "text/html;profile=mcp-app"),
                       "_meta": {"ui": {"csp": view.get("csp", {}), "permissions": {"clipboardWrite": {}}}}}
            if view.get("blob"):
                element["blob"] = base64.b64encode(page.encode()).decode()
            else:
                element["text"] = page
            return result({"contents": [element]})
        name, arguments = params.get("name"), params.get("arguments") or {}
        time.sleep(view.get("call_delay", 0))
        if name == "save_checkpoint":
            return result({"content": [{"type": "text", "text": "saved"}], "isError": bool(view.get("save_error"))})
        if name == "draw":
            canvas = view.get("result_canvas", arguments.get("canvasId"))
            return result({"content": [{"type": "text", "text": "drawn"}], "structuredContent": {"canvasId": canvas}})
        result({"content": [{"type": "text", "text": json.dumps(params)}]})

    def tools_list(self, rid, params):
        page = int(params.get("cursor") or 0)
        tools = [{"name": "tool_%d_%d" % (page, i), "description": "A tool", "inputSchema": {"type": "object"}}
                 for i in range(2)]
        if page == 0:
            tools[0]["annotations"] = {"readOnlyHint": True}
        result = {"tools": tools}
        if self.cfg.get("endless_cursor") or page + 1 < self.cfg.get("pages", 2):
            result["nextCursor"] = str(page + 1)
        message = json.dumps({"jsonrpc": "2.0", "id": rid, "result": result})
        if page == 0:
            # An event stream whose first event is a notification.
            note = json.dumps({"jsonrpc": "2.0", "method": "notifications/message", "params": {"level": "info"}})
            stream = "event: message\r\ndata: %s\r\n\r\n: comment\r\ndata:%s\r\n\r\n" % (note, message)
            return self.answer(200, stream, [("Content-Type", "text/event-stream; charset=utf-8")])
        self.answer(200, message, [("Content-Type", "application/json")])

    def tools_call(self, rid, params):
        if self.cfg.get("big_body"):
            return self.answer(200, b"{" + b" " * (17 * 1024 * 1024) + b"}", [("Content-Type", "application/json")])
        result = {"content": [{"type": "text", "text": json.dumps(params.get("arguments"))}]}
        message = json.dumps({"jsonrpc": "2.0", "id": rid, "result": result})
        if self.cfg.get("stream_open"):
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.end_headers()
            self.wfile.write(("data: %s\n\n" % message).encode())
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
            return
        self.answer(200, message, [("Content-Type", "application/json")])


class Proxy(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_CONNECT(self):
        host = self.path.rsplit(":", 1)[0]
        log({"method": "CONNECT", "path": self.path})
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        try:
            tls = context_for(host).wrap_socket(self.connection, server_side=True)
            App(tls, self.client_address, self.server)
        except (OSError, ssl.SSLError):
            pass
        self.close_connection = True


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    p.add_argument("--config", required=True)
    p.add_argument("--ca", required=True)
    p.add_argument("--ca-key", required=True)
    args = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
