// The active project's card, the project picker and the project context menus. Renaming happens
// in place: F2 or a double click starts it, Enter or leaving the field commits, Escape cancels.

import { useEffect, useState } from "preact/hooks";

import { lastComponent } from "../shared/folders";
import { openDialog } from "../native";
import type { Project } from "../records/projects";
import { Emblem } from "../projects/Emblem";
import { backdropPicture } from "../projects/backdrop";
import { currentMotion, emblemsFrozen, onMotion, setMotion, toggleRotation } from "../theme/motion";
import { projectColor } from "../projects/stones";
import type { ProjectList } from "../workspace/projects";
import { LAYOUT_COLORS } from "../records/workspace";
import { ContextMenu, type MenuItem } from "../shared/ContextMenu";

export const layoutColor = (id: string) => LAYOUT_COLORS.find((c) => c.id === id)?.color;
export const colorOf = (p: Project) => projectColor(p, layoutColor);

// The name field being edited: a project's, on the sidebar's card or on its tile in the picker. The
// active project shows on both, and two fields would each close the other when it took the focus.
export interface Renaming {
  id: string;
  place: "card" | "picker";
}

export interface ProjectActions {
  projects: ProjectList;
  renaming: Renaming | null;
  setRenaming(renaming: Renaming | null): void;
  appearance(id: string): void;
  remove(id: string): void;
  newTerminal(id: string): void;
}

export function changeFolder(projects: ProjectList, id: string): void {
  void openDialog({ directory: true })
    .then((folder) => typeof folder === "string" && folder && projects.setFolder(id, folder))
    .catch((error) => console.warn("[projects] folder chooser failed", error));
}

function useMotionItems(): MenuItem[] {
  const [, setTick] = useState(0);
  useEffect(() => onMotion(() => setTick((t) => t + 1)), []);
  const items: MenuItem[] = [{ label: emblemsFrozen() ? "Unfreeze 3D Rotation" : "Freeze 3D Rotation", run: toggleRotation }];
  if (currentMotion().forceMotion) items.push({ label: "Use System Motion Setting", run: () => setMotion({ frozen: false, forceMotion: false }) });
  return items;
}

export function RenameField({ project, actions }: { project: Project; actions: ProjectActions }) {
  let done = false;
  // The field's own value is read on commit, so a commit right after typing sees every letter.
  const finish = (field: HTMLInputElement, commit: boolean) => {
    if (done) return;
    done = true;
    if (commit) actions.projects.rename(project.id, field.value);
    actions.setRenaming(null);
  };
  return (
    <input
      class="rename-field"
      aria-label="Project name"
      defaultValue={project.name}
      maxLength={40}
      autoFocus
      onKeyDown={(ev) => {
        ev.stopPropagation();
        if (ev.key === "Enter") finish(ev.currentTarget, true);
        else if (ev.key === "Escape") finish(ev.currentTarget, false);
      }}
      onBlur={(ev) => finish(ev.currentTarget, true)}
      onClick={(ev) => ev.stopPropagation()}
    />
  );
}

