// @vitest-environment jsdom
/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";

import { renderMarkdown } from "./markdown";
import VIEWER_CSS from "./viewers.css?raw";

describe("Markdown preview", () => {
  const cases: [string, string, (html: string) => void][] = [
    ["raw HTML is text", "# Title\n\n<script>alert(1)</script>\n", (h) => {
      expect(h).toContain("<h1>Title</h1>");
      expect(h).toContain("&lt;script&gt;alert(1)&lt;/script&gt;");
      expect(h).not.toContain("<script");
    }],
    ["inline HTML is text", "a <img src=x onerror=alert(1)> b", (h) => {
      expect(h).toContain("&lt;img src=x onerror=alert(1)&gt;");
      expect(h).not.toMatch(/<img/);
    }],
    ["links open outside", "[x](https://example.org)", (h) => expect(h).toContain('<a target="_blank" rel="noopener noreferrer" href="https://example.org">x</a>')],
    ["script links are dropped", "[x](javascript:alert(1))", (h) => expect(h).not.toContain("javascript:")],
    ["tables sit in a labelled region", "|a|b|\n|-|-|\n|1|2|", (h) => expect(h).toMatch(/<div class="markdown-table" role="region" aria-label="Markdown table" tabindex="0"><table>/)],
    ["data and file pictures are their alt text", "![a<b](data:image/png;base64,AA) ![c](FILE:///etc/x) ![d](https://x/y.png)", (h) => {
      expect(h).toContain("a&lt;b");
      expect(h).not.toContain("data:");
      expect(h).not.toContain("file:");
      expect(h).toContain('<img src="https://x/y.png" alt="d">');
    }],
    ["GitHub flavour", "~~old~~ - [ ] task", (h) => expect(h).toContain("<del>old</del>")],
  ];
  it.each(cases)("%s", (_name, text, check) => check(renderMarkdown(text)));

  it("renders only the first 200,000 characters", () => {
    const html = renderMarkdown("a".repeat(200_000) + "TAIL");
    expect(html).not.toContain("TAIL");
  });

  it("aligns table columns as written, under the viewer's own table style", () => {
    const style = document.createElement("style");
    style.textContent = VIEWER_CSS;
    document.head.append(style);
    document.body.innerHTML = renderMarkdown("|l|c|r|n|\n|:-|:-:|-:|-|\n|1|2|3|4|");
    const aligns = (cells: string) => [...document.querySelectorAll(cells)].map((c) => getComputedStyle(c).textAlign);
    expect(aligns("th")).toEqual(["left", "center", "right", "left"]);
    expect(aligns("td")).toEqual(["left", "center", "right", "left"]);
    style.remove();
  });
});
