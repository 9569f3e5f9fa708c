#!/usr/bin/env python3
"""End-to-end checks of the built-in viewers in the real program under Xvfb, on files this script
writes into the test home (the first project's folder): the Markdown preview shows its heading and
its <script> and <img onerror> lines as text and runs nothing; a DOCX shows its text in a frame that
runs no script, whose fixed page keeps its policy <meta> and page style after rendering and refuses
an http picture added afterwards (a loopback server sees no request); the pane header shows the
file tree's icon; a Markdown table aligns its columns as written; four bad DOCX files show their
refusals with "Try again"; a CSV, a 201-cell notebook, a PDF, a PNG and an SVG show, and random
bytes named .pdf are refused the same way; Edit on the Markdown preview gives the editor the typed
keys (real clicks and keys through xdotool). A screenshot
of each viewer goes to the artifacts.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_viewers.py"""

import http.server
import json
import os
import sys
import tempfile
import random
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import doc_fixtures as fx  # noqa: E402
from doc_fixtures import PANE, open_file, shot  # noqa: E402
from harness import Checks, Program, focus_window, html_pages, real_click, type_text  # noqa: E402

COVER = "return (%s)?.querySelector('.document-cover')?.innerText ?? null;"

FILES = {
    "notes.md": fx.MARKDOWN.encode(),
    "aligned.md": b"| Left | Centre | Right | Plain |\n|:-----|:------:|------:|-------|\n| a | b | c | d |\n",
    "report.docx": fx.docx(),
    "macros.docx": fx.docx_with_macros(),
    "remote.docx": fx.docx_with_external_image(),
    "comment.docx": fx.docx_with_short_comment(),
    "larger.docx": fx.docx_with_larger_part(),
    "table.csv": fx.CSV.encode(),
    "analysis.ipynb": fx.notebook(201).encode(),
    "paper.pdf": fx.pdf(),
    "photo.png": fx.png(),
    "badge.svg": fx.SVG.encode(),
    "legacy.xls": b"\xd0\xcf\x11\xe0 not really",
    "bad.pdf": random.Random(70).randbytes(4096).replace(b"%PDF-", b"%PDF_"),
}



Pictures = html_pages(lambda path: b"GIF89a")


def check_word_page(s, check, frame):
    """After rendering, the Word frame still holds its fixed page: the policy <meta>, the grey page
    with serif 12 pt text, and a policy that refuses an http picture added afterwards."""
    page = s.eval("""const d = (%s).contentDocument; const body = d.defaultView.getComputedStyle(d.body);
        return {policy: d.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? null,
          background: d.defaultView.getComputedStyle(d.documentElement).backgroundColor,
          font: [body.fontFamily, body.fontSize, body.paddingTop], styled: d.querySelectorAll('#docx-styles style').length > 0,
          inHead: [...d.head.children].map(e => e.tagName)};""" % frame)
    check("the Word frame keeps its policy <meta> after rendering",
          page["policy"] == "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'", page)
    check("…and its light page style (grey page, serif 12 pt, padded), the renderer's styles kept apart",
          page["background"] == "rgb(229, 229, 229)" and page["font"] == ["serif", "16px", "24px"] and page["styled"]
          and page["inHead"] == ["META", "META", "STYLE"], page)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pictures)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = "http://127.0.0.1:%d/picture.gif" % server.server_port
        shown = s.eval("""const d = (%s).contentDocument; const refused = [];
            d.addEventListener('securitypolicyviolation', e => refused.push(e.blockedURI));
            const img = d.createElement('img'); img.src = %s; d.body.append(img);
            await new Promise(r => { img.addEventListener('load', r); img.addEventListener('error', r); setTimeout(r, 3000); });
            return {width: img.naturalWidth, refused};""" % (frame, json.dumps(url)))
        time.sleep(1)
        check("an http picture added after rendering is refused by the page's policy and never fetched",
              shown["width"] == 0 and Pictures.seen == [], (shown, Pictures.seen))
    finally:
        server.shutdown()
        server.server_close()


def check_header_icon(s, check, name):
    """The pane header leads with the file's icon, the one the file tree draws for it."""
    icons = s.eval("""const p = %s; const row = document.querySelector(`.tree-row[data-path=${CSS.escape(%s)}]`);
        const head = p?.querySelector('.document-header'); const icon = head?.querySelector('.file-icon');
        return {header: icon?.outerHTML ?? null, tree: row?.querySelector('.file-icon')?.outerHTML ?? null,
          first: head?.firstElementChild === icon, beforeTitle: icon?.nextElementSibling?.classList.contains('document-title') ?? false};"""
                   % (PANE % json.dumps(name), json.dumps(name)))
    check("the pane header leads with the file tree's icon for %s" % name,
          icons["header"] is not None and icons["header"] == icons["tree"] and icons["first"] and icons["beforeTitle"], icons)


