#!/usr/bin/env python3
"""Writes the spreadsheet editor's blank workbook template (src/documents/spreadsheet/blank.xlsx).

Six deflated parts, each dated 1 January 2026, made by version 2.0 tools with version 1.0 needed,
with no extra fields or comments, so the committed bytes change only when this script does.
Usage: scripts/make_blank_xlsx.py [output path]
"""

import sys
import zipfile
from pathlib import Path

DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE_RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
SHEET_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml"

PARTS = [
    ("[Content_Types].xml",
     '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="xml" ContentType="application/xml"/>'
     f'<Override PartName="/xl/workbook.xml" ContentType="{SHEET_TYPE}.sheet.main+xml"/>'
     f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{SHEET_TYPE}.worksheet+xml"/>'
     f'<Override PartName="/xl/styles.xml" ContentType="{SHEET_TYPE}.styles+xml"/>'
     '</Types>'),
    ("_rels/.rels",
     f'<Relationships xmlns="{RELS}">'
     f'<Relationship Id="rId1" Type="{OFFICE_RELS}/officeDocument" Target="xl/workbook.xml"/>'
     '</Relationships>'),
    ("xl/workbook.xml",
     f'<workbook xmlns="{MAIN}" xmlns:r="{OFFICE_RELS}">'
     '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets>'
     '<calcPr calcId="191029"/>'
     '</workbook>'),
    ("xl/_rels/workbook.xml.rels",
     f'<Relationships xmlns="{RELS}">'
     f'<Relationship Id="rId1" Type="{OFFICE_RELS}/worksheet" Target="worksheets/sheet1.xml"/>'
     f'<Relationship Id="rId2" Type="{OFFICE_RELS}/styles" Target="styles.xml"/>'
     '</Relationships>'),
    ("xl/styles.xml",
     f'<styleSheet xmlns="{MAIN}">'
     '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
     '<fills count="2"><fill><patternFill patternType="none"/></fill>'
     '<fill><patternFill patternType="gray125"/></fill></fills>'
     '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
     '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
     '<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>'
     '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
     '</styleSheet>'),
    ("xl/worksheets/sheet1.xml",
     f'<worksheet xmlns="{MAIN}"><dimension ref="A1"/><sheetData/></worksheet>'),
]


def main() -> None:
    default = Path(__file__).resolve().parent.parent / "src/documents/spreadsheet/blank.xlsx"
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else default
    with zipfile.ZipFile(out, "w") as package:
        for name, body in PARTS:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.create_version = 20
            info.extract_version = 10
            package.writestr(info, (DECLARATION + body).encode("utf-8"))


if __name__ == "__main__":
    main()