function Backdrop({ project }: { project: Project }) {
  const [src, setSrc] = useState<string | null>(null);
  const path = project.background?.startsWith("image:") ? project.background.slice(6) : null;
  useEffect(() => {
    setSrc(null);
    if (!path) return;
    let live = true;
    backdropPicture(path)
      .then((url) => live && setSrc(url))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [path]);
  if (project.background === "none") return null;
  if (src) return <img class="card-backdrop" src={src} alt="" />;
  return <div class="card-tint" style={{ background: colorOf(project) }} />;
}

export function ActiveProjectCard({ project, actions, pickerOpen, onPicker }: { project: Project; actions: ProjectActions; pickerOpen: boolean; onPicker(): void }) {
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const motion = useMotionItems();
  const renaming = actions.renaming?.id === project.id && actions.renaming.place === "card";
  const rename = () => actions.setRenaming({ id: project.id, place: "card" });
  return (
    <>
      <div
        class="project-card project-card-active"
        role="button"
        tabIndex={0}
        aria-expanded={pickerOpen}
        aria-label={`Project ${project.name}`}
        title={project.rootPath}
        onClick={() => !renaming && onPicker()}
        onDblClick={rename}
        onKeyDown={(ev) => {
          if (renaming) return;
          if (ev.key === "F2") rename();
          else if (ev.key === "Enter" || ev.key === " ") {
            ev.preventDefault();
            onPicker();
          }
        }}
        onContextMenu={(ev) => {
          ev.preventDefault();
          setMenu({ x: ev.clientX, y: ev.clientY });
        }}
      >
        <Backdrop project={project} />
        <Emblem projectId={project.id} color={colorOf(project)} cut={project.cut} size={36} spinning />
        <div class="project-card-text">
          {renaming ? <RenameField project={project} actions={actions} /> : <span class="project-name">{project.name}</span>}
          <span class="project-folder">{lastComponent(project.rootPath) || "No folder"}</span>
        </div>
        <span class="project-card-chevron">{pickerOpen ? "▴" : "▾"}</span>
      </div>
      {menu && (
        <ContextMenu
          at={menu}
          label="Project"
          onClose={() => setMenu(null)}
          items={[
            { label: "Rename…", run: rename },
            { label: "Change Folder…", run: () => changeFolder(actions.projects, project.id) },
            { label: "Change Appearance…", run: () => actions.appearance(project.id) },
            { separator: true },
            ...motion,
          ]}
        />
      )}
    </>
  );
}

interface TileProps {
  project: Project;
  active: boolean;
  terminals: number;
  state: "error" | "running" | "done" | null;
  actions: ProjectActions;
  onPick(): void;
  onMenu(at: { x: number; y: number }): void;
}

function ProjectTile({ project, active, terminals, state, actions, onPick, onMenu }: TileProps) {
  const [hot, setHot] = useState(false);
  const renaming = actions.renaming?.id === project.id && actions.renaming.place === "picker";
  const rename = () => actions.setRenaming({ id: project.id, place: "picker" });
  return (
    <div
      class={`project-tile ${active ? "project-tile-active" : ""}`}
      role="button"
      tabIndex={0}
      title={project.rootPath}
      aria-label={project.name}
      onClick={() => !renaming && onPick()}
      onDblClick={rename}
      onKeyDown={(ev) => {
        if (renaming) return;
        if (ev.key === "F2") rename();
        else if (ev.key === "Enter" || ev.key === " ") {
          ev.preventDefault();
          onPick();
        }
      }}
      onPointerEnter={() => setHot(true)}
      onPointerLeave={() => setHot(false)}
      onFocus={() => setHot(true)}
      onBlur={() => setHot(false)}
      onContextMenu={(ev) => {
        ev.preventDefault();
        onMenu({ x: ev.clientX, y: ev.clientY });
      }}
    >
      <Backdrop project={project} />
      <Emblem projectId={project.id} color={colorOf(project)} cut={project.cut} size={40} spinning={active || hot} />
      <span class={`tile-count ${state ? `state-${state}` : ""}`} title={state ?? undefined}>
        {terminals}
      </span>
      {renaming ? <RenameField project={project} actions={actions} /> : <span class="project-name">{project.name}</span>}
      <span class="project-folder">{lastComponent(project.rootPath) || "No folder"}</span>
    </div>
  );
}

export function ProjectPicker(props: {
  list: Project[];
  activeId: string | null;
  counts: (id: string) => { terminals: number; state: "error" | "running" | "done" | null };
  actions: ProjectActions;
  onPick(id: string): void;
  onOpen(): void;
}) {
  const { list, actions } = props;
  const [menu, setMenu] = useState<{ project: Project; at: { x: number; y: number } } | null>(null);
  const motion = useMotionItems();
  const items = (p: Project): MenuItem[] => [
    { label: "New Terminal", run: () => actions.newTerminal(p.id) },
    { separator: true },
    { label: "Rename…", run: () => actions.setRenaming({ id: p.id, place: "picker" }) },
    { label: "Change Folder…", run: () => changeFolder(actions.projects, p.id) },
    { label: "Change Appearance…", run: () => actions.appearance(p.id) },
    {
      custom: (
        <div class="color-row" role="group" aria-label="Color">
          <span class="menu-heading">Color</span>
          <button type="button" role="menuitem" class="color-chip color-none" title="No colour" aria-label="No colour" onClick={() => (actions.projects.setColor(p.id, null), setMenu(null))} />
          {LAYOUT_COLORS.map((c) => (
            <button
              type="button"
              role="menuitem"
              class="color-chip"
              title={c.label}
              aria-label={c.label}
              aria-pressed={p.color === c.id}
              style={{ background: c.color }}
              onClick={() => (actions.projects.setColor(p.id, c.id), setMenu(null))}
            />
          ))}
        </div>
      ),
    },
    ...motion,
    { separator: true },
    { label: "Remove Project…", run: () => actions.remove(p.id), disabled: list.length <= 1, danger: true },
  ];
  return (
    <div class={`project-picker ${list.length % 2 === 0 ? "picker-even" : ""}`} role="group" aria-label="Projects">
      {list.map((p) => {
        const c = props.counts(p.id);
        return (
          <ProjectTile
            project={p}
            active={p.id === props.activeId}
            terminals={c.terminals}
            state={c.state}
            actions={actions}
            onPick={() => props.onPick(p.id)}
            onMenu={(at) => setMenu({ project: p, at })}
          />
        );
      })}
      <button type="button" class="project-tile project-open" onClick={props.onOpen}>
        <span class="open-plus">+</span>
        Open
      </button>
      {menu && <ContextMenu at={menu.at} label="Project" items={items(menu.project)} onClose={() => setMenu(null)} />}
    </div>
  );
}
