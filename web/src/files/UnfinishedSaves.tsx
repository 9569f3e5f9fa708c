// The notice of a save that was stopped midway (the program killed while it wrote a file in place):
// it names the file and offers to put the earlier version back, which the native side kept, or to
// keep the file as it is. Until the user chooses, the earlier version stays kept.

import { useEffect, useState } from "preact/hooks";

import { errorText, invoke } from "../native";

interface UnfinishedSave {
  id: string;
  path: string;
  startedAt: number;
}

export function UnfinishedSaves() {
  const [saves, setSaves] = useState<UnfinishedSave[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    invoke<UnfinishedSave[]>("fs_unfinished_saves").then(setSaves, () => undefined);
  }, []);
  const save = saves[0];
  if (!save) return null;
  const choose = (command: "fs_restore_unfinished_save" | "fs_forget_unfinished_save") => {
    setBusy(true);
    invoke(command, { id: save.id }).then(
      () => {
        setFailure(null);
        setSaves((all) => all.slice(1));
      },
      (error: unknown) => setFailure(errorText(error)),
    ).finally(() => setBusy(false));
  };
  return (
    <div class="unfinished-save" role="alert">
      <h3>A save did not finish</h3>
      <p>
        Quillmark stopped while it was saving <code>{save.path}</code>, so the file may hold only part of the new text.
        The earlier version was kept.
      </p>
      {failure && <p class="unfinished-save-failure">{failure}</p>}
      <div class="unfinished-save-actions">
        <button type="button" disabled={busy} onClick={() => choose("fs_restore_unfinished_save")}>
          Put back the earlier version
        </button>
        <button type="button" disabled={busy} onClick={() => choose("fs_forget_unfinished_save")}>
          Keep the file as it is
        </button>
      </div>
    </div>
  );
}
