// The Markdown preview: the renderer's sanitised HTML is the only markup that reaches the DOM.

import { useMemo } from "preact/hooks";

import { renderMarkdown } from "./markdown";
import "./viewers.css";

export function MarkdownView({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return <div class="markdown-viewer" data-testid="markdown-viewer" dangerouslySetInnerHTML={{ __html: html }} />;
}
