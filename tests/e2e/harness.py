"""Drives the test build of the program (build/quillmark-test) through its control channel.

The program must run inside a display and a session bus: run the callers under
`xvfb-run -a dbus-run-session -- ...`. Every program gets a fresh temporary HOME and XDG folders.
"""
import ctypes
import http.server
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time


def program_path():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("QUILLMARK_TEST_BINARY", os.path.join(here, "..", "..", "build", "quillmark-test"))


def isolated_env(home):
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "NO_AT_BRIDGE": "1",
        "SHELL": "/bin/bash",  # the terminals' default shell, whatever runs the tests
    })
    return env


def mark_ai_setup_done(home):
    """Records the own agent's first-start set-up as finished, so its dialog stays away, unless the
    home already has the integrations file."""
    path = os.path.join(home, ".fernwick", "agent", "integrations.json")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump({"setupComplete": True, "commitProvider": None}, f)


def keys_never_repeat():
    """Turns the display's key auto-repeat off: on a loaded machine xdotool's release of a key can
    come later than the repeat delay, and the server would type the key twice. The virtual display
    resets its settings once its last client leaves, so this is done while the program is on it."""
    try:
        x11 = ctypes.CDLL("libX11.so.6")
    except OSError:
        return
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if display:
        x11.XAutoRepeatOff(display)
        x11.XCloseDisplay(display)


