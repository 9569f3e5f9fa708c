// Saving a plain terminal's history: on "terminal-save-scrollback", when the pane unmounts, and in
// the background so that a crash, a forced exit or a power cut loses little: every
// BACKGROUND_SAVE_MS for terminals whose output changed, and when the page is hidden. One ticker per
// window saves every changed terminal in the same turn, so the records store writes them in one
// batched statement; a terminal without new output costs nothing.
//
// A pane saves only once the attach has put the stored history (or the session's replay) into its
// emulator and the emulator has parsed it. Before that the emulator holds an empty screen, and an
// end of the program in that window (a logout seconds after the start) would replace every stored
// history with nothing; a pane that never attached leaves its stored history as it was.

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

export interface HistorySaverDeps {
  // the emulator's screen and history, null before its serializer loaded
  serialize(): string | null;
  write(text: string): void;
  modes: MouseModes;
  isAgent: boolean;
}

// States: waiting (until `restored`; saves write nothing) -> saving.
export class HistorySaver implements Saver {
  private dirty = false;
  private ready = false;

  constructor(private readonly d: HistorySaverDeps) {}

  // output reached the emulator since the last save
  changed(): void {
    this.dirty = true;
  }

  // The attach's history and replay are parsed: from now on a save holds them.
  restored(): void {
    this.ready = true;
  }

  // Saves now; answers the number of characters saved (0 for own-agent tabs, before the stored
  // history is back in the emulator or before the serializer loaded).
  save(): number {
    if (this.d.isAgent || !this.ready) return 0;
    const serialized = this.d.serialize();
    if (serialized === null) return 0;
    this.dirty = false;
    const text = historyToSave(serialized, this.d.modes);
    this.d.write(text);
    return text.length;
  }

  saveIfChanged(): void {
    if (this.dirty) this.save();
  }
}

export type HistorySaving = Pick<HistorySaver, "changed" | "restored" | "save">;

export function useHistorySaving(emulator: Emulator, sessionId: string, isAgent: boolean, modes: MouseModes): HistorySaving {
  const [saving] = useState(
    () => new HistorySaver({ serialize: () => emulator.serialize(), write: (text) => scrollback().save(sessionId, text), modes, isAgent }),
  );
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
