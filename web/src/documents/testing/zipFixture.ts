// Archives built in tests: each entry stored or deflated, with its declared size, CRC or name in
// the local header overridable to make the faults the readers must refuse.

import { crc32 } from "../viewers/zip";

export interface FixtureEntry {
  name: string;
  data: string | Uint8Array;
  method?: 0 | 8;
  declaredSize?: number;
  crc?: number;
  flags?: number;
}

async function deflateRaw(data: Uint8Array): Promise<Uint8Array> {
  const stream = new Blob([data as BlobPart]).stream().pipeThrough(new CompressionStream("deflate-raw"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export async function buildZip(entries: FixtureEntry[], comment = new Uint8Array(0)): Promise<Uint8Array> {
  const locals: number[] = [];
  const central: number[] = [];
  const push16 = (a: number[], v: number) => a.push(v & 0xff, (v >>> 8) & 0xff);
  const push32 = (a: number[], v: number) => a.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
  for (const e of entries) {
    const raw = typeof e.data === "string" ? new TextEncoder().encode(e.data) : e.data;
    const method = e.method ?? 8;
    const body = method === 8 ? await deflateRaw(raw) : raw;
    const name = new TextEncoder().encode(e.name);
    const size = e.declaredSize ?? raw.length;
    const crc = e.crc ?? crc32(raw);
    const offset = locals.length;
    const header = (a: number[]) => {
      push16(a, 20);
      push16(a, e.flags ?? 0);
      push16(a, method);
      push32(a, 0);
      push32(a, crc);
      push32(a, body.length);
      push32(a, size);
      push16(a, name.length);
      push16(a, 0);
    };
    push32(locals, 0x04034b50);
    header(locals);
    locals.push(...name, ...body);
    push32(central, 0x02014b50);
    push16(central, 20);
    header(central);
    push16(central, 0);
    push16(central, 0);
    push16(central, 0);
    push32(central, 0);
    push32(central, offset);
    central.push(...name);
  }
  const end: number[] = [];
  push32(end, 0x06054b50);
  push16(end, 0);
  push16(end, 0);
  push16(end, entries.length);
  push16(end, entries.length);
  push32(end, central.length);
  push32(end, locals.length);
  push16(end, comment.length);
  return Uint8Array.from([...locals, ...central, ...end, ...comment]);
}
