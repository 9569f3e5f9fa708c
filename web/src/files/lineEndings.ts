// A text file keeps its line ending across edits: the editor works with "\n" alone, and a save
// writes the file's own ending back, so a one-word edit changes one line on disk. A file that mixes
// endings is saved with the one most of its lines use (a tie keeps "\n", then "\r\n").

export type LineEnding = "\n" | "\r\n" | "\r";

function count(text: string, char: string): number {
  let n = 0;
  for (let at = text.indexOf(char); at !== -1; at = text.indexOf(char, at + 1)) n++;
  return n;
}

function countCrlf(text: string): number {
  let n = 0;
  for (let at = text.indexOf("\r\n"); at !== -1; at = text.indexOf("\r\n", at + 2)) n++;
  return n;
}

export function detectLineEnding(text: string): LineEnding {
  if (!text.includes("\r")) return "\n";
  const crlf = countCrlf(text);
  const cr = count(text, "\r") - crlf;
  const lf = count(text, "\n") - crlf;
  if (crlf >= lf && crlf >= cr && crlf > 0) return crlf === lf ? "\n" : "\r\n";
  return cr > lf ? "\r" : "\n";
}

// The text as the editor holds it: every ending turned into "\n".
export const toEditorText = (text: string): string => (text.includes("\r") ? text.replace(/\r\n?/g, "\n") : text);

// The editor's text with the file's ending, as it is written.
export const toDiskText = (text: string, ending: LineEnding | undefined): string => (!ending || ending === "\n" ? text : text.replace(/\n/g, ending));
