// The DOCX view: validated first, then drawn by docx-preview into a frame that runs no script and
// whose page allows nothing but data: pictures and inline styles. Links lose their targets and
// clicks are cancelled; a newer data URL cancels an unfinished render.

import { useEffect, useRef, useState } from "preact/hooks";

import type { BuiltinViewerProps } from "../types";

const OPTIONS = {
  renderAltChunks: false,
  ignoreFonts: true,
  useBase64URL: true,
  ignoreHeight: true,
  renderComments: false,
  experimental: false,
};

// The renderer empties the containers it is given, so it gets holders of its own in the frame's
// body: the head keeps the page's policy <meta> and page style.
function part(doc: Document, id: string): HTMLElement {
  const el = doc.getElementById(id);
  if (!el) throw new Error("The document frame could not be prepared.");
  return el;
}

export default function DocxView({ dataUrl, title, onReady, onError }: BuiltinViewerProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [loaded, setLoaded] = useState(false);
  const generation = useRef(0);
  useEffect(() => {
    const doc = frame.current?.contentDocument;
    if (!loaded || !doc || !dataUrl) return;
    const mine = ++generation.current;
    const current = () => mine === generation.current;
    const cancelClick = (e: Event) => e.preventDefault();
    doc.addEventListener("click", cancelClick, true);
    (async () => {
      try {
        const [{ decodeDocxSource, validateDocx }, { renderAsync }] = await Promise.all([import("./docxArchive"), import("docx-preview")]);
        const bytes = decodeDocxSource(dataUrl);
        await validateDocx(bytes);
        if (!current()) return;
        await renderAsync(bytes, part(doc, "docx-body"), part(doc, "docx-styles"), OPTIONS);
        if (!current()) return;
        for (const link of Array.from(doc.querySelectorAll("a"))) link.removeAttribute("href");
        onReady();
      } catch (e) {
        if (!current()) return;
        for (const id of ["docx-body", "docx-styles"]) doc.getElementById(id)?.replaceChildren();
        onError(e instanceof Error ? e.message : String(e));
      }
    })();
    return () => {
      generation.current++;
      doc.removeEventListener("click", cancelClick, true);
    };
  }, [loaded, dataUrl]);
  return <iframe ref={frame} class="docx-frame" title={title} sandbox="allow-same-origin" src="/docx-frame.html" onLoad={() => setLoaded(true)} />;
}
