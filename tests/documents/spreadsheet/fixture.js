// Test workbooks for the spreadsheet editor: ZIP packages written here with Node's own deflate, so
// the editor's reader is checked against a writer it does not share, plus the browser facilities
// the editor expects (DOMParser reporting faults as a "parsererror" element, XMLSerializer).

import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { deflateRawSync, crc32 } from "node:zlib";

// The page's development packages live in web/node_modules, which this folder does not reach.
const xmldom = createRequire(new URL("../../../web/package.json", import.meta.url))("@xmldom/xmldom");

class DOMParser {
  parseFromString(text, type) {
    try {
      return new xmldom.DOMParser({
        onError: (level, message) => {
          if (level !== "warning") throw new Error(message);
        },
      }).parseFromString(text, type);
    } catch {
      return new xmldom.DOMParser().parseFromString("<parsererror/>", "application/xml");
    }
  }
}
globalThis.DOMParser = DOMParser;
globalThis.XMLSerializer = xmldom.XMLSerializer;

const MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const PKG = "http://schemas.openxmlformats.org/package/2006/relationships";
const DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n';

// files: [name, text or bytes]; with descriptor, entries carry data descriptors (flag bit 3).
export function makeZip(files, { descriptor = false, comment = 0, stored = [] } = {}) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, body] of files) {
    const raw = typeof body === "string" ? Buffer.from(body, "utf8") : Buffer.from(body);
    const store = stored.includes(name);
    const data = store ? raw : deflateRawSync(raw);
    const nameBytes = Buffer.from(name, "utf8");
    const crc = crc32(raw);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(descriptor ? 8 : 0, 6);
    local.writeUInt16LE(store ? 0 : 8, 8);
    local.writeUInt16LE(0x6000, 10);
    local.writeUInt16LE(0x5c21, 12);
    if (!descriptor) {
      local.writeUInt32LE(crc, 14);
      local.writeUInt32LE(data.length, 18);
      local.writeUInt32LE(raw.length, 22);
    }
    local.writeUInt16LE(nameBytes.length, 26);
    const parts = [local, nameBytes, data];
    if (descriptor) {
      const dd = Buffer.alloc(16);
      dd.writeUInt32LE(0x08074b50, 0);
      dd.writeUInt32LE(crc, 4);
      dd.writeUInt32LE(data.length, 8);
      dd.writeUInt32LE(raw.length, 12);
      parts.push(dd);
    }
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(descriptor ? 8 : 0, 8);
    central.writeUInt16LE(store ? 0 : 8, 10);
    central.writeUInt16LE(0x6000, 12);
    central.writeUInt16LE(0x5c21, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(raw.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, nameBytes);
    const local_ = Buffer.concat(parts);
    locals.push(local_);
    offset += local_.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  end.writeUInt16LE(comment, 20);
  return new Uint8Array(Buffer.concat([...locals, directory, end, Buffer.alloc(comment, 0x20)]));
}

// A workbook with the given sheets ({name, xml (sheetData and more inside <worksheet>), rels,
// tables}) and optional shared strings, styles and calculation chain.
export function workbookFiles({ sheets, shared, styles, calcChain = false }) {
  const files = [];
  const overrides = sheets.map((_, i) => `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="x"/>`);
  if (calcChain) overrides.push('<Override PartName="/xl/calcChain.xml" ContentType="c"/>');
  files.push(["[Content_Types].xml", `${DECL}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">${overrides.join("")}</Types>`]);
  files.push(["xl/workbook.xml", `${DECL}<workbook xmlns="${MAIN}" xmlns:r="${REL}"><sheets>${sheets.map((s, i) => `<sheet name="${s.name}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join("")}</sheets></workbook>`]);
  const rels = sheets.map((_, i) => `<Relationship Id="rId${i + 1}" Type="${REL}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`);
  if (calcChain) rels.push(`<Relationship Id="rId99" Type="${REL}/calcChain" Target="calcChain.xml"/>`);
  files.push(["xl/_rels/workbook.xml.rels", `${DECL}<Relationships xmlns="${PKG}">${rels.join("")}</Relationships>`]);
  sheets.forEach((s, i) => {
    files.push([`xl/worksheets/sheet${i + 1}.xml`, `${DECL}<worksheet xmlns="${MAIN}" xmlns:r="${REL}">${s.xml}</worksheet>`]);
    if (s.rels) files.push([`xl/worksheets/_rels/sheet${i + 1}.xml.rels`, `${DECL}<Relationships xmlns="${PKG}">${s.rels}</Relationships>`]);
    for (const [path, xml] of s.tables ?? []) files.push([path, `${DECL}${xml}`]);
  });
  if (shared) files.push(["xl/sharedStrings.xml", `${DECL}<sst xmlns="${MAIN}">${shared}</sst>`]);
  if (styles) files.push(["xl/styles.xml", `${DECL}<styleSheet xmlns="${MAIN}">${styles}</styleSheet>`]);
  if (calcChain) files.push(["xl/calcChain.xml", `${DECL}<calcChain xmlns="${MAIN}"><c r="A1" i="1"/></calcChain>`]);
  files.push(["xl/media/image1.png", new Uint8Array([137, 80, 78, 71, 1, 2, 3])]);
  return files;
}

export const TABLE_NS = MAIN;

// What python3's zipfile makes of a package: {name: {text, compressed (hex), flags}} after it
// checked every CRC.
export function pythonRead(bytes) {
  const script = `
import sys, zipfile, io, json
z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
bad = z.testzip()
if bad: raise SystemExit("bad CRC in " + bad)
out = {}
raw = z.fp.getvalue() if hasattr(z.fp, "getvalue") else None
for info in z.infolist():
    data = z.read(info.filename)
    start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    out[info.filename] = {"text": data.decode("utf-8", "replace"), "flags": info.flag_bits,
                          "compressed": raw[start:start + info.compress_size].hex()}
print(json.dumps(out))
`;
  return JSON.parse(execFileSync("python3", ["-c", script], { input: Buffer.from(bytes) }).toString());
}
