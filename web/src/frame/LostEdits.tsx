// The notice at start that unsaved edits of the last session could not be kept (its disk was full
// when they were to be written): which files, now showing what is on disk; and which tabs show an
// older unsaved text than the last one typed (the program ended before that one was kept).

import { useEffect, useState } from "preact/hooks";

import type { WorkspaceStore } from "../workspace/store";
import { lostEditsText, olderEditsText } from "../workspace/unsaved";

export function LostEdits({ store }: { store: WorkspaceStore }) {
  const named = () => ({ lost: store.lostEditFiles, older: store.olderEditFiles });
  const [{ lost, older }, setNamed] = useState(named);
  useEffect(() => {
    setNamed(named());
    return store.onLostEdits(() => setNamed(named()));
  }, [store]);
  if (!lost.length && !older.length) return null;
  return (
    <div class="lost-edits" role="alert">
      <span>{[lost.length ? lostEditsText(lost) : "", older.length ? olderEditsText(older) : ""].filter(Boolean).join(" ")}</span>
      <button type="button" aria-label="Dismiss" onClick={() => store.dismissLostEdits()}>
        ×
      </button>
    </div>
  );
}
