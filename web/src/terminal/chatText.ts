// The assistant's text as the chat shows it: fenced code blocks (three backticks, an optional
// language word, the code up to the closing backticks or the end of the text) and, in the rest,
// `code` and **bold** spans.

export type Inline = { kind: "text" | "code" | "bold"; text: string };
export type Block = { kind: "code"; language: string; code: string } | { kind: "prose"; spans: Inline[] };

const FENCE = /```([A-Za-z0-9+#.\-]*)([\s\S]*?)(?:```|$)/g;
const SPAN = /`([^`]+)`|\*\*([\s\S]+?)\*\*/g;

export function inlineSpans(text: string): Inline[] {
  const spans: Inline[] = [];
  let from = 0;
  for (const m of text.matchAll(SPAN)) {
    if (m.index > from) spans.push({ kind: "text", text: text.slice(from, m.index) });
    spans.push(m[1] !== undefined ? { kind: "code", text: m[1] } : { kind: "bold", text: m[2] });
    from = m.index + m[0].length;
  }
  if (from < text.length) spans.push({ kind: "text", text: text.slice(from) });
  return spans;
}

export function chatBlocks(text: string): Block[] {
  const blocks: Block[] = [];
  const prose = (part: string) => part.trim() && blocks.push({ kind: "prose", spans: inlineSpans(part.replace(/^\n+|\n+$/g, "")) });
  let from = 0;
  for (const m of text.matchAll(FENCE)) {
    prose(text.slice(from, m.index));
    blocks.push({ kind: "code", language: m[1] || "text", code: m[2].replace(/^[ \t]*\n/, "").replace(/\n[ \t]*$/, "") });
    from = m.index + m[0].length;
  }
  prose(text.slice(from));
  return blocks;
}