class Program:
    def __init__(self, args=(), home=None, env=None, ai_setup_done=True):
        self.home = home or tempfile.mkdtemp(prefix="qm-e2e-")
        self._own_home = home is None
        if ai_setup_done:
            mark_ai_setup_done(self.home)
        env = dict(isolated_env(self.home), **(env or {}))
        env["QUILLMARK_TEST_CONTROL"] = "1"
        self.started = time.monotonic()
        self.proc = subprocess.Popen([program_path(), *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, cwd=self.home, text=True, bufsize=1)
        self.lines = []  # every control line, with its arrival time under "_at"
        self._cond = threading.Condition()
        self._next_id = 0
        self.stderr = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._drain_stderr, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            raw = raw.strip()
            if not raw:
                continue
            try:
                line = json.loads(raw)
            except ValueError:
                line = {"raw": raw}
            line["_at"] = time.monotonic()
            with self._cond:
                self.lines.append(line)
                self._cond.notify_all()
        self.proc.stdout.close()
        with self._cond:
            self._cond.notify_all()

    def _drain_stderr(self):
        for raw in self.proc.stderr:
            self.stderr.append(raw)
        self.proc.stderr.close()

    def wait_for(self, predicate, timeout=30.0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self._pending(predicate):
                    raise TimeoutError("no matching line; seen: %r; stderr: %s" % (self.lines[-20:], "".join(self.stderr[-20:])))
                self._cond.wait(min(left, 0.2))

    def _pending(self, predicate):
        return any(predicate(line) for line in self.lines)

    def request(self, message, timeout=30.0):
        self._next_id += 1
        ident = self._next_id
        message = dict(message, id=ident)
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()
        line = self.wait_for(lambda l: l.get("id") == ident, timeout)
        if "error" in line:
            raise RuntimeError(line["error"])
        return line.get("value")

    def eval(self, body, window="main", timeout=30.0):
        """Runs `body` as the body of an async function in the page's main frame; returns its JSON value."""
        return self.request({"eval": body, "window": window}, timeout)

    def wait_loaded(self, window="main", timeout=30.0, since=None):
        """The page's load line for `window` (with `since`, one that arrived after that time)."""
        line = self.wait_for(lambda l: l.get("loaded") == window and (since is None or l["_at"] > since), timeout)
        keys_never_repeat()
        return line

    def poll(self, script, accept, timeout=30.0, every=0.25):
        """Evaluates `script` until `accept` takes its value; returns that value."""
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            value = self.eval(script)
            if accept(value):
                return value
            time.sleep(every)
        shown = " ".join(script.split())
        raise TimeoutError("condition not met within %g s (%s); last value: %r"
                           % (timeout, shown if len(shown) <= 160 else shown[:157] + "...", value))

    def screenshot(self, path, window="main"):
        return self.request({"screenshot": path, "window": window})

    def ipc_lines(self, name=None):
        with self._cond:
            return [l for l in self.lines if "ipc" in l and (name is None or l["ipc"] == name)]

    def wait_exit(self, timeout=20.0):
        return self.proc.wait(timeout)

    def stop(self):
        """Ends the program as a session's end would (terminate, then kill); the home stays."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self.proc.stdin.close()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)


class Checks:
    """The PASS/FAIL lines of a script of checks; `status` is its exit status."""

    def __init__(self):
        self.failures = []

    def __call__(self, name, ok, detail=""):
        print(("PASS " if ok else "FAIL ") + name + (f": {detail}" if detail and not ok else ""), flush=True)
        if not ok:
            self.failures.append(name)

    def status(self):
        return 1 if self.failures else 0


def html_pages(body_for):
    """A request handler class for a fake page server on 127.0.0.1: every GET answers 200 with the
    HTML body_for(path) gives, and its path is kept, in order, in the class's `seen` list."""

    class Pages(http.server.BaseHTTPRequestHandler):
        seen = []

        def do_GET(self):
            Pages.seen.append(self.path)
            body = body_for(self.path)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Pages


def wait_until(read, accept, timeout=30.0):
    """read() again every 0.2 s until accept(value) or the timeout; the last value read."""
    deadline = time.monotonic() + timeout
    value = read()
    while not accept(value) and time.monotonic() < deadline:
        time.sleep(0.2)
        value = read()
    return value


def find(within, selector, text):
    """Script for the first `selector` element under `within` whose trimmed text starts with `text`."""
    return ("[...%s.querySelectorAll(%s)].find(b => b.textContent.trim().startsWith(%s))"
            % (within, json.dumps(selector), json.dumps(text)))


def artifact(name):
    """Where a script's screenshot goes: $QUILLMARK_E2E_ARTIFACTS, else build/."""
    here = os.path.dirname(os.path.abspath(__file__))
    folder = os.environ.get("QUILLMARK_E2E_ARTIFACTS") or os.path.join(here, "..", "..", "build")
    return os.path.join(folder, name)


def invoke_js(cmd, args=None, method="POST"):
    """Page script that calls a command over the channel and returns {status, body}."""
    body = "" if method == "GET" else ", body: %s" % json.dumps(json.dumps(args or {}))
    return ("const r = await fetch('ipc://localhost/' + encodeURIComponent(%s), {method: %s%s});"
            "return {status: r.status, body: await r.text()};" % (json.dumps(cmd), json.dumps(method), body))


def project_home(files):
    """A fresh HOME with a folder "work" holding `files` ({name: text}); answers (home, work)."""
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    work = os.path.join(home, "work")
    os.makedirs(work)
    for name, text in files.items():
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    return home, work


def xdo(*args):
    """Runs xdotool (real keys and pointer moves through XTest); answers its output."""
    return subprocess.run(["xdotool", *args], check=True, timeout=30, capture_output=True, text=True).stdout


def activate(name="^Quillmark$"):
    """Gives the keyboard to the last window whose title matches `name`."""
    xdo("windowactivate", "--sync", window_id(name))


def forward(home, path):
    """A later launch with a path: the running program opens it (a folder's project, or a file)."""
    subprocess.run([program_path(), path], env=isolated_env(home), cwd=home, timeout=60, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def started(home, args=()):
    """The program on `home`, its page loaded and the splash gone."""
    s = Program(home=home, args=list(args))
    s.wait_loaded(timeout=60)
    s.poll("return !document.querySelector('.splash') && !!document.querySelector('.workspace');", bool, 60)
    return s


def show_tab(s, title):
    """Clicks the first tab of the active project whose text holds `title`."""
    s.poll("""const t = [...document.querySelectorAll('[role=tab]')].find(t => t.textContent.includes(%s));
        if (t) t.click(); return !!t;""" % json.dumps(title), bool, 30)


def screen_png(path):
    """Writes the whole X screen (tooltips and every window included) as a PNG, through libX11."""
    import ctypes
    import ctypes.util
    import struct
    import zlib

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                    ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]

    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XRootWindow.restype = ctypes.c_ulong
    x.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                            ctypes.c_ulong, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        screen = x.XDefaultScreen(display)
        width, height = x.XDisplayWidth(display, screen), x.XDisplayHeight(display, screen)
        image = x.XGetImage(display, x.XRootWindow(display, screen), 0, 0, width, height, 0xFFFFFFFF, 2).contents
        if image.bits_per_pixel != 32:
            raise RuntimeError("unexpected %d bits per pixel" % image.bits_per_pixel)
        raw = ctypes.string_at(image.data, image.bytes_per_line * height)
    finally:
        x.XCloseDisplay(display)
    rows = bytearray()
    for y in range(height):
        line = raw[y * image.bytes_per_line: y * image.bytes_per_line + width * 4]
        rows.append(0)
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]  # BGRX, least significant byte first
        rows += rgb

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
    return path


def window_id(name="^Quillmark$", timeout=30.0):
    """The X window id of the last window whose title matches `name`. A search that meets a window
    going away as it walks the tree (a tooltip, a menu) fails as a whole, so it is asked again until
    a window matches."""
    found = wait_until(lambda: subprocess.run(["xdotool", "search", "--name", name], timeout=30, capture_output=True, text=True),
                       lambda f: f.returncode == 0 and f.stdout.split(), timeout)
    if found.returncode != 0 or not found.stdout.split():
        raise TimeoutError("no window titled %s within %g s: %s" % (name, timeout, found.stderr.strip()))
    return found.stdout.split()[-1]


def focus_window(name="^Quillmark$"):
    """Gives the X keyboard focus to the window, also where no window manager runs (`activate` needs one)."""
    xdo("windowfocus", "--sync", window_id(name))


def press(*keys):
    xdo("key", "--clearmodifiers", "--delay", "60", *keys)


def type_text(text):
    xdo("type", "--delay", "60", text)


def real_click(s, element, button="1", at=(0.5, 0.5)):
    """A click through the X server on `element` (a page script expression), by default in its
    middle (`at`: the fractions of its width and height); button "3" is a right click."""
    x, y = s.poll("""const r = (%s)?.getBoundingClientRect();
        return r && r.width ? [Math.round(r.left + r.width * %f), Math.round(r.top + r.height * %f)] : null;"""
                  % (element, at[0], at[1]), bool, 30)
    xdo("mousemove", "--window", window_id(), str(x), str(y))
    xdo("click", button)
