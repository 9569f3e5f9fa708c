// The PDF view: the web view's own PDF viewer draws the document in a frame.

import { useEffect } from "preact/hooks";

import type { BuiltinViewerProps } from "../types";

export default function PdfView({ dataUrl, title, onReady }: BuiltinViewerProps) {
  useEffect(() => {
    if (dataUrl) onReady();
  }, [dataUrl]);
  return <iframe class="pdf-frame" title={title} src={dataUrl} />;
}
