// The main area's views: each is mounted when first shown and kept mounted for 60 s after it is
// hidden, so switching back is instant without keeping every view alive forever.

import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";

import type { View } from "./history";

export const KEEP_MOUNTED_MS = 60_000;

export function Views({ view, render }: { view: View; render: Record<View, () => ComponentChildren> }) {
  const [mounted, setMounted] = useState<Set<View>>(() => new Set([view]));
  useEffect(() => {
    setMounted((m) => (m.has(view) ? m : new Set([...m, view])));
    const others = [...mounted].filter((v) => v !== view);
    if (!others.length) return;
    const timer = setTimeout(() => setMounted(new Set([view])), KEEP_MOUNTED_MS);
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
