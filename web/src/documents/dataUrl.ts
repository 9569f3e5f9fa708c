// Bytes ⇄ data URLs for the document panes and viewers; Base64 in slices so large documents
// never build one huge argument list.

const SLICE = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += SLICE) binary += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export const bytesToDataUrl = (bytes: Uint8Array, mimeType: string) => `data:${mimeType};base64,${bytesToBase64(bytes)}`;

// The length a data URL's content decodes to at most, without decoding it.
export function estimatedDataUrlBytes(url: string): number {
  const comma = url.indexOf(",");
  const body = url.length - comma - 1;
  return url.slice(0, comma).endsWith(";base64") ? Math.floor((body * 3) / 4) : body;
}

export class DataUrlError extends Error {}

// A tab's data URL → bytes (Base64 or URI-encoded content).
export function decodeDataUrl(url: string): Uint8Array {
  const comma = url.indexOf(",");
  if (!url.startsWith("data:") || comma < 0) throw new DataUrlError("The supplied document is not a data URL.");
  const body = url.slice(comma + 1);
  if (url.slice(0, comma).endsWith(";base64")) return base64ToBytes(body);
  return percentDecode(body);
}

// URI-encoded content as bytes: "%XX" escapes are bytes, other characters their UTF-8.
function percentDecode(body: string): Uint8Array {
  const out: number[] = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < body.length; i++) {
    const hex = body[i] === "%" ? body.slice(i + 1, i + 3) : "";
    if (/^[0-9A-Fa-f]{2}$/.test(hex)) {
      out.push(parseInt(hex, 16));
      i += 2;
    } else {
      const code = body.codePointAt(i)!;
      if (code > 0xffff) i++;
      out.push(...encoder.encode(String.fromCodePoint(code)));
    }
  }
  return Uint8Array.from(out);
}
