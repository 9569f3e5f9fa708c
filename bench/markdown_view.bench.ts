// The Markdown preview on a 200,000-character file of tables, lists, code, links and inline HTML:
// the viewer's renderer (raw HTML as text, outside links, table regions, picture rules) and its
// DOMPurify profile, against marked's default renderer and DOMPurify's defaults on the same text
// in the same run. Target: at most 1.5x the reference (medians). DOMPurify needs a DOM: a jsdom
// window is installed before the libraries load (it is the one DOMPurify sanitises correctly
// under node).
// Run: cd web && npx vitest bench --run --dir ../bench   (QM_BENCH_SMOKE=1: 20,000 characters, one run)

import { afterAll, bench } from "vitest";

// The page's own copies of the libraries (this folder has no node_modules of its own).
const { JSDOM } = await import("../web/node_modules/jsdom/lib/api.js");
const dom = new JSDOM("<!doctype html><html><body></body></html>");
Object.assign(globalThis, { window: dom.window, document: dom.window.document });
const { default: DOMPurify } = await import("../web/node_modules/dompurify/dist/purify.es.mjs");
const { marked } = await import("../web/node_modules/marked/lib/marked.esm.js");
const { MARKDOWN_MAX_CHARS, renderMarkdown } = await import("../web/src/documents/viewers/markdown");

const SMOKE = process.env.QM_BENCH_SMOKE === "1";
const SIZE = SMOKE ? 20_000 : MARKDOWN_MAX_CHARS;

function markdownText(size: number): string {
  const parts: string[] = [];
  for (let i = 0; parts.join("").length < size; i++) {
    parts.push(
      `## Section ${i}\n\nA paragraph with **bold**, *emphasis*, \`code\`, a [link](https://example.org/${i}) and <span class="x">inline HTML</span>.\n\n`,
      `- item one\n- item two with [a link](https://example.org/a/${i})\n  - nested item\n1. first\n2. second\n\n`,
      "| name | value | note |\n|---|---:|---|\n" + Array.from({ length: 6 }, (_, r) => `| row ${r} | ${r * i} | <b>x</b> |\n`).join("") + "\n",
      "```ts\nfunction f(x: number) {\n  return x * 2; // <script>\n}\n```\n\n",
      `<div onclick="alert(1)">raw block ${i}</div>\n\n![picture](https://example.org/p${i}.png)\n\n`,
    );
  }
  return parts.join("").slice(0, size);
}

const text = markdownText(SIZE);
const times: Record<string, number[]> = { viewer: [], reference: [] };
const timed = (name: string, run: () => string) => () => {
  const start = performance.now();
  if (!run()) throw new Error("nothing rendered");
  times[name].push(performance.now() - start);
};
const options = { iterations: SMOKE ? 1 : 10, warmupIterations: SMOKE ? 0 : 2, time: 0 };

bench(`${SIZE} characters: the viewer's renderer + its DOMPurify profile`, timed("viewer", () => renderMarkdown(text)), options);
bench(`${SIZE} characters: marked's default renderer + DOMPurify's defaults`, timed("reference", () => DOMPurify.sanitize(marked.parse(text, { gfm: true, async: false }) as string)), options);

afterAll(() => {
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const viewer = median(times.viewer);
  const reference = median(times.reference);
  console.log(`markdown view: viewer ${viewer.toFixed(1)} ms, reference ${reference.toFixed(1)} ms, ratio ${(viewer / reference).toFixed(2)}x (target <= 1.5x)`);
});
