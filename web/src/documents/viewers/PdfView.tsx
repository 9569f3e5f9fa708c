// The PDF view: the web view's own PDF viewer draws the document in a frame. It reads a blob:
// address of the bytes: given the data: address, WebKitGTK's viewer shows no pages.

import { useEffect, useMemo } from "preact/hooks";

import type { BuiltinViewerProps } from "../types";

export default function PdfView({ snapshot, title, onReady }: BuiltinViewerProps) {
  const address = useMemo(() => URL.createObjectURL(new Blob([snapshot.bytes as BlobPart], { type: "application/pdf" })), [snapshot]);
  useEffect(() => {
    onReady();
    return () => URL.revokeObjectURL(address);
  }, [address]);
  return <iframe class="pdf-frame" title={title} src={address} />;
}
