// Fitting the emulator to its pane: on size changes of the pane, when the pane's container is shown
// (its class or style changes, not always its size) and when the font size changes.

import { useEffect, useState, type MutableRef } from "preact/hooks";

import type { Emulator } from "./useEmulator";

// A drag of a split border resizes the pane on every frame; one fit after it settles is enough.
const REFIT_DEBOUNCE_MS = 50;

// Fits now; answers the emulator's size, or null while it cannot be opened.
export type Refit = () => { cols: number; rows: number } | null;

export function useFit(host: MutableRef<HTMLDivElement | null>, emulator: Emulator): Refit {
  const [refit] = useState<Refit>(() => () => {
    if (!emulator.open()) return null;
    try {
      emulator.fit.fit();
    } catch {
      // not laid out yet
    }
    return { cols: emulator.term.cols, rows: emulator.term.rows };
  });
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = () => {
      clearTimeout(timer);
      timer = setTimeout(refit, REFIT_DEBOUNCE_MS);
    };
    const resized = new ResizeObserver(later);
    const shown = new MutationObserver(later);
    if (host.current) resized.observe(host.current);
    const container = host.current?.closest(".pane");
    if (container) shown.observe(container, { attributes: true, attributeFilter: ["class", "style"] });
    const stopSettings = emulator.followSettings(refit);
    return () => {
      resized.disconnect();
      shown.disconnect();
      clearTimeout(timer);
      stopSettings();
    };
  }, []);
  return refit;
}
