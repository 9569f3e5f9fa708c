# Managed by Quillmark. Inert outside its PTYs.
# Run by an agent's session hooks as `python3 quillmark-session.py <agent>` with the hook's JSON on
# standard input. Inside a Quillmark terminal (QUILLMARK_SESSION_REPORT set) it writes which agent
# conversation runs there, so the terminal can resume it. It never prints, never fails the agent and
# never reads conversation contents. Python 3.8 or newer.
import json
import os
import sys

HOOK_AGENTS = ("claude", "codex", "gemini", "qwen", "copilot", "cursor", "grok", "droid")
PERMISSION_MODES = ("default", "manual", "acceptEdits", "plan", "dontAsk", "auto", "bypassPermissions")
REPORTED_MODES = {
    "claude": PERMISSION_MODES,
    "grok": ("default", "auto", "plan", "bypassPermissions"),
    "codex": ("default", "bypassPermissions"),
}
EXECUTABLES = {
    "claude": "claude", "codex": "codex", "gemini": "gemini", "qwen": "qwen",
    "copilot": "copilot", "cursor-agent": "cursor", "grok": "grok", "droid": "droid",
}
PACKAGES = (
    ("/@anthropic-ai/claude-code/", "claude"),
    ("/@openai/codex/", "codex"),
    ("/@google/gemini-cli/", "gemini"),
    ("/@qwen-code/qwen-code/", "qwen"),
    ("/@github/copilot/", "copilot"),
    ("/cursor-agent/", "cursor"),
    ("/@xai-official/grok/", "grok"),
)
SHELLS = ("sh", "bash", "zsh", "dash", "fish", "env")
APPROVAL_FLAGS = {"--yolo": False, "-y": False, "--approval-mode": True}
CARRIED_FLAGS = {
    "cursor": {"--force": False, "-f": False, "--yolo": False, "--plan": False, "--mode": True, "--sandbox": True},
    "gemini": APPROVAL_FLAGS,
    "qwen": APPROVAL_FLAGS,
}
CLAUDE_VALUE_OPTIONS = (
    "--model", "--effort", "--agent", "--settings", "--name", "-n", "--session-id", "--system-prompt",
    "--append-system-prompt", "--system-prompt-file", "--append-system-prompt-file",
)
CLAUDE_PLAIN_OPTIONS = ("--continue", "-c", "--allow-dangerously-skip-permissions", "--verbose")
MAX_WALK = 10


def text(value):
    return value if isinstance(value, str) and value else None


