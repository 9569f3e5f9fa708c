// Markdown → safe HTML for the preview: GitHub-flavoured marked with raw HTML shown as text,
// links opening outside, tables in a labelled scroll region and data:/file: pictures as their
// alt text; then DOMPurify's HTML profile (plus "target") as the last word on what reaches the DOM.

import DOMPurify from "dompurify";
import { Marked, Renderer, type Tokens } from "marked";

export const MARKDOWN_MAX_CHARS = 200_000;

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
export const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => ESCAPES[c]);

// marked copies only own members of an extension's renderer, so the overrides are a plain object;
// `this` is marked's renderer, whose own methods give the default forms being wrapped.
const base = Renderer.prototype;
const marked = new Marked({ gfm: true, async: false });
marked.use({
  renderer: {
    html(token: Tokens.HTML | Tokens.Tag) {
      // A raw block stays a block of its own, as text.
      return "block" in token && token.block ? `<p>${escapeHtml(token.text.trim())}</p>\n` : escapeHtml(token.text);
    },
    link(this: Renderer, token: Tokens.Link) {
      return base.link.call(this, token).replace(/^<a /, '<a target="_blank" rel="noopener noreferrer" ');
    },
    table(this: Renderer, token: Tokens.Table) {
      return `<div class="markdown-table" role="region" aria-label="Markdown table" tabindex="0">${base.table.call(this, token)}</div>`;
    },
    image(this: Renderer, token: Tokens.Image) {
      // eslint-disable-next-line no-control-regex -- control characters are what is removed
      const address = token.href.replace(/[\u0000-\u0020\u007f-\u009f]/g, "").toLowerCase();
      if (address.startsWith("data:") || address.startsWith("file:")) return escapeHtml(token.text);
      return base.image.call(this, token);
    },
  },
});

export function renderMarkdown(text: string): string {
  const html = marked.parse(text.slice(0, MARKDOWN_MAX_CHARS)) as string;
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, ADD_ATTR: ["target"] });
}
