// Saving a plain terminal's history: on "terminal-save-scrollback", when the pane unmounts, and in
// the background so that a crash, a forced exit or a power cut loses little: every
// BACKGROUND_SAVE_MS for terminals whose output changed, and when the page is hidden. One ticker per
// window saves every changed terminal in the same turn, so the records store writes them in one
// batched statement; a terminal without new output costs nothing.

import { useEffect, useState } from "preact/hooks";

import { scrollback } from "../records";
import { historyToSave, type MouseModes } from "./protocol";
import type { Emulator } from "./useEmulator";

// Long enough that serialising busy terminals stays a small share of the page's time, short enough
// that an unclean exit loses at most half a minute of history.
export const BACKGROUND_SAVE_MS = 30_000;

interface Saver {
  saveIfChanged(): void;
}

const savers = new Set<Saver>();
let ticker: ReturnType<typeof setInterval> | null = null;

const saveChanged = () => savers.forEach((s) => s.saveIfChanged());
const onVisibility = () => document.visibilityState === "hidden" && saveChanged();

function register(saver: Saver): () => void {
  savers.add(saver);
  if (!ticker) {
    ticker = setInterval(saveChanged, BACKGROUND_SAVE_MS);
    document.addEventListener("visibilitychange", onVisibility);
  }
  return () => {
    savers.delete(saver);
    if (savers.size || !ticker) return;
    clearInterval(ticker);
    ticker = null;
    document.removeEventListener("visibilitychange", onVisibility);
  };
}

export interface HistorySaving {
  // output reached the emulator since the last save
  changed(): void;
  // saves now; answers the number of characters saved (0 for own-agent tabs or before the
  // serializer loaded)
  save(): number;
}

export function useHistorySaving(emulator: Emulator, sessionId: string, isAgent: boolean, modes: MouseModes): HistorySaving {
  const [saving] = useState<HistorySaving & Saver>(() => {
    let dirty = false;
    const save = () => {
      const serialized = isAgent ? null : emulator.serialize();
      if (serialized === null) return 0;
      dirty = false;
      const text = historyToSave(serialized, modes);
      scrollback().save(sessionId, text);
      return text.length;
    };
    return {
      changed: () => (dirty = true),
      save,
      saveIfChanged: () => dirty && void save(),
    };
  });
  useEffect(() => {
    if (isAgent) return;
    const onSignal = () => void saving.save();
    window.addEventListener("terminal-save-scrollback", onSignal);
    const unregister = register(saving);
    return () => {
      window.removeEventListener("terminal-save-scrollback", onSignal);
      unregister();
    };
  }, []);
  return saving;
}