def process(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        raw = f.read().rstrip(b"\0")
    with open("/proc/%d/stat" % pid, "rb") as f:
        stat = f.read()
    args = [a.decode("utf-8", "replace") for a in raw.split(b"\0")] if raw else []
    return args, int(stat[stat.rindex(b")") + 1:].split()[1])


def launching_agent():
    # Agents run each other's hooks (Codex, Grok and Cursor run Claude Code's), so the process that
    # launched the hook names the agent, not the configured argument.
    pid = os.getppid()
    for _ in range(MAX_WALK):
        if pid <= 1:
            return None
        args, parent = process(pid)
        if not args:
            return None
        name = args[0].rsplit("/", 1)[-1].lower()
        if name in EXECUTABLES:
            return EXECUTABLES[name], args[1:]
        if name in ("node", "bun"):
            for i, arg in enumerate(args[1:], 1):
                if not arg.startswith("-"):
                    script = arg.replace("\\", "/")
                    for folder, agent in PACKAGES:
                        if folder in script:
                            return agent, args[i + 1:]
                    break
        if name.lstrip("-") not in SHELLS:
            return None
        pid = parent
    return None


def headless(agent, args):
    for arg in args:
        if arg in ("-p", "--print", "--prompt") or arg.startswith(("--print=", "--prompt=")):
            return True
    return agent == "codex" and "exec" in args


def pick_flags(args, table):
    picked = []
    i = 0
    while i < len(args) and args[i] != "--":
        arg = args[i]
        name = arg.split("=", 1)[0]
        if name in table:
            picked.append(arg)
            if table[name] and "=" not in arg and i + 1 < len(args):
                i += 1
                picked.append(args[i])
        i += 1
    return picked


def claude_mode(args):
    # Any argument whose role is unknown gives no mode: a guess must never widen permissions.
    mode = None
    i = 0
    while i < len(args) and args[i] != "--":
        arg = args[i]
        if arg == "--dangerously-skip-permissions":
            mode = "bypassPermissions"
        elif arg == "--permission-mode":
            if i + 1 < len(args):
                i += 1
                mode = args[i]
        elif arg.startswith("--permission-mode="):
            mode = arg[len("--permission-mode="):]
        elif "=" in arg and arg.split("=", 1)[0] in CLAUDE_VALUE_OPTIONS + ("--resume", "-r"):
            pass
        elif arg in CLAUDE_VALUE_OPTIONS:
            i += 1
        elif arg in ("--resume", "-r"):
            if i + 1 < len(args) and not args[i + 1].startswith("-"):
                i += 1
        elif arg not in CLAUDE_PLAIN_OPTIONS:
            return None
        i += 1
    return mode if mode in PERMISSION_MODES else None


def previous_report(path):
    try:
        with open(path, "rb") as f:
            report = json.loads(f.read().decode("utf-8"))
        return report if isinstance(report, dict) else None
    except Exception:
        return None


def main():
    path = os.environ.get("QUILLMARK_SESSION_REPORT")
    if not path:
        return
    configured = sys.argv[1] if len(sys.argv) > 1 else ""
    data = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    if not isinstance(data, dict):
        return
    session = None
    for key in ("session_id", "sessionId", "conversation_id"):
        session = text(data.get(key))
        if session:
            break
    if not session or text(data.get("agent_id")):
        return  # a subagent never owns the terminal
    cwd = text(data.get("cwd"))
    if cwd is None:
        roots = data.get("workspace_roots")
        cwd = text(roots[0]) if isinstance(roots, list) and roots else None

    previous = previous_report(path)
    same = previous is not None and previous.get("id") == session and previous.get("agent") in HOOK_AGENTS
    start = data.get("hook_event_name") == "SessionStart"
    launcher = None
    if start or not same:
        try:
            launcher = launching_agent()
        except Exception:
            launcher = None

    if launcher is not None:
        agent, args = launcher
        if headless(agent, args):
            return  # headless runs never own the terminal
    elif same:
        agent = previous["agent"]
    elif configured == "claude" and ("cursor_version" in data or "CURSOR_VERSION" in os.environ):
        return  # Cursor running Claude Code's hooks
    elif configured == "cursor":
        return  # Cursor's global hooks also run in its editor
    elif configured in HOOK_AGENTS:
        agent = configured
    else:
        return

    report = {"agent": agent, "id": session, "cwd": cwd}
    if agent == "claude" and text(data.get("transcript_path")):
        report["path"] = data["transcript_path"]
    if agent in CARRIED_FLAGS:
        if launcher is not None:
            flags = pick_flags(launcher[1], CARRIED_FLAGS[agent])
        elif same and isinstance(previous.get("flags"), list):
            flags = previous["flags"]
        else:
            flags = []
        if flags:
            report["flags"] = flags
    if agent in REPORTED_MODES:
        mode = text(data.get("permission_mode")) or text(data.get("permissionMode"))
        if mode is None and agent == "claude" and start:
            mode = claude_mode(launcher[1]) if launcher is not None else None
        elif mode is None and same:
            mode = previous.get("permission_mode")
        if mode in REPORTED_MODES[agent]:
            report["permission_mode"] = mode

    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(report, f)
    os.replace(temporary, path)


try:
    main()
except Exception:
    pass
