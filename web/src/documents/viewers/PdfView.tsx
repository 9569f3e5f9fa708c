// The PDF view: the web view's own PDF viewer draws the document in a frame. It reads a blob:
// address of the bytes: given the data: address, WebKitGTK's viewer shows no pages. Bytes that are
// no PDF are refused first, since that viewer would show an empty document and no reason.

import { useEffect, useMemo } from "preact/hooks";

import type { BuiltinViewerProps } from "../types";
import { pdfProblem } from "./pdf";

export default function PdfView({ snapshot, title, onReady, onError }: BuiltinViewerProps) {
  const problem = useMemo(() => pdfProblem(snapshot.bytes), [snapshot]);
  const address = useMemo(() => (problem ? null : URL.createObjectURL(new Blob([snapshot.bytes as BlobPart], { type: "application/pdf" }))), [snapshot, problem]);
  useEffect(() => {
    if (problem) onError(problem);
    else onReady();
    return () => {
      if (address) URL.revokeObjectURL(address);
    };
  }, [address, problem]);
  return address ? <iframe class="pdf-frame" title={title} src={address} /> : null;
}
