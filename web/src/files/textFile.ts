// A text file read for a tab: its text as the editor holds it, the line ending a save writes back,
// and the version the save checks the file against (the SHA-256 of its bytes, as the native side
// computes it).

import { errorText, invoke } from "../native";
import { detectLineEnding, toEditorText } from "./lineEndings";

export interface DiskText {
  content: string;
  lineEnding?: "\r\n" | "\r";
  diskVersion?: string;
}

export async function fileVersion(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  let hex = "";
  for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
  return hex;
}

// The file's bytes taken for a tab. They come as they are, not as JSON: a large file costs the
// page's one thread one decoding pass, and its version is taken from the bytes themselves.
export async function diskText(bytes: ArrayBuffer): Promise<DiskText> {
  const version = await fileVersion(new Uint8Array(bytes));
  // a byte order mark stays in the text, so a save writes it back
  const raw = new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
  const ending = detectLineEnding(raw);
  return { content: toEditorText(raw), ...(ending !== "\n" ? { lineEnding: ending } : {}), diskVersion: version };
}

// Stands in for a file that could not be read as text, with the reason (too large for the editor,
// not UTF-8, gone): read-only, never saved over the file.
export const unreadableText = (name: string, error: unknown) => ({ content: `[Error reading: ${name}]\n${errorText(error)}`, placeholder: true as const });

export const readTextFile = async (path: string): Promise<DiskText> => diskText(await invoke<ArrayBuffer>("fs_read_text", { path }));
