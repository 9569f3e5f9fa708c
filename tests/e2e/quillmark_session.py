"""Drives the test build of the program (build/quillmark-test) through its control channel:
JSON lines on standard input evaluate page scripts and take screenshots; observations come back on
standard output. Runs under xvfb-run and dbus-run-session with HOME and the XDG folders in a
temporary folder, so nothing touches the real home."""

import json
import os
import queue
import subprocess
import threading
import time


class Session:
    def __init__(self, root, home, program="build/quillmark-test"):
        env = dict(os.environ)
        env.update(
            HOME=home,
            XDG_DATA_HOME=os.path.join(home, ".local/share"),
            XDG_CONFIG_HOME=os.path.join(home, ".config"),
            XDG_CACHE_HOME=os.path.join(home, ".cache"),
            QUILLMARK_TEST_CONTROL="1",
            SHELL="/bin/bash",
        )
        self.proc = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 1400x900x24", "dbus-run-session", "--", os.path.join(root, program)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
            cwd=home,
            text=True,
            bufsize=1,
        )
        self.lines = queue.Queue()
        self.stderr = []
        self.next_id = 0
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read_out(self):
        for line in self.proc.stdout:
            try:
                self.lines.put(json.loads(line))
            except json.JSONDecodeError:
                pass

    def _read_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line.rstrip("\n"))

    def wait_for(self, predicate, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            try:
                msg = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None:
                    raise RuntimeError("program exited: " + "\n".join(self.stderr[-30:]))
                continue
            if predicate(msg):
                return msg
        raise TimeoutError("no matching message")

    def request(self, body, timeout=30):
        self.next_id += 1
        ident = self.next_id
        body = dict(body, id=ident)
        self.proc.stdin.write(json.dumps(body) + "\n")
        self.proc.stdin.flush()
        msg = self.wait_for(lambda m: m.get("id") == ident, timeout)
        if "error" in msg:
            raise RuntimeError(msg["error"])
        return msg.get("value")

    def eval(self, script, timeout=30):
        return self.request({"eval": script}, timeout)

    def poll(self, script, accept, timeout=30, every=0.25):
        end = time.time() + timeout
        value = None
        while time.time() < end:
            value = self.eval(script)
            if accept(value):
                return value
            time.sleep(every)
        raise TimeoutError(f"condition not met; last value: {value!r}")

    def screenshot(self, path):
        return self.request({"screenshot": path})

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