def check_markdown_alignment(s, check):
    open_file(s, "aligned.md")
    aligns = s.poll("""const v = [...document.querySelectorAll('[data-testid=markdown-viewer]')].find(e => e.offsetParent && e.querySelector('table'));
        const cells = s => [...(v?.querySelectorAll(s) ?? [])].map(c => getComputedStyle(c).textAlign);
        return v && v.innerText.includes('Centre') ? {head: cells('th'), body: cells('td')} : null;""", bool, 30)
    want = ["left", "center", "right", "left"]
    check("a Markdown table aligns its columns as written", aligns == {"head": want, "body": want}, aligns)
    shot(s, "viewer-markdown-aligned.png")


def main():
    home = tempfile.mkdtemp(prefix="qm-e2e-viewers-")
    for name, data in FILES.items():
        with open(os.path.join(home, name), "wb") as f:
            f.write(data)
    check = Checks()
    s = Program(home=home)
    try:
        fx.show_files(s, "notes.md")

        # Markdown: heading rendered, raw HTML as text, nothing ran.
        open_file(s, "notes.md")
        md = s.poll("""const v = [...document.querySelectorAll('[data-testid=markdown-viewer]')].find(e => e.offsetParent);
            return v ? {h1: v.querySelector('h1')?.textContent, text: v.innerText, scripts: v.querySelectorAll('script, img[onerror]').length,
              link: v.querySelector('a')?.getAttribute('target'), table: v.querySelector('[aria-label="Markdown table"] table') !== null,
              edit: !!document.querySelector('.markdown-edit')} : null;""", bool, 30)
        title = s.eval("return document.title;")
        check("the Markdown preview shows the heading, the <script> and <img onerror> lines as text, and runs nothing",
              md["h1"] == "Viewer heading" and "<script>document.title = 'script-ran'</script>" in md["text"]
              and "<img src=x onerror=" in md["text"] and md["scripts"] == 0 and "ran" not in title, (md, title))
        check("links open outside and the table sits in its region; Edit is offered", md["link"] == "_blank" and md["table"] and md["edit"], md)
        shot(s, "viewer-markdown.png")
        check_markdown_alignment(s, check)

        # Edit on the preview hands the keyboard to the editor: typed keys land in the text.
        open_file(s, "notes.md")
        edit = "[...document.querySelectorAll('.markdown-edit')].find(e => e.offsetParent)"
        s.poll("return !!(%s);" % edit, bool, 30)
        focus_window()
        real_click(s, edit)
        editor = "[...document.querySelectorAll('[data-testid=code-editor]')].find(e => e.offsetParent)"
        s.poll("return !!(%s)?.querySelector('.cm-content');" % editor, bool, 30)
        type_text("typed-after-edit")
        typed = s.poll("return {text: (%s).innerText, focused: !!document.activeElement?.closest('.cm-editor')};" % editor,
                       lambda v: "typed-after-edit" in v["text"], 15)
        shot(s, "viewer-markdown-edit.png")
        check("after Edit on the Markdown preview, typed keys reach the editor", typed["focused"], typed)

        # DOCX: validated, drawn into a frame that runs no script.
        open_file(s, "report.docx")
        docx = s.poll("""const p = %s; const f = p?.querySelector('iframe.docx-frame');
            const body = f?.contentDocument?.body; const cover = p?.querySelector('.document-cover');
            return body && body.innerText.includes(%s) && !cover ? {sandbox: f.getAttribute('sandbox'), hrefs: body.querySelectorAll('a[href]').length,
              scripts: body.querySelectorAll('script').length} : null;""" % (PANE % json.dumps("report.docx"), json.dumps(fx.DOCX_TEXT)), bool, 60)
        check("the DOCX text shows in a frame sandboxed without scripts, its links without targets",
              docx == {"sandbox": "allow-same-origin", "hrefs": 0, "scripts": 0}, docx)
        check_word_page(s, check, "%s.querySelector('iframe.docx-frame')" % (PANE % json.dumps("report.docx")))
        check_header_icon(s, check, "report.docx")
        shot(s, "viewer-docx.png")

        refusals = {
            "macros.docx": "Documents with active content are not supported.",
            "remote.docx": "Documents with external resources are not supported.",
            "comment.docx": "Invalid or unsupported DOCX archive.",
            "larger.docx": "Invalid DOCX part size or document too large.",
        }
        for name, text in refusals.items():
            open_file(s, name)
            cover = s.poll(COVER % (PANE % json.dumps(name)), lambda v: v and "Could not open document" in v, 60)
            check("%s is refused with its sentence and Try again" % name, text in cover and "Try again" in cover, cover)
        shot(s, "viewer-docx-refused.png")

        open_file(s, "table.csv")
        cells = s.poll("""const t = (%s)?.querySelector('.sheet-table');
            return t ? [...t.querySelectorAll('tr')].map(r => [...r.children].map(c => c.textContent)) : null;""" % (PANE % json.dumps("table.csv")), bool, 30)
        check("the CSV reads its quotes and skips the empty line", cells == [['a"b', "c"], ['x"y', "z"]], cells)
        shot(s, "viewer-csv.png")

        open_file(s, "legacy.xls")
        xls = s.poll("return (%s)?.innerText ?? null;" % (PANE % json.dumps("legacy.xls")), lambda v: v and "Legacy" in v, 30)
        check("a legacy .xls is refused with its text", "Spreadsheet preview unavailable" in xls
              and "Legacy .xls files are not supported. Save it as .xlsx or .csv." in xls, xls)

        open_file(s, "analysis.ipynb")
        nb = s.poll("""const v = [...document.querySelectorAll('[data-testid=notebook-viewer]')].find(e => e.offsetParent);
            return v ? {cells: v.querySelectorAll('.notebook-cell').length, h1: v.querySelector('h1')?.textContent,
              note: v.querySelector('.viewer-note')?.textContent} : null;""", bool, 30)
        check("the notebook shows 200 of its 201 cells with the note",
              nb == {"cells": 200, "h1": "Notebook heading", "note": "Showing the first 200 cells."}, nb)
        shot(s, "viewer-notebook.png")

        open_file(s, "paper.pdf")
        pdf = s.poll("""const p = %s; const f = p?.querySelector('iframe.pdf-frame');
            return f && !p.querySelector('.document-cover') ? f.src.slice(0, 5) : null;""" % (PANE % json.dumps("paper.pdf")), bool, 30)
        check("the PDF is shown in a frame from a blob: address of its bytes", pdf == "blob:", pdf)
        # The viewer draws in its own time; the screenshot waits for its page count.
        s.eval("return new Promise(r => setTimeout(() => r(true), 3000));")
        shot(s, "viewer-pdf.png")

        open_file(s, "bad.pdf")
        cover = s.poll(COVER % (PANE % json.dumps("bad.pdf")), lambda v: v and "Could not open document" in v, 30)
        frames = s.eval("return (%s).querySelectorAll('iframe').length;" % (PANE % json.dumps("bad.pdf")))
        check("4 KB of random bytes named .pdf say they are no PDF, with Try again and no empty viewer",
              "This file is not a PDF document, or it is damaged." in cover and "Try again" in cover and frames == 0, (cover, frames))
        shot(s, "viewer-pdf-refused.png")

        viewer = "document.querySelector(`[data-testid=image-viewer] img[alt=${CSS.escape(%s)}]`)?.closest('[data-testid=image-viewer]')"
        for name, kind in (("photo.png", "image/png"), ("badge.svg", "image/svg+xml")):
            open_file(s, name)
            img = s.poll("""const v = %s; const i = v?.querySelector('img');
                return i && i.complete && i.naturalWidth ? {src: i.src.slice(0, 5 + %d),
                  zoom: v.querySelector('.image-viewer-zoom').textContent, others: v.querySelectorAll('svg, object, iframe').length} : null;"""
                         % (viewer % json.dumps(name), len(kind)), bool, 30)
            check("%s shows through <img> at 100%%" % name, img == {"src": "data:" + kind, "zoom": "100%", "others": 0}, img)
        s.eval("(%s).querySelector('[aria-label=\"Zoom in\"]').click(); return true;" % (viewer % json.dumps("badge.svg")))
        zoom = s.poll("return (%s).querySelector('.image-viewer-zoom').textContent;" % (viewer % json.dumps("badge.svg")), lambda v: v == "125%", 10)
        check("Zoom in adds 25 %", zoom == "125%", zoom)
        title = s.eval("return document.title;")
        check("the SVG's scripts never ran", "ran" not in title, title)
        shot(s, "viewer-image.png")
    finally:
        s.close()
    sys.exit(check.status())


if __name__ == "__main__":
    main()
