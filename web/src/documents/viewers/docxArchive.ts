// The DOCX validator ("docx-archive"), loaded with the DOCX view on first use. An archive passes
// only when every part is a plain, consistent, bounded member of a Word document: no macros or
// embedded objects, no external resources other than hyperlinks, no DTDs, every CRC right. Each
// refusal is the one sentence the pane shows.

import { base64ToBytes } from "../dataUrl";
import {
  CENTRAL_SIGNATURE,
  crc32,
  findEndRecord,
  inflateRaw,
  InflateLimitError,
  LOCAL_SIGNATURE,
  MIB,
  NoInflateError,
  u16,
  u32,
} from "./zip";

export const DOCX_MAX_BYTES = 25 * MIB;
const DATA_URL_MAX = Math.ceil(DOCX_MAX_BYTES / 3) * 4 + 200;
const PART_LIMIT = 8 * MIB;
const EXPANDED_LIMIT = 32 * MIB;
const ENTRY_LIMIT = 1024;
const W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

const TOO_LARGE = "Document is too large (25 MiB maximum).";
const INVALID = "Invalid or unsupported DOCX archive.";

class DocxError extends Error {}
const fail = (message: string): never => {
  throw new DocxError(message);
};

export function decodeDocxSource(source: string): Uint8Array {
  if (source.length > DATA_URL_MAX) fail(TOO_LARGE);
  const match = /^data:[^,]*;base64,([A-Za-z0-9+/]*={0,2})$/.exec(source);
  if (!match) fail("Invalid document data URL.");
  let bytes: Uint8Array;
  try {
    bytes = base64ToBytes(match![1]);
  } catch {
    return fail("Invalid document data URL.");
  }
  if (bytes.length > DOCX_MAX_BYTES) fail(TOO_LARGE);
  return bytes;
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true });
function utf8(bytes: Uint8Array): string {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return fail(INVALID);
  }
}

function unsafeName(name: string): boolean {
  if (!name || name.startsWith("/") || name.includes("\\") || name.includes(":")) return true;
  return name.split("/").some((s) => s === "." || s === "..");
}

async function inflatePart(data: Uint8Array, method: number, declared: number): Promise<Uint8Array> {
  if (method === 0) {
    if (data.length !== declared) fail("Invalid DOCX part size.");
    return data;
  }
  let out: Uint8Array;
  try {
    out = await inflateRaw(data, Math.min(declared, PART_LIMIT));
  } catch (e) {
    if (e instanceof NoInflateError) return fail("This WebView cannot decompress DOCX files.");
    if (e instanceof InflateLimitError) return fail("Invalid DOCX part size or document too large.");
    return fail(INVALID);
  }
  if (out.length !== declared) fail("Invalid DOCX part size.");
  return out;
}

function parseXml(text: string): Document {
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(text, "application/xml");
  } catch {
    return fail("Invalid document XML.");
  }
  if (!doc?.documentElement || doc.getElementsByTagName("parsererror").length > 0) fail("Invalid document XML.");
  return doc;
}

const HAS_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

function checkXml(bytes: Uint8Array): void {
  const text = utf8(bytes);
  if (/<!DOCTYPE|<!ENTITY/i.test(text)) fail("Unsafe XML declarations are not supported.");
  const doc = parseXml(text);
  for (const sym of Array.from(doc.getElementsByTagNameNS("*", "sym"))) {
    const char = sym.getAttributeNS(W_NS, "char");
    if (!char || !/^[0-9A-Fa-f]{1,6}$/.test(char)) fail("Invalid document XML symbol.");
  }
  for (const rel of Array.from(doc.getElementsByTagNameNS("*", "Relationship"))) {
    if ((rel.getAttribute("Type") ?? "").endsWith("/hyperlink")) continue;
    const target = rel.getAttribute("Target") ?? "";
    const external = rel.getAttribute("TargetMode") === "External";
    if (external || HAS_SCHEME.test(target) || target.startsWith("/") || target.startsWith("\\")) {
      fail("Documents with external resources are not supported.");
    }
  }
}

export async function validateDocx(bytes: Uint8Array): Promise<void> {
  if (bytes.length > DOCX_MAX_BYTES) fail(TOO_LARGE);
  const record = findEndRecord(bytes, true);
  if (record < 0 || u16(bytes, record + 4) !== 0) fail(INVALID);
  const count = u16(bytes, record + 10);
  const dirSize = u32(bytes, record + 12);
  const dirStart = u32(bytes, record + 16);
  if (count < 1 || count > ENTRY_LIMIT || count !== u16(bytes, record + 8) || dirStart + dirSize !== record) fail(INVALID);

  const names = new Set<string>();
  let expanded = 0;
  let at = dirStart;
  for (let i = 0; i < count; i++) {
    if (at + 46 > record || u32(bytes, at) !== CENTRAL_SIGNATURE) fail(INVALID);
    const flags = u16(bytes, at + 8);
    const method = u16(bytes, at + 10);
    const crc = u32(bytes, at + 16);
    const compressed = u32(bytes, at + 20);
    const size = u32(bytes, at + 24);
    const nameLength = u16(bytes, at + 28);
    const next = at + 46 + nameLength + u16(bytes, at + 30) + u16(bytes, at + 32);
    const local = u32(bytes, at + 42);
    if (next > record) fail(INVALID);
    const nameBytes = bytes.subarray(at + 46, at + 46 + nameLength);
    const name = utf8(nameBytes);
    if (unsafeName(name) || names.has(name) || local + 30 > dirStart) fail(INVALID);
    names.add(name);
    expanded += size;
    if (size > PART_LIMIT || expanded > EXPANDED_LIMIT) fail("Expanded document is too large.");
    if (flags & 1 || (method !== 0 && method !== 8)) fail("Encrypted or unsupported DOCX compression.");
    if (/vbaProject|\/embeddings\/|\/activeX\//i.test(name)) fail("Documents with active content are not supported.");

    if (u32(bytes, local) !== LOCAL_SIGNATURE || u16(bytes, local + 8) !== method || u16(bytes, local + 6) !== flags) fail(INVALID);
    const localName = bytes.subarray(local + 30, local + 30 + u16(bytes, local + 26));
    if (localName.length !== nameBytes.length || localName.some((b, k) => b !== nameBytes[k])) fail(INVALID);
    const dataStart = local + 30 + localName.length + u16(bytes, local + 28);
    if (dataStart + compressed > dirStart) fail(INVALID);

    const data = await inflatePart(bytes.subarray(dataStart, dataStart + compressed), method, size);
    if (crc32(data) !== crc) fail("Corrupt DOCX archive checksum.");
    if (/\.(xml|rels)$/i.test(name)) checkXml(data);
    at = next;
  }
  if (at !== record || !["word/document.xml", "[Content_Types].xml", "_rels/.rels"].every((n) => names.has(n))) {
    fail("Archive has no supported Word document.");
  }
}
