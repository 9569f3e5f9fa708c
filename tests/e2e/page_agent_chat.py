#!/usr/bin/env python3
"""End-to-end check of the own agent's chat in the real program under Xvfb. The program runs as a
hard link in a temporary folder beside a fake "quillmark-agent" (Python, written here) that
answers each prompt line with a scripted turn of events: the user message, streamed text with a
code block, a tool call, and an answer that ends in a long error.

- With a loopback model connection (no key needed), "New Quillmark Agent" opens an agent tab; in
  its chat a prompt typed anywhere and sent with Enter comes back as the user message, followed by
  the model header, the streamed text with its code block, the finished tool line and the error
  line cut to 120 characters (screenshot agent-chat.png).
- Without a connection the "Choose a provider" notice shows and no tab opens (agent-notice.png).

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_agent_chat.py [--screenshot PATH]"""

import argparse
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact, program_path  # noqa: E402

MODEL = "fake-model-7"
ERROR = "E" * 200

FAKE_AGENT = r'''#!/usr/bin/env python3
import json, sys, termios

# The terminal would echo the prompt lines back into the event stream.
if sys.stdin.isatty():
    attrs = termios.tcgetattr(0)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(0, termios.TCSANOW, attrs)

def emit(event):
    print(json.dumps(event), flush=True)

print("fake agent " + " ".join(sys.argv[1:]), flush=True)
emit({"type": "sidecar_ready", "model": MODEL, "profile": "e2e"})
for line in sys.stdin:
    try:
        command = json.loads(line)
    except ValueError:
        continue
    if command.get("type") != "prompt":
        continue
    emit({"type": "agent_start"})
    emit({"type": "message_start", "message": {"role": "user", "content": [{"type": "text", "text": command["content"]}]}})
    emit({"type": "message_start", "message": {"role": "assistant", "content": []}})
    for delta in ["Here is ", "the fix:\n", "```python\n", "print('hi')\n", "```\n"]:
        emit({"type": "message_update", "assistantMessageEvent": {"type": "text_delta", "delta": delta}})
    emit({"type": "message_end", "message": {"role": "assistant", "model": MODEL, "stopReason": "toolUse"}})
    emit({"type": "tool_execution_start", "toolCallId": "call-1", "toolName": "bash", "args": {"command": "ls -la"}})
    print("plain text between events", flush=True)
    emit({"type": "tool_execution_end", "toolCallId": "call-1", "result": {"content": [{"type": "text", "text": "total 0\n(no files)"}]}})
    emit({"type": "message_start", "message": {"role": "assistant", "content": []}})
    emit({"type": "message_update", "assistantMessageEvent": {"type": "text_delta", "delta": "Done."}})
    emit({"type": "message_end", "message": {"role": "assistant", "model": MODEL, "stopReason": "error", "errorMessage": ERROR}})
    emit({"type": "turn_end"})
    emit({"type": "agent_end"})
'''.replace("MODEL", json.dumps(MODEL)).replace("ERROR", json.dumps(ERROR))

# The messages of the chat on screen: role and text.
CHAT = """
const view = [...document.querySelectorAll('.chat-view')].find(v => !v.classList.contains('chat-view-hidden'));
if (!view) return null;
return [...view.querySelectorAll('.chat-message')].map(m => [m.dataset.role, m.innerText.trim()]);
"""



def picture(s, path):
    """A screenshot once the page has drawn its last change."""
    s.eval("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    s.screenshot(path)
    print("screenshot:", path, flush=True)


def click_menu_item(s, target_selector, label):
    """Right-clicks the element and picks the entry of the menu that opens."""
    s.eval("const el = document.querySelector(%s); const r = el.getBoundingClientRect();"
           "el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 40}));"
           "return true;" % json.dumps(target_selector))
    s.poll("return [...document.querySelectorAll('[role=menu] [role=menuitem]')].some(b => b.textContent.trim() === %s && !b.disabled);"
           % json.dumps(label), bool, 30)
    s.eval("[...document.querySelectorAll('[role=menu] [role=menuitem]')].find(b => b.textContent.trim() === %s).click(); return true;"
           % json.dumps(label))


def start(home):
    s = Program(home=home, env={"QM_E2E_NO_KEY": ""})
    s.wait_loaded(timeout=60)
    s.poll("return !document.querySelector('.splash') && !!document.querySelector('.empty-workspace');", bool, 60)
    return s


def write_connection(home):
    folder = os.path.join(home, ".fernwick", "agent")
    os.makedirs(folder)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"provider": "openai", "model": MODEL, "baseUrl": "http://127.0.0.1:9/v1", "apiKeyEnv": "QM_E2E_NO_KEY"}, f)


