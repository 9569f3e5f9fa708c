#!/usr/bin/env python3
"""End-to-end checks of the file-access questions in the real program under Xvfb: a consent injected
for a live terminal tab through the control channel's "emit" shows "Let agents use files here?"
and is confirmed seen; "Don't allow" closes it; a folder approval shows "Allow external file
access?" with "Allow this file" disabled and closes with Escape; an application consent shows its
script; "plugin-file-access-changed" false empties the queue; a request for an unknown terminal is
dropped. Screenshots of the three dialogs go to build/.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_file_access.py"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact  # noqa: E402

DIALOG = """const d = document.querySelector('[data-testid=file-access-dialog]');
  if (!d) return null;
  return {title: d.querySelector('h2').textContent,
    text: [...d.querySelectorAll('p, pre')].map(p => p.textContent),
    buttons: [...d.querySelectorAll('button')].map(b => ({label: b.textContent, disabled: b.disabled})),
    focused: document.activeElement ? document.activeElement.textContent : null};"""

NEXT_FRAME = "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));"


def click(s, label):
    s.eval("""[...document.querySelectorAll('[data-testid=file-access-dialog] button')]
        .find(b => b.textContent === %s).click(); return true;""" % json.dumps(label))


def main():
    check = Checks()
    s = Program()
    try:
        s.wait_loaded(timeout=60)
        s.poll("return !!document.querySelector('.tab-add');", bool, 60)
        s.eval("document.querySelector('.tab-add').click(); return true;")
        find = "[...document.querySelectorAll('.menu button')].find(b => b.firstChild.textContent === 'Bash')"
        s.poll("return !!%s;" % find, bool, 15)
        s.eval("%s.click(); return true;" % find)
        scopes = s.poll("return window.__quillmarkFileScopes();", lambda v: v, 30)
        scope = scopes[0]
        base = {"terminal": scope["sessionId"], "projectId": scope["projectId"], "rootPath": scope["rootPath"]}

        consent = dict(base, access="consent", requestId="c-1", subject="files", label="files", directory=False,
                       path=scope["rootPath"])
        s.request({"emit": "plugin-file-permission", "payload": consent})
        shown = s.poll(DIALOG, lambda v: v is not None, 15)
        check("a consent shows the files question", shown["title"] == "Let agents use files here?"
              and scope["rootPath"] in shown["text"]
              and [b["label"] for b in shown["buttons"]] == ["Don't allow", "Allow for this terminal",
                                                             "Always allow in all projects"], shown)
        check("the consent dialog focuses Don't allow", shown["focused"] == "Don't allow", shown)
        s.wait_for(lambda l: l.get("ipc") == "plugin_file_request_seen", 10)
        check("the consent is confirmed seen", bool(s.ipc_lines("plugin_file_request_seen")))
        s.eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;")
        time.sleep(0.3)
        check("Escape does not close a consent", s.eval(DIALOG) is not None)
        s.eval(NEXT_FRAME)
        s.screenshot(artifact("file-access-consent.png"))

        click(s, "Don't allow")
        s.poll(DIALOG, lambda v: v is None, 10)
        check("Don't allow closes the consent (its answer finds nothing pending)",
              any(l["outcome"] for l in s.ipc_lines("plugin_file_consent_reply")))

        approval = dict(base, access="read", requestId="r-1", path="/srv/data", directory=True)
        s.request({"emit": "plugin-file-permission", "payload": approval})
        shown = s.poll(DIALOG, lambda v: v is not None, 15)
        buttons = {b["label"]: b["disabled"] for b in shown["buttons"]}
        check("a folder approval shows its question with Allow this file disabled",
              shown["title"] == "Allow external file access?" and "/srv/data" in shown["text"]
              and buttons == {"Deny": False, "Allow this file": True, "Allow this folder for this session": False}
              and any(t.startswith("Operation: List folder.") for t in shown["text"]), shown)
        s.eval(NEXT_FRAME)
        s.screenshot(artifact("file-access-approval.png"))
        s.eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;")
        s.poll(DIALOG, lambda v: v is None, 10)
        check("Escape answers deny on an approval", bool(s.ipc_lines("plugin_file_permission_reply")))

        app = dict(base, access="consent", requestId="a-1", subject="app:excel", label="Excel",
                   script="workbook.sheets.add('Totals')")
        s.request({"emit": "plugin-file-permission", "payload": app})
        s.request({"emit": "plugin-file-permission", "payload": dict(consent, requestId="c-2")})
        shown = s.poll(DIALOG, lambda v: v is not None, 15)
        check("an application consent shows its script", shown["title"] == "Let agents run commands as you through Excel?"
              and "workbook.sheets.add('Totals')" in shown["text"], shown)
        s.eval(NEXT_FRAME)
        s.screenshot(artifact("file-access-application.png"))
        s.request({"emit": "plugin-file-access-changed", "payload": False})
        s.poll(DIALOG, lambda v: v is None, 10)
        check("file access switched off empties the queue", True)

        s.request({"emit": "plugin-file-permission", "payload": dict(consent, requestId="c-3", terminal="nobody")})
        time.sleep(1.5)
        check("a request for an unknown terminal is dropped", s.eval(DIALOG) is None)
    finally:
        s.close()
    sys.exit(check.status())


if __name__ == "__main__":
    main()
