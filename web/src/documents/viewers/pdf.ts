// What the page checks of a PDF before the web view's viewer gets it: that viewer shows an empty
// document for anything it cannot read, without a word.

// Readers accept the "%PDF-" header anywhere in the first 1,024 bytes.
const HEADER = [0x25, 0x50, 0x44, 0x46, 0x2d];
const HEADER_WINDOW = 1024;

export const NOT_A_PDF = "This file is not a PDF document, or it is damaged.";

export function pdfProblem(bytes: Uint8Array): string | null {
  const end = Math.min(bytes.length, HEADER_WINDOW) - HEADER.length;
  for (let at = 0; at <= end; at++) {
    if (HEADER.every((b, i) => bytes[at + i] === b)) return null;
  }
  return NOT_A_PDF;
}
