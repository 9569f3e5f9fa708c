#!/usr/bin/env python3
"""End-to-end check of conversation resume in the real program under Xvfb: a terminal tab runs a
stand-in "claude" (a small sh script on PATH that prints its arguments and folder, reports its
conversation the way the agents' hooks do and stays running); after the program is ended and
started again, the restored tab runs "claude --resume <id>" in the reported folder.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/agent_resume.py"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import Program  # noqa: E402
from page_terminal import TEXTS, type_line  # noqa: E402

ALL_TEXT = "const t = window.__quillmarkTerminalTexts && window.__quillmarkTerminalTexts(); return t ? Object.values(t).join('\\n') : null;"

FAKE_CLAUDE = """#!/bin/sh
printf 'claude args:'
for a in "$@"; do printf ' [%s]' "$a"; done
printf ' in %s\\n' "$(pwd)"
printf '{"agent":"claude","id":"c-e2e","cwd":"%s"}' "$(pwd)" > "$QUILLMARK_SESSION_REPORT.$$.tmp"
mv "$QUILLMARK_SESSION_REPORT.$$.tmp" "$QUILLMARK_SESSION_REPORT"
printf 'claude reported\n'
read line
"""


def main():
    home = tempfile.mkdtemp(prefix="qm-e2e-resume-")
    bin_dir = os.path.join(home, "bin")
    project = os.path.join(home, "project")
    os.makedirs(bin_dir)
    os.makedirs(project)
    with open(os.path.join(bin_dir, "claude"), "w") as f:
        f.write(FAKE_CLAUDE)
    os.chmod(os.path.join(bin_dir, "claude"), 0o755)
    # Login shells set PATH afresh from /etc/profile; the home's profile puts the stand-in first again.
    with open(os.path.join(home, ".profile"), "w") as f:
        f.write(f'PATH="{bin_dir}:$PATH"\n')
    os.environ["PATH"] = bin_dir + ":" + os.environ["PATH"]
    failures = []

    def check(name, ok, detail=""):
        print(("PASS " if ok else "FAIL ") + name + (f": {detail}" if detail and not ok else ""), flush=True)
        if not ok:
            failures.append(name)

    s = Program(home=home)
    try:
        s.wait_loaded(timeout=60)
        s.poll("return !!document.querySelector('.tab-add');", bool, 30)
        s.eval("document.querySelector('.tab-add').click(); return true;")
        s.poll("return !!document.querySelector('.menu button');", bool)
        s.eval("document.querySelector('.menu button').click(); return true;")
        s.poll(TEXTS, lambda v: v and any(t.strip() for t in v.values()), 30)
        type_line(s, f"cd '{project}' && claude --model fast")
        # The stand-in prints its line in several writes, then reports its conversation: the
        # program is ended only once the report is there, as an agent's hook would have written it.
        text = s.poll(ALL_TEXT, lambda v: v and "claude reported" in v, 30)
        check("the stand-in claude runs in the tab", f"claude args: [--model] [fast] in {project}" in text, text)
    finally:
        s.stop()

    s = Program(home=home)
    try:
        s.wait_loaded(timeout=60)
        # The restored scrollback holds the first run's lines: the resumed run's report line comes
        # after its "--resume" line, once that line is whole.
        resumed = lambda v: v and "[--resume]" in v and "claude reported" in v[v.index("[--resume]"):]  # noqa: E731
        try:
            text = s.poll(ALL_TEXT, resumed, 90)
        except TimeoutError:
            text = s.eval(ALL_TEXT)
        check("the restored tab resumes the reported conversation in its folder",
              text is not None and f"claude args: [--resume] [c-e2e] in {project}" in text, text)
    finally:
        s.stop()
    print("stderr tail:\n" + "".join(s.stderr[-15:]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
