// Reading what a document pane shows: from the agent's ticket (until a reload drops it), else
// from the tab's data URL, else from disk; each failure is the sentence the pane shows.

import { errorText, invoke } from "../native";
import { DataUrlError, decodeDataUrl, estimatedDataUrlBytes } from "./dataUrl";
import { extensionKey, mimeTypeFor, type Provider } from "./providers";
import type { Snapshot } from "./types";

export interface SnapshotSource {
  title: string;
  fullPath?: string;
  extension?: string;
  binarySrc?: string;
  documentTicket?: string;
}

const MIB = 1024 * 1024;
export const tooLargeText = (maxBytes: number) => `The document is too large to open (${Math.ceil(maxBytes / MIB)} MiB maximum).`;
export const TICKET_GONE = "The snapshot the agent opened is no longer available. Use Try again to show the file as it is on disk now.";
export const NOT_KEPT = "This dropped document was not kept after Quillmark restarted. Drop the file again to view it.";

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as BufferSource));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

async function readBytes(source: SnapshotSource, provider: Provider, useTicket: boolean): Promise<Uint8Array> {
  const max = provider.maxBytes;
  if (useTicket && source.documentTicket) {
    let buffer: ArrayBuffer;
    try {
      buffer = await invoke<ArrayBuffer>("document_ticket_read", { ticket: source.documentTicket });
    } catch {
      throw new Error(TICKET_GONE);
    }
    if (buffer.byteLength > max) throw new Error(tooLargeText(max));
    return new Uint8Array(buffer);
  }
  if (source.binarySrc) {
    const url = source.binarySrc;
    if (!url.startsWith("data:") || !url.includes(",")) throw new Error("The supplied document is not a data URL.");
    if (estimatedDataUrlBytes(url) > max + 2) throw new Error(tooLargeText(max));
    let bytes: Uint8Array;
    try {
      bytes = decodeDataUrl(url);
    } catch (e) {
      throw new Error(e instanceof DataUrlError ? e.message : "The document could not be read.");
    }
    if (bytes.length > max) throw new Error(tooLargeText(max));
    return bytes;
  }
  if (source.fullPath) {
    try {
      return new Uint8Array(await invoke<ArrayBuffer>("document_read_snapshot", { path: source.fullPath, maxBytes: max }));
    } catch (e) {
      throw new Error(errorText(e) || "The document could not be read.");
    }
  }
  throw new Error(NOT_KEPT);
}

export async function readSnapshot(source: SnapshotSource, provider: Provider, useTicket: boolean): Promise<Snapshot> {
  const bytes = await readBytes(source, provider, useTicket);
  return snapshotOf(source, provider, bytes, await sha256Hex(bytes));
}

// A snapshot of given bytes, such as unsaved edits kept of a file that is gone.
export function snapshotOf(source: SnapshotSource, provider: Provider, bytes: Uint8Array, version: string): Snapshot {
  const extension = extensionKey(source.extension ?? "");
  const name = (source.fullPath ?? source.title).split(/[\\/]/).pop() || source.title;
  return { name, extension, mimeType: mimeTypeFor(provider, extension), bytes, version };
}
