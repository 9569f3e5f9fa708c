#!/usr/bin/env python3
"""End-to-end checks of the file-access questions in the real program under Xvfb: a consent injected
for a live terminal tab through the control channel's "emit" shows "Let agents use files here?"
and is confirmed seen; "Don't allow" closes it; a folder approval shows "Allow external file
access?" with "Allow this file" disabled and closes with Escape; an application consent shows its
script; "plugin-file-access-changed" false empties the queue; a request for an unknown terminal is
dropped. With real keys (xdotool): two queued approvals each come up with "Deny" focused and
Escape denies both; two queued consents each come up with "Don't allow" focused. Dialogs over
Settings: a confirmation opened by a real click takes the focus, keeps Tab inside itself and closes
alone on Escape, the focus going back to the button behind; the shared confirmation ("Remove …?")
does the same with Cancel focused; the document review shows its title as a dialog title.
Screenshots go to build/.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_file_access.py"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, activate, artifact, find, wait_until, window_id, xdo  # noqa: E402

DIALOG = """const d = document.querySelector('[data-testid=file-access-dialog]');
  if (!d) return null;
  return {title: d.querySelector('h2').textContent,
    text: [...d.querySelectorAll('p, pre')].map(p => p.textContent),
    buttons: [...d.querySelectorAll('button')].map(b => ({label: b.textContent, disabled: b.disabled})),
    focused: document.activeElement ? document.activeElement.textContent : null};"""

NEXT_FRAME = "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));"


# Recorded answers of the file-access questions, as the page sends them.
RECORD_REPLIES = """if (!window.__replies) {
    window.__replies = [];
    const send = window.fetch;
    window.fetch = (url, init) => {
      if (/plugin_file_(permission|consent)_reply$/.test(String(url))) window.__replies.push(JSON.parse(init.body));
      return send(url, init);
    };
  }
  return true;"""

# Where the keyboard is: the focused element's text, whether it is disabled, and the title of the
# modal dialog holding it (null outside every one).
FOCUS = """const a = document.activeElement;
  const m = a && a.closest('[aria-modal=true]');
  return {text: a ? a.textContent.trim() : null, disabled: !!(a && a.disabled),
    modal: m ? (m.querySelector('h2')?.textContent ?? m.getAttribute('aria-label')) : null};"""


def press(keys):
    xdo("key", "--clearmodifiers", keys)


def real_click(s, element):
    """A pointer click through the X server on the middle of the element `element` finds."""
    x, y = s.eval("""const e = %s; e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];""" % element)
    xdo("mousemove", "--window", window_id(), str(x), str(y))
    xdo("click", "1")


def click(s, label):
    s.eval("""[...document.querySelectorAll('[data-testid=file-access-dialog] button')]
        .find(b => b.textContent === %s).click(); return true;""" % json.dumps(label))


def queued_questions(s, check, base):
    """Two approvals, then two consents, queued at once and answered with real keys."""
    s.eval(RECORD_REPLIES)
    activate()
    for n in (1, 2):
        s.request({"emit": "plugin-file-permission",
                   "payload": dict(base, access="read", requestId="q-%d" % n, path="/srv/q%d" % n, directory=False)})
    seen = []
    for n in (1, 2):
        wait_until(lambda: s.eval(DIALOG), lambda v: v is not None and "/srv/q%d" % n in v["text"], 15)
        s.eval(NEXT_FRAME)
        seen.append(s.eval(FOCUS))
        if n == 2:
            s.screenshot(artifact("file-access-second-approval.png"))
        press("Escape")
    gone = wait_until(lambda: s.eval(DIALOG), lambda v: v is None, 10)
    replies = wait_until(lambda: s.eval("return window.__replies;"), lambda v: len(v) >= 2, 10)
    check("each queued approval comes up with Deny focused",
          seen == [{"text": "Deny", "disabled": False, "modal": "Allow external file access?"}] * 2, seen)
    check("Escape denies both queued approvals", gone is None and replies == [
        {"requestId": "q-1", "decision": "deny"}, {"requestId": "q-2", "decision": "deny"}], (gone, replies))

    titles = ["Let agents use files here?", "Let agents run commands as you through Excel?"]
    s.request({"emit": "plugin-file-permission", "payload": dict(base, access="consent", requestId="qc-1", subject="files")})
    s.request({"emit": "plugin-file-permission",
               "payload": dict(base, access="consent", requestId="qc-2", subject="app:excel", label="Excel")})
    seen = []
    for title in titles:
        wait_until(lambda: s.eval(DIALOG), lambda v: v is not None and v["title"] == title, 15)
        s.eval(NEXT_FRAME)
        seen.append(s.eval(FOCUS))
        press("Return")
    gone = wait_until(lambda: s.eval(DIALOG), lambda v: v is None, 10)
    replies = wait_until(lambda: s.eval("return window.__replies;"), lambda v: len(v) >= 4, 10)[2:]
    check("each queued consent comes up with Don't allow focused, and Enter answers it",
          seen == [{"text": "Don't allow", "disabled": False, "modal": t} for t in titles] and gone is None
          and replies == [{"requestId": "qc-1", "decision": "deny"}, {"requestId": "qc-2", "decision": "deny"}],
          (seen, replies))


def review_fixture(home):
    """A document provider folder that "Add an editor…" can review and install."""
    folder = os.path.join(home, "providers", "dialog-viewer")
    os.makedirs(folder)
    manifest = {"protocol": "quillmark.document-provider/1", "id": "com.example.dialogs", "name": "Dialog viewer",
                "version": "1.0.0", "description": "A fixture provider.", "entry": "index.html",
                "fileTypes": [{"label": "Dialog file", "extensions": ["dlg"], "mimeTypes": ["application/x-dlg"]}],
                "capabilities": ["view"], "maxBytes": 1048576}
    with open(os.path.join(folder, "quillmark-provider.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write("<!doctype html><html><body></body></html>")
    return folder


def walk_tab(check, s, name, modal, allowed):
    """Tab and Shift+Tab, four times each, never leave the dialog `modal`."""
    visited = []
    for keys in ["Tab"] * 4 + ["shift+Tab"] * 4:
        press(keys)
        s.eval(NEXT_FRAME)
        visited.append(s.eval(FOCUS))
    check(name, all(v["modal"] == modal and v["text"] in allowed for v in visited), visited)


def settings_dialogs(check):
    """Dialogs opened over Settings keep the keyboard, and Escape closes them alone."""
    home = tempfile.mkdtemp(prefix="qm-e2e-dialogs-")
    folder = review_fixture(home)
    s = Program(home=home)
    try:
        s.wait_loaded(timeout=60)
        s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
        s.poll("return !document.querySelector('.splash') && !!document.querySelector('.project-card-active, .dock-project');", bool, 60)
        s.eval("window.dispatchEvent(new CustomEvent('app-open-settings', {detail: 'plugins'})); return true;")
        connect = find("document", ".settings-body button", "Connect agents")
        s.poll("return !!%s && !%s.disabled;" % (connect, connect), bool, 60)
        activate()
        real_click(s, connect)
        title = "Connect plugins to your agents"
        shown = wait_until(lambda: s.eval(FOCUS), lambda v: v["modal"] == title, 15)
        check("a confirmation opened by a click takes the focus on Cancel", shown == {"text": "Cancel", "disabled": False, "modal": title}, shown)
        s.screenshot(artifact("settings-confirmation.png"))
        walk_tab(check, s, "Tab stays inside the confirmation", title, ["Cancel", "Connect agents"])
        press("Escape")
        back = wait_until(lambda: s.eval(FOCUS), lambda v: v["modal"] != title, 10)
        check("Escape closes only the confirmation, the focus back on its button",
              back == {"text": "Connect agents", "disabled": False, "modal": "Settings"}, back)
        press("Escape")
        closed = wait_until(lambda: s.eval("return !document.querySelector('.settings-dialog');"), bool, 10)
        check("a second Escape closes Settings", closed)

        # The document review, then the shared confirmation over Settings.
        s.eval("window.dispatchEvent(new CustomEvent('app-open-settings', {detail: 'documents'})); return true;")
        add = find("document", "[data-testid=documents-settings] button", "Add an editor…")
        s.poll("return !!%s;" % add, bool, 30)
        s.request({"choose": [folder]})
        real_click(s, add)
        review = wait_until(lambda: s.eval(FOCUS), lambda v: v["modal"] == "Install Dialog viewer?", 15)
        heading = s.eval("""const h = document.querySelector('.document-review #document-review-title');
            const c = getComputedStyle(h); return [h.tagName, c.textTransform, c.fontSize];""")
        check("the review comes up with Cancel focused, its title a dialog title",
              review["text"] == "Cancel" and heading == ["H2", "none", "15px"], (review, heading))
        s.eval(NEXT_FRAME)
        s.screenshot(artifact("document-review-title.png"))
        press("Escape")
        left = wait_until(lambda: s.eval(FOCUS), lambda v: v["modal"] != "Install Dialog viewer?", 10)
        check("Escape closes the review alone", left["modal"] == "Settings", left)

        s.request({"choose": [folder]})
        s.eval("%s.click(); return true;" % add)
        s.poll("return !!document.querySelector('.document-review');", bool, 15)
        s.eval("%s.click(); return true;" % find("document.querySelector('.document-review')", "button", "Install"))
        remove = "document.querySelector('[aria-label=\"Remove Dialog viewer\"]')"
        s.poll("return !!%s;" % remove, bool, 30)
        real_click(s, remove)
        title = "Remove Dialog viewer?"
        shown = wait_until(lambda: s.eval(FOCUS), lambda v: v["modal"] == title, 15)
        check("the shared confirmation over Settings takes the focus on Cancel",
              shown == {"text": "Cancel", "disabled": False, "modal": title}, shown)
        s.screenshot(artifact("settings-remove-confirmation.png"))
        walk_tab(check, s, "Tab stays inside the shared confirmation", title, ["Cancel", "Remove"])
        press("Escape")
        back = wait_until(lambda: s.eval(FOCUS), lambda v: v["modal"] != title, 10)
        kept = s.eval("return !!%s;" % remove)
        check("Escape closes only the shared confirmation and removes nothing",
              back == {"text": "Remove", "disabled": False, "modal": "Settings"} and kept, (back, kept))
    finally:
        s.close()


def main():
    check = Checks()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
        queued_questions(s, check, base)
    finally:
        s.close()
    try:
        settings_dialogs(check)
    finally:
        wm.terminate()
    sys.exit(check.status())


if __name__ == "__main__":
    main()
