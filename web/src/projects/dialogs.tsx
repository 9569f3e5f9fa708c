// The project dialogs: "Change Appearance" (stone, cut, backdrop) and "Remove project".

import { useEffect, useState } from "preact/hooks";

import { errorText, openDialog } from "../native";
import { onEscape } from "../shared/dialogFocus";
import { TasksNotRemoved, type Project } from "../records/projects";
import type { ProjectList } from "../workspace/projects";
import { unsavedText } from "../workspace/unsaved";
import { forgetPicture } from "./backdrop";
import { Emblem } from "./Emblem";
import { CUTS, projectStone, STONES } from "./stones";

const PICTURES = [{ name: "Pictures", extensions: ["png", "jpg", "jpeg", "webp", "gif", "bmp"] }];

export function AppearanceDialog({ project, projects, onClose }: { project: Project; projects: ProjectList; onClose(): void }) {
  const stone = projectStone(project);
  const chooseImage = () =>
    void openDialog({ filters: PICTURES })
      .then((path) => {
        if (typeof path !== "string" || !path) return;
        forgetPicture(path);
        projects.setBackdrop(project.id, `image:${path}`);
      })
      .catch((error) => console.warn("[projects] picture chooser failed", error));
  const hasImage = project.background?.startsWith("image:");
  return (
    <div class="modal-backdrop" role="presentation" onKeyDown={(ev) => ev.key === "Escape" && onClose()}>
      <div class="modal appearance-dialog" role="dialog" aria-modal="true" aria-labelledby="appearance-title">
        <h2 id="appearance-title">Change Appearance</h2>
        <p class="modal-text">{project.name}</p>
        <h3>Stone</h3>
        <div class="swatch-grid">
          {STONES.map((s) => (
            <button
              type="button"
              class="swatch"
              title={s.name}
              aria-label={s.name}
              aria-pressed={project.background === `preset:${s.id}`}
              onClick={() => projects.setBackdrop(project.id, `preset:${s.id}`)}
            >
              <span class="swatch-dot" style={{ background: s.color }} />
            </button>
          ))}
        </div>
        <h3>Cut</h3>
        <div class="swatch-grid">
          {CUTS.map((c) => (
            <button
              type="button"
              class="swatch swatch-cut"
              title={c.name}
              aria-label={c.name}
              aria-pressed={(project.cut ?? "oval") === c.id}
              onClick={() => projects.setCut(project.id, c.id)}
            >
              <Emblem projectId={project.id} color={stone.color} cut={c.id} size={32} />
            </button>
          ))}
        </div>
        <h3>Backdrop</h3>
        <div class="modal-row">
          <button type="button" onClick={chooseImage}>
            {hasImage ? "Change image…" : "Use an image…"}
          </button>
          <button type="button" aria-pressed={project.background === "none"} onClick={() => projects.setBackdrop(project.id, "none")}>
            Plain
          </button>
          <button
            type="button"
            disabled={!project.background && !project.cut && !project.color}
            onClick={() => projects.resetAppearance(project.id)}
          >
            Reset
          </button>
        </div>
        <div class="modal-actions">
          <button type="button" autoFocus onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}

// Its open files go with it: unsaved ones are named, so no edit is dropped without a word.
export function RemoveProjectDialog(props: { project: Project; projects: ProjectList; unsaved: string[]; closeTabs(id: string): Promise<void>; onClose(): void }) {
  const { project, projects, onClose } = props;
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  // The task store could not drop the project's tasks: the project can still go without them.
  const [tasksKept, setTasksKept] = useState(false);
  useEffect(() => (setError(""), setTasksKept(false)), [project.id]);
  const remove = () => {
    setBusy(true);
    projects
      .remove(project.id, props.closeTabs, tasksKept)
      .then(onClose)
      .catch((e) => {
        setError(errorText(e));
        if (e instanceof TasksNotRemoved) setTasksKept(true);
      })
      .finally(() => setBusy(false));
  };
  return (
    <div class="modal-backdrop" role="presentation">
      <div class="modal" role="alertdialog" aria-modal="true" aria-labelledby="remove-title" onKeyDown={onEscape(onClose)}>
        <h2 id="remove-title">Remove project</h2>
        <p class="modal-text" data-testid="remove-text">
          {tasksKept
            ? `Remove "${project.name}"? Its terminals and calendar events will be removed. The folder on disk is not touched.`
            : `Remove "${project.name}"? Its terminals, calendar events and scheduled tasks will be removed. The folder on disk is not touched.`}
        </p>
        {props.unsaved.length > 0 && (
          <p class="modal-text modal-error" data-testid="remove-unsaved">
            {unsavedText(props.unsaved)}
          </p>
        )}
        {error && (
          <p class="modal-error" role="alert">
            {error}
          </p>
        )}
        {tasksKept && (
          <p class="modal-text" data-testid="remove-tasks-kept">
            Its scheduled tasks were not removed. "Remove Anyway" removes the project and leaves them where they are.
          </p>
        )}
        <div class="modal-actions">
          {/* The choice that loses nothing has the focus; Escape is the same choice. */}
          <button type="button" autoFocus onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="danger" disabled={busy} onClick={remove}>
            {tasksKept ? "Remove Anyway" : "Remove"}
          </button>
        </div>
      </div>
    </div>
  );
}
