// The main area's views: each is mounted when first shown and kept mounted for 60 s after it is
// hidden, so switching back is instant without keeping every view alive forever. A view in `kept`
// holds what could not be built again (unsaved document edits) and stays mounted while it does.

import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import type { View } from "./history";

export const KEEP_MOUNTED_MS = 60_000;

export function Views({ view, render, kept = [] }: { view: View; render: Record<View, () => ComponentChildren>; kept?: View[] }) {
  const [mounted, setMounted] = useState<Set<View>>(() => new Set([view]));
  const keptNow = useRef(kept);
  keptNow.current = kept;
  useEffect(() => {
    setMounted((m) => (m.has(view) ? m : new Set([...m, view])));
    const others = [...mounted].filter((v) => v !== view);
    if (!others.length) return;
    const timer = setTimeout(() => setMounted((m) => new Set([view, ...keptNow.current.filter((v) => m.has(v))])), KEEP_MOUNTED_MS);
    return () => clearTimeout(timer);
  }, [view]);
  return (
    <>
      {(Object.keys(render) as View[])
        .filter((v) => mounted.has(v) || v === view)
        .map((v) => (
          <div key={v} class={`view ${v === view ? "view-shown" : "view-hidden"}`} data-view={v}>
            {render[v]()}
          </div>
        ))}
    </>
  );
}
