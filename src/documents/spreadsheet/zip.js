// The workbook package: a ZIP reader and writer of its own, so a save copies every entry it does
// not change byte for byte (compressed bytes included) and rewrites only the parts it must.
// No ZIP64; sizes and CRCs come from the central directory, so entries written with data
// descriptors read correctly, and are written back with the descriptor bit cleared.

export const MAX_PART_BYTES = 67108864;

const EOCD = 0x06054b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const EOCD_SEARCH = 65557; // the 22-byte record and the longest possible comment
const DESCRIPTOR_BIT = 0x0008;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

export function readZip(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - EOCD_SEARCH); at--) {
    if (view.getUint32(at, true) === EOCD) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new Error("This is not an Excel workbook (no ZIP directory).");
  const count = view.getUint16(end + 10, true);
  const directory = view.getUint32(end + 16, true);
  if (count === 0xffff || directory === 0xffffffff) throw new Error("Very large (ZIP64) workbooks are not supported.");
  const decoder = new TextDecoder();
  const entries = [];
  let at = directory;
  for (let i = 0; i < count; i++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== CENTRAL)
      throw new Error("The workbook's ZIP directory is damaged.");
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const entry = {
      name: decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength)),
      flags: view.getUint16(at + 8, true),
      method: view.getUint16(at + 10, true),
      time: view.getUint16(at + 12, true),
      date: view.getUint16(at + 14, true),
      crc: view.getUint32(at + 16, true),
      size: view.getUint32(at + 24, true),
      compressed: null,
    };
    const compressedSize = view.getUint32(at + 20, true);
    const local = view.getUint32(at + 42, true);
    if (local + 30 > bytes.length || view.getUint32(local, true) !== LOCAL)
      throw new Error("The workbook's ZIP entries are damaged.");
    const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    if (start + compressedSize > bytes.length) throw new Error("The workbook's ZIP entries are damaged.");
    entry.compressed = bytes.subarray(start, start + compressedSize);
    entries.push(entry);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

async function pipe(bytes, stream) {
  const output = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(output).arrayBuffer());
}

// Inflates at most `limit` bytes: a part that claims a small size but inflates without end stops
// here, not in the memory of the process that also holds the page.
async function inflate(compressed, limit, name) {
  const reader = new Blob([compressed]).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      await reader.cancel();
      throw new Error(`${name} is too large to open here.`);
    }
    chunks.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

export async function entryBytes(entry) {
  if (entry.size > MAX_PART_BYTES) throw new Error(`${entry.name} is too large to open here.`);
  if (entry.method === 0) return entry.compressed;
  if (entry.method !== 8) throw new Error(`${entry.name} uses an unsupported compression method.`);
  return inflate(entry.compressed, Math.min(entry.size, MAX_PART_BYTES), entry.name);
}

export async function entryText(entry) {
  // TextDecoder drops a leading byte-order mark and replaces invalid sequences.
  return new TextDecoder().decode(await entryBytes(entry));
}

export async function replacedEntry(entry, text) {
  const bytes = new TextEncoder().encode(text);
  return {
    name: entry.name,
    flags: entry.flags & ~DESCRIPTOR_BIT,
    method: 8,
    time: entry.time,
    date: entry.date,
    crc: crc32(bytes),
    size: bytes.length,
    compressed: await pipe(bytes, new CompressionStream("deflate-raw")),
  };
}

// The fields a local header and its central directory record share, in the same order.
function putEntryFields(view, at, entry, nameLength) {
  view.setUint16(at, entry.flags & ~DESCRIPTOR_BIT, true);
  view.setUint16(at + 2, entry.method, true);
  view.setUint16(at + 4, entry.time, true);
  view.setUint16(at + 6, entry.date, true);
  view.setUint32(at + 8, entry.crc, true);
  view.setUint32(at + 12, entry.compressed.length, true);
  view.setUint32(at + 16, entry.size, true);
  view.setUint16(at + 20, nameLength, true);
}

export function writeZip(entries) {
  const encoder = new TextEncoder();
  const names = entries.map((entry) => encoder.encode(entry.name));
  let localSize = 0;
  let centralSize = 0;
  entries.forEach((entry, i) => {
    localSize += 30 + names[i].length + entry.compressed.length;
    centralSize += 46 + names[i].length;
  });
  const out = new Uint8Array(localSize + centralSize + 22);
  const view = new DataView(out.buffer);
  const offsets = [];
  let at = 0;
  entries.forEach((entry, i) => {
    offsets.push(at);
    view.setUint32(at, LOCAL, true);
    view.setUint16(at + 4, 20, true);
    putEntryFields(view, at + 6, entry, names[i].length);
    view.setUint16(at + 28, 0, true);
    out.set(names[i], at + 30);
    out.set(entry.compressed, at + 30 + names[i].length);
    at += 30 + names[i].length + entry.compressed.length;
  });
  const directory = at;
  entries.forEach((entry, i) => {
    view.setUint32(at, CENTRAL, true);
    view.setUint16(at + 4, 20, true);
    view.setUint16(at + 6, 20, true);
    putEntryFields(view, at + 8, entry, names[i].length);
    view.setUint32(at + 42, offsets[i], true);
    out.set(names[i], at + 46);
    at += 46 + names[i].length;
  });
  view.setUint32(at, EOCD, true);
  view.setUint16(at + 8, entries.length, true);
  view.setUint16(at + 10, entries.length, true);
  view.setUint32(at + 12, centralSize, true);
  view.setUint32(at + 16, directory, true);
  return out;
}
