"""Document files for the page's document scripts, written by the scripts themselves (Word
documents good and bad, a workbook, delimited text, a notebook, a PDF and pictures), and the
page steps those scripts share, real key presses and clicks (XTest through xdotool) among them."""

import io
import json
import os
import struct
import zipfile
import zlib

from harness import artifact

ROWS = "return [...document.querySelectorAll('.tree-row[data-path]')].map(r => r.dataset.path);"
NEXT_FRAME = "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));"
# The shown document pane of a file (panes of other tabs stay mounted but hidden).
PANE = "[...document.querySelectorAll('[data-testid=document-pane]')].find(p => p.dataset.path.endsWith('/' + %s) && p.offsetParent)"


def row(path):
    return "document.querySelector(`.tree-row[data-path=${CSS.escape(%s)}]`)" % json.dumps(path)


def shot(s, name):
    s.eval(NEXT_FRAME)
    s.screenshot(os.path.abspath(artifact(name)))


def open_file(s, name):
    s.eval("%s.click(); return true;" % row(name))


def show_files(s, first):
    """The loaded window with its side panel's Files module listing `first`."""
    s.wait_loaded(timeout=60)
    s.poll("return !!document.querySelector('.dock-project');", bool, 60)
    s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
    s.poll("return !document.querySelector('.splash');", bool, 30)
    s.eval("window.dispatchEvent(new CustomEvent('app-open-module', {detail: 'files'})); return true;")
    s.poll(ROWS, lambda v: v and first in v, 60)

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' \
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
RELS = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"'
CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                 '<Default Extension="xml" ContentType="application/xml"/>'
                 '<Override PartName="/word/document.xml" '
                 'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
ROOT_RELS = ('<?xml version="1.0" encoding="UTF-8"?><Relationships %s><Relationship Id="rId1" '
             'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
             'Target="word/document.xml"/></Relationships>' % RELS)
HYPERLINK = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink'
IMAGE = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/image'

DOCX_TEXT = "Quarterly report paragraph"


def _zip(parts):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            z.writestr(name, data)
    return out.getvalue()


def docx(extra_rels="", extra_parts=()):
    body = ('<w:p><w:r><w:t>%s</w:t></w:r></w:p><w:p><w:hyperlink r:id="rLink"><w:r><w:t>A link</w:t></w:r>'
            '</w:hyperlink></w:p>' % DOCX_TEXT)
    document = '<?xml version="1.0" encoding="UTF-8"?><w:document %s><w:body>%s</w:body></w:document>' % (W, body)
    rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships %s><Relationship Id="rLink" Type="%s" '
            'Target="https://example.org/" TargetMode="External"/>%s</Relationships>' % (RELS, HYPERLINK, extra_rels))
    return _zip([("[Content_Types].xml", CONTENT_TYPES), ("_rels/.rels", ROOT_RELS), ("word/document.xml", document),
                 ("word/_rels/document.xml.rels", rels), *extra_parts])


def docx_with_macros():
    return docx(extra_parts=[("word/vbaProject.bin", b"\x00macro")])


def docx_with_external_image():
    return docx('<Relationship Id="rImg" Type="%s" Target="http://127.0.0.1:9/x.png" TargetMode="External"/>' % IMAGE)


def docx_with_short_comment():
    """An end record whose comment claims more bytes than follow it."""
    data = bytearray(docx())
    end = data.rfind(b"PK\x05\x06")
    data[end + 20:end + 22] = struct.pack("<H", 40)
    return bytes(data) + b"short"


def docx_with_larger_part():
    """word/document.xml inflates to more than its entries declare."""
    data = bytearray(docx())
    name = b"word/document.xml"
    for sig, size_at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        at = 0
        while True:
            at = data.find(sig, at)
            if at < 0:
                break
            name_at = at + (30 if sig == b"PK\x03\x04" else 46)
            if data[name_at:name_at + len(name)] == name:
                data[at + size_at:at + size_at + 4] = struct.pack("<I", 20)
            at += 4
    return bytes(data)


def xlsx(cells):
    """A workbook whose first sheet holds `cells` ({"A1": text}) as shared strings."""
    strings = sorted(set(cells.values()))
    shared = '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">%s</sst>' % "".join(
        "<si><t>%s</t></si>" % s for s in strings)
    rows = {}
    for ref, value in cells.items():
        rows.setdefault(int(ref[1:]), []).append('<c r="%s" t="s"><v>%d</v></c>' % (ref, strings.index(value)))
    sheet = ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>%s</sheetData></worksheet>'
             % "".join('<row r="%d">%s</row>' % (r, "".join(rows[r])) for r in sorted(rows)))
    types = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
             '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
             '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
             '</Types>')
    root = ('<Relationships %s><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
            'Target="xl/workbook.xml"/></Relationships>' % RELS)
    workbook = ('<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
                '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
    wb_rels = ('<Relationships %s><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
               'Target="worksheets/sheet1.xml"/><Relationship Id="rId2" '
               'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
               '</Relationships>' % RELS)
    return _zip([("[Content_Types].xml", types), ("_rels/.rels", root), ("xl/workbook.xml", workbook),
                 ("xl/_rels/workbook.xml.rels", wb_rels), ("xl/worksheets/sheet1.xml", sheet), ("xl/sharedStrings.xml", shared)])


CSV = '"a""b",c\n\nx"y,z\n'


def notebook(cells=201):
    items = [{"cell_type": "markdown", "metadata": {}, "source": ["# Notebook heading"]}]
    items += [{"cell_type": "code", "metadata": {}, "execution_count": i, "source": ["print(%d)" % i],
               "outputs": [{"output_type": "stream", "name": "stdout", "text": ["%d\n" % i]}]} for i in range(1, cells)]
    return json.dumps({"cells": items, "metadata": {}, "nbformat": 4, "nbformat_minor": 5})


def pdf(text="Hello PDF fixture"):
    stream = "BT /F1 24 Tf 72 720 Td (%s) Tj ET" % text
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
               "<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream),
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (i, body)).encode()
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)).encode()
    out += "".join("%010d 00000 n \n" % o for o in offsets).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)).encode()
    return out


def png(width=64, height=48, rgb=(40, 120, 200)):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))  # noqa: E731
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


SVG = ('<svg xmlns="http://www.w3.org/2000/svg" width="80" height="80" onload="document.title=\'svg-ran\'">'
       '<script>document.title = "svg-ran"</script><rect width="80" height="80" fill="#2a9d8f"/></svg>')

MARKDOWN = ("# Viewer heading\n\nSome *text* with a [link](https://example.org).\n\n"
            "<script>document.title = 'script-ran'</script>\n\n"
            "<img src=x onerror=\"document.title = 'onerror-ran'\">\n\n| a | b |\n|---|---|\n| 1 | 2 |\n")
