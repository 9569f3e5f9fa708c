// The notice of a save that was stopped midway (the program killed while it wrote a file in place):
// it names the file and the time, says what became of the file since, and offers to put the earlier
// version back, which the native side kept, or to keep the file as it is. Over a later change it
// asks first. Until the user chooses, the earlier version stays kept.

import { useEffect, useState } from "preact/hooks";

import { errorText, invoke } from "../native";
import { putBackQuestion, sinceStop, when } from "./saveNotice";
import { dropStoppedSave, loadStoppedSaves, onStoppedSaves, refreshStoppedSaves, stoppedSaves } from "./stoppedSaves";

export function UnfinishedSaves() {
  const [saves, setSaves] = useState(stoppedSaves);
  const [failure, setFailure] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const stop = onStoppedSaves(setSaves);
    // The list may have been read between the first drawing and now.
    setSaves(stoppedSaves());
    void loadStoppedSaves();
    return stop;
  }, []);
  const save = saves[0];
  const now = Date.now();
  const done = (id: string, answer: unknown) => {
    setFailure(null);
    setAsking(false);
    if (typeof answer === "string") setNote(answer);
    dropStoppedSave(id);
  };
  const run = (id: string, call: Promise<unknown>) => {
    setBusy(true);
    call.then((answer) => done(id, answer), (error: unknown) => {
      // The file may have changed since the notice was shown: show it as it is now.
      setFailure(errorText(error));
      setAsking(false);
      void refreshStoppedSaves();
    }).finally(() => setBusy(false));
  };
  const noteBox = note && (
    <div class="unfinished-save unfinished-save-note" role="status">
      <p>{note}</p>
      <div class="unfinished-save-actions">
        <button type="button" onClick={() => setNote(null)}>OK</button>
      </div>
    </div>
  );
  if (!save) return noteBox || null;
  const since = sinceStop(save, now);
  const question = putBackQuestion(save, now);
  const putBack = () => run(save.id, invoke("fs_restore_unfinished_save", { id: save.id, seen: save.state }));
  return (
    <>
      {noteBox}
      <div class="unfinished-save" role="alert">
        <h3>A save did not finish</h3>
        <p>
          Quillmark stopped while it was saving <code>{save.path}</code> {when(save.startedAt, now)}, so the file may
          hold only part of the new text. The earlier version was kept.
        </p>
        {since && <p class="unfinished-save-since">{since}</p>}
        {failure && <p class="unfinished-save-failure">{failure}</p>}
        {asking && question ? (
          <>
            <p class="unfinished-save-question">{question.text}</p>
            <div class="unfinished-save-actions">
              <button type="button" disabled={busy} onClick={putBack}>
                {question.yes}
              </button>
              <button type="button" disabled={busy} onClick={() => setAsking(false)}>
                Cancel
              </button>
            </div>
          </>
        ) : (
          <div class="unfinished-save-actions">
            <button type="button" disabled={busy} onClick={() => (question ? setAsking(true) : putBack())}>
              Put back the earlier version
            </button>
            <button type="button" disabled={busy} onClick={() => run(save.id, invoke("fs_forget_unfinished_save", { id: save.id }))}>
              Keep the file as it is
            </button>
          </div>
        )}
      </div>
    </>
  );
}