def in_program(check, name, connection, case):
    """Runs `case` on a program with a fresh home (with a loopback model connection or none)."""
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    if connection:
        write_connection(home)
    s = start(home)
    try:
        case(s)
    except TimeoutError as error:
        check(name, False, str(error))
    finally:
        s.stop()
        shutil.rmtree(home, ignore_errors=True)


# Records whether the empty workspace said that the agent is starting, however briefly.
WATCH_STARTING = """
window.__sawStarting = false;
const seen = () => { if (document.querySelector('.empty-workspace')?.textContent.includes('Starting the Quillmark agent…')) window.__sawStarting = true; };
new MutationObserver(seen).observe(document.body, {childList: true, subtree: true, characterData: true});
return true;
"""


def chat_case(s, check, screenshot):
    s.eval(WATCH_STARTING)
    click_menu_item(s, ".empty-workspace", "New Quillmark Agent")
    s.poll("return !!document.querySelector('.pane-active .chat-view');", bool, 60)
    check("New Quillmark Agent opens an agent tab", True)
    check('the empty workspace says "Starting the Quillmark agent…" meanwhile', s.eval("return window.__sawStarting;") is True)
    click_menu_item(s, ".pane-active", "Show Chat UI")
    s.poll(CHAT, lambda v: v == [], 30)
    # A key typed with nothing focused goes to the chat's input, which takes the focus; the rest is
    # typed there, and Enter sends.
    s.eval("document.activeElement && document.activeElement.blur();"
           "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'E', bubbles: true, cancelable: true})); return true;")
    typed = s.eval("const t = document.querySelector('.pane-active .chat-input textarea'); return [t.value, document.activeElement === t];")
    check("a key typed anywhere goes to the chat's input", typed == ["E", True], typed)
    s.eval("const t = document.querySelector('.pane-active .chat-input textarea');"
           "t.setRangeText('xplain the fix', t.value.length, t.value.length, 'end'); t.dispatchEvent(new Event('input', {bubbles: true}));"
           "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})); return true;")
    cut = "agent error: " + "E" * 119 + "…"
    messages = s.poll(CHAT, lambda v: bool(v) and any(t == cut for _, t in v), 60)
    check("the chat shows the prompt", messages[0] == ["user", "Explain the fix"], messages)
    check("the model header comes first in each answer", messages[1] == ["system", MODEL] and messages[4] == ["system", MODEL], messages)
    code = s.eval("return [...document.querySelectorAll('.pane-active .chat-code')].map(c => [c.querySelector('.chat-code-bar span').textContent, c.querySelector('pre').textContent]);")
    check("the streamed text shows with its code block", code == [["python", "print('hi')"]] and messages[2][0] == "assistant"
          and messages[2][1].startswith("Here is the fix:") and messages[5] == ["assistant", "Done."], (code, messages))
    tool = [" ".join(t.split()) for r, t in messages if r == "tool"]
    check("the tool line is finished with its result's first line", tool == ['▸ bash "ls -la" → total 0'], tool)
    check("the error line is cut to 120 characters", messages[-1] == ["system", cut], messages[-1])
    check("the input is empty after sending", s.eval("return document.querySelector('.pane-active .chat-input textarea').value;") == "")
    picture(s, screenshot)


def no_key_case(s, check, screenshot):
    click_menu_item(s, ".empty-workspace", "New Quillmark Agent")
    title = s.poll("const h = document.querySelector('.agent-notice h3'); return h && h.textContent;", bool, 60)
    check('without a key the "Choose a provider" notice shows', title == "Choose a provider for the Quillmark agent", title)
    tabs = s.eval("return document.querySelectorAll('.terminal-pane').length;")
    check("without a key no tab opens", tabs == 0, tabs)
    picture(s, screenshot)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--screenshot", default=artifact("agent-chat.png"))
    args = ap.parse_args()
    os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
    check = Checks()

    # The agent is found beside the running program: a hard link in the build folder (the same
    # file system) with the fake beside it.
    program = os.path.abspath(program_path())
    folder = tempfile.mkdtemp(prefix="qm-agent-", dir=os.path.dirname(program))
    try:
        os.link(program, os.path.join(folder, "quillmark-test"))
        agent = os.path.join(folder, "quillmark-agent")
        with open(agent, "w") as f:
            f.write(FAKE_AGENT)
        os.chmod(agent, 0o755)
        os.environ["QUILLMARK_TEST_BINARY"] = os.path.join(folder, "quillmark-test")
        in_program(check, "the own agent's chat", True, lambda s: chat_case(s, check, args.screenshot))
        notice = os.path.join(os.path.dirname(args.screenshot), "agent-notice.png")
        in_program(check, 'without a key the "Choose a provider" notice', False, lambda s: no_key_case(s, check, notice))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
