# Managed by Quillmark. Claude Code's status-line command.
# Saves the subscription limits of the status input into quillmark-usage.json beside Claude Code's
# settings, then runs the status-line command the user had before (kept in
# quillmark-statusline.chain) with the same input, so the user's own status line keeps working.
# It never fails and never holds Claude Code up for more than the chained command's 10 seconds.
# Python 3.8 or newer.
import json
import os
import signal
import subprocess
import sys
import time

HOOKS = os.path.dirname(os.path.abspath(__file__))
USAGE = os.path.join(os.path.dirname(HOOKS), "quillmark-usage.json")
CHAIN = os.path.join(HOOKS, "quillmark-statusline.chain")
FRESH_SECONDS = 3600
OLDER_WINDOW_SECONDS = 1800
CHAIN_TIMEOUT_SECONDS = 10


def number(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueError("not a number")
    return value


def takes_new(saved, new, fresh):
    if not isinstance(new, dict) or not new:
        return False
    if not fresh or not isinstance(saved, dict) or "resets_at" not in saved:
        return True
    if "resets_at" not in new:
        return True
    try:
        gap = number(new["resets_at"]) - number(saved["resets_at"])
        if gap < -OLDER_WINDOW_SECONDS:
            return False  # the new reading belongs to an older window
        used_new = number(new.get("used_percentage", 0))
        used_saved = number(saved.get("used_percentage", 0))
        if gap <= OLDER_WINDOW_SECONDS and used_new < used_saved:
            return False  # usage only grows within a window
    except Exception:
        pass
    return True


def save_limits(status):
    limits = status.get("rate_limits")
    if not isinstance(limits, dict) or not (limits.get("five_hour") or limits.get("seven_day")):
        return
    try:
        with open(USAGE, "rb") as f:
            saved = json.loads(f.read().decode("utf-8"))
        if not isinstance(saved, dict):
            saved = {}
    except Exception:
        saved = {}
    now = int(time.time())
    try:
        fresh = now - float(saved.get("updatedAt")) < FRESH_SECONDS
    except Exception:
        fresh = False
    merged = {"updatedAt": now}
    taken = False
    for key, new_key in (("fiveHour", "five_hour"), ("sevenDay", "seven_day")):
        new = limits.get(new_key)
        if takes_new(saved.get(key), new, fresh):
            merged[key] = new
            taken = True
        else:
            merged[key] = saved.get(key)
    if not taken:
        return
    temporary = "%s.%d.tmp" % (USAGE, os.getpid())
    try:
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(merged, f)
        os.replace(temporary, USAGE)
    except Exception:
        try:
            os.unlink(temporary)
        except Exception:
            pass


def run_chain(command, data):
    env = dict(os.environ)
    env["QUILLMARK_STATUSLINE"] = "1"  # a relay chained to itself stops here
    child = subprocess.Popen(command, shell=True, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             start_new_session=True)
    try:
        output, _ = child.communicate(data, timeout=CHAIN_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except Exception:
            pass
        child.communicate()
        return
    sys.stdout.buffer.write(output)
    sys.stdout.flush()


def main():
    data = sys.stdin.buffer.read()
    try:
        status = json.loads(data.decode("utf-8"))
        if isinstance(status, dict):
            save_limits(status)
    except Exception:
        pass
    try:
        with open(CHAIN, "rb") as f:
            command = f.read().decode("utf-8").strip()
    except Exception:
        command = ""
    if command and not os.environ.get("QUILLMARK_STATUSLINE"):
        try:
            run_chain(command, data)
        except Exception:
            pass


main()
sys.exit(0)
