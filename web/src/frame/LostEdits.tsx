// The notice at start that unsaved edits of the last session could not be kept (its disk was full
// when they were to be written): which files, now showing what is on disk.

import { useEffect, useState } from "preact/hooks";

import type { WorkspaceStore } from "../workspace/store";
import { lostEditsText } from "../workspace/unsaved";

export function LostEdits({ store }: { store: WorkspaceStore }) {
  const [files, setFiles] = useState(store.lostEditFiles);
  useEffect(() => {
    setFiles(store.lostEditFiles);
    return store.onLostEdits(setFiles);
  }, [store]);
  if (!files.length) return null;
  return (
    <div class="lost-edits" role="alert">
      <span>{lostEditsText(files)}</span>
      <button type="button" aria-label="Dismiss" onClick={() => store.dismissLostEdits()}>
        ×
      </button>
    </div>
  );
}
