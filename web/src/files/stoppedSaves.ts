// The saves written in place that were stopped midway (the native side kept the file's earlier
// version and the text the save was writing), as the notice and the tabs over those files see
// them: read at start, dropped one by one as the user chooses, and read again after a save that may
// have let one go.

import { invoke } from "../native";
import type { UnfinishedSave } from "./saveNotice";
import { fileKey } from "./reuse";
import { diskText, type DiskText } from "./textFile";

let saves: UnfinishedSave[] = [];
let reading: Promise<UnfinishedSave[]> | null = null;
const listeners = new Set<(saves: UnfinishedSave[]) => void>();

function set(next: UnfinishedSave[]): void {
  saves = next;
  for (const listener of [...listeners]) listener(saves);
}

// Reads the list anew; a failure keeps the one known.
export function refreshStoppedSaves(): Promise<UnfinishedSave[]> {
  reading = invoke<UnfinishedSave[]>("fs_unfinished_saves").then(
    (read) => {
      set(read);
      return read;
    },
    () => saves,
  );
  return reading;
}

// The list as read at start (read now when nothing has read it yet).
export const loadStoppedSaves = (): Promise<UnfinishedSave[]> => reading ?? refreshStoppedSaves();

export const stoppedSaves = (): UnfinishedSave[] => saves;

export function dropStoppedSave(id: string): void {
  set(saves.filter((s) => s.id !== id));
}

export function onStoppedSaves(listener: (saves: UnfinishedSave[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Whether the stopped save is of the file at `path` (its name then, or its name now).
export function stoppedSaveIs(save: UnfinishedSave, path: string | undefined): boolean {
  if (!path) return false;
  const key = fileKey(path);
  return fileKey(save.path) === key || (save.movedTo !== null && fileKey(save.movedTo) === key);
}

// A pending stopped save of the file at `path`, if there is one.
export const stoppedSaveOf = (path: string | undefined): UnfinishedSave | undefined => saves.find((s) => stoppedSaveIs(s, path));

// The text the save was writing, as a tab holds it (its version is that of the bytes).
export const stoppedSaveText = async (id: string): Promise<DiskText> => diskText(await invoke<ArrayBuffer>("fs_unfinished_save_text", { id }));
