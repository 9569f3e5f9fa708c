// The Changes tab: the changed files as a list or a folder tree in their groups, a row's menu,
// and opening a row's working-tree diff.

import { useMemo, useState } from "preact/hooks";

import { confirmDialog } from "../shared/confirm";
import { extensionOf } from "../files/drops";
import { announceOpen } from "../files/opening";
import { readTextFile } from "../files/textFile";
import { errorText, invoke } from "../native";
import { ContextMenu, type MenuItem } from "../shared/ContextMenu";
import { gitStore } from "./git";
import { baseName, diffKind, folderOf, groupRows, LETTER, rowsOf, sortRows, treeOf, type ChangeRow, type RowFolder } from "./gitRules";
import type { GitFileInfo, GitState } from "./gitStore";
import { diffWithHeader, openDiffTab } from "./gitTabs";
import { ageText } from "./historyRow";
import { copyText, grouped, type Panel } from "./panelParts";

const rowKey = (r: ChangeRow) => `${r.staged ? "s" : "u"}:${r.path}`;
const nowSeconds = () => Date.now() / 1000;

export const absolutePath = (state: GitState, path: string) => `${state.repoRoot ?? state.root}/${path}`;

// A conflict's box stages the file as resolved; nothing here unstages one, which would drop git's
// record of the conflict.
const toggle = (row: ChangeRow) => void (row.staged ? gitStore.unstage([row.path]) : gitStore.stage([row.path]));
const stageVerb = (row: ChangeRow) => (row.kind === "conflicted" ? "Mark as Resolved" : row.staged ? "Unstage Changes" : "Stage Changes");

export function Changes({ panel, onDiffError }: { panel: Panel; onDiffError(text: string | null): void }) {
  const { state, prefs } = panel;
  const [selected, setSelected] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; row: ChangeRow } | null>(null);
  const groups = useMemo(() => groupRows(sortRows(rowsOf(state.files), prefs.byName), prefs.group), [state.files, prefs.byName, prefs.group]);

  const openDiff = async (row: ChangeRow) => {
    setSelected(rowKey(row));
    onDiffError(null);
    try {
      const text = await gitStore.call<string>("git_diff", { path: row.path, kind: diffKind(row) });
      openDiffTab(state.repoRoot ?? state.root ?? "", row.path, diffWithHeader(text, state.details[row.path], nowSeconds()), diffKind(row));
    } catch (error) {
      onDiffError(`Diff failed: ${errorText(error)}`);
    }
  };

  const run = (work: () => Promise<unknown>) => void work().catch((error: unknown) => panel.fail(errorText(error)));
  const discard = async (row: ChangeRow) => {
    const untracked = row.code === "??";
    const ok = untracked
      ? await confirmDialog("Delete file", `Delete untracked "${row.path}"? This cannot be undone.`, "Delete")
      : await confirmDialog("Discard changes", `Throw away all changes (staged and unstaged) to "${row.path}"? This cannot be undone.`, "Discard");
    if (ok) panel.fail(await gitStore.act("git_discard", { path: row.path, untracked }));
  };
  const openFile = async (row: ChangeRow) => {
    const fullPath = absolutePath(state, row.path);
    const read = await readTextFile(fullPath);
    const title = baseName(row.path);
    announceOpen({ title, path: fullPath, fullPath, extension: extensionOf(title), ...read });
  };
  const rowMenu = (row: ChangeRow): MenuItem[] => {
    const untracked = row.code === "??";
    const ignore = async (local: boolean) => panel.fail(await gitStore.act("git_ignore", { path: absolutePath(state, row.path), local }));
    return grouped([
      [
        { label: "Open Diff", run: () => void openDiff(row) },
        { label: "Open File", run: () => run(() => openFile(row)) },
      ],
      [{ label: stageVerb(row), run: () => toggle(row) }],
      [{ label: untracked ? "Delete File…" : "Discard Changes…", danger: true, run: () => void discard(row) }],
      [
        { label: "Copy Path", run: () => copyText(absolutePath(state, row.path)) },
        { label: "Copy Relative Path", run: () => copyText(row.path) },
        { label: "Reveal in File Explorer", run: () => run(() => invoke("fs_reveal", { path: absolutePath(state, row.path) })) },
      ],
      untracked
        ? [
            { label: "Add to .gitignore", run: () => void ignore(false) },
            { label: "Add to .git/info/exclude", run: () => void ignore(true) },
          ]
        : [],
    ]);
  };

  if (groups.length === 0) {
    return <p class="git-empty">{state.statusFailed ? "Changes unavailable while Git status fails." : "Working tree clean"}</p>;
  }

  const row = (r: ChangeRow, inTree: boolean, depth = 0) => (
    <Row
      row={r}
      key={rowKey(r)}
      inTree={inTree}
      depth={depth}
      details={selected === rowKey(r) ? (state.details[r.path] ?? null) : undefined}
      onOpen={() => void openDiff(r)}
      onMenu={(ev) => {
        ev.preventDefault();
        ev.stopPropagation();
        setMenu({ at: { x: ev.clientX, y: ev.clientY }, row: r });
      }}
    />
  );
  const folder = (group: string, f: RowFolder, depth: number): preact.JSX.Element[] =>
    f.folders.flatMap((sub) => {
      const key = `${group}:${sub.path}`;
      const open = !collapsed.has(key);
      const flip = () => {
        const next = new Set(collapsed);
        if (open) next.add(key);
        else next.delete(key);
        setCollapsed(next);
      };
      return [
        <li class="git-folder" key={key} role="treeitem" aria-expanded={open} tabIndex={0} style={{ paddingLeft: `${4 + depth * 12}px` }} onClick={flip} onKeyDown={(ev) => clickKeys(ev, flip)}>
          <span class="git-chevron" aria-hidden="true">
            {open ? "▾" : "▸"}
          </span>
          {sub.name}
        </li>,
        ...(open ? [...folder(group, sub, depth + 1), ...sub.rows.map((r) => row(r, true, depth + 1))] : []),
      ];
    });

  return (
    <div class="git-changes">
      {groups.map((g) => {
        const top = prefs.tree ? treeOf(g.rows) : null;
        return (
          <section class="git-group" data-group={g.name} key={g.name}>
            <header class="git-group-header">
              <span>
                {g.name} ({g.rows.length})
              </span>
              {g.action && (
                <button type="button" onClick={() => void (g.action === "Stage all" ? gitStore.stage([]) : gitStore.unstage([]))}>
                  {g.action}
                </button>
              )}
            </header>
            <ul role={top ? "tree" : undefined}>{top ? [...folder(g.name, top, 0), ...top.rows.map((r) => row(r, true))] : g.rows.map((r) => row(r, false))}</ul>
          </section>
        );
      })}
      {menu && <ContextMenu at={menu.at} items={rowMenu(menu.row)} label="Change actions" onClose={() => setMenu(null)} />}
    </div>
  );
}

// Enter or Space on a focused row acts as a click.
export function clickKeys(ev: KeyboardEvent, click: () => void): void {
  if (ev.target !== ev.currentTarget || (ev.key !== "Enter" && ev.key !== " ")) return;
  ev.preventDefault();
  click();
}

interface RowProps {
  row: ChangeRow;
  inTree: boolean;
  depth: number;
  // The file's last commit on the selected row (null while unknown); undefined elsewhere.
  details: GitFileInfo | null | undefined;
  onOpen(): void;
  onMenu(ev: MouseEvent): void;
}

function Row({ row, inTree, depth, details, onOpen, onMenu }: RowProps) {
  const folder = inTree ? "" : folderOf(row.path);
  const conflict = row.kind === "conflicted";
  const verb = row.staged ? "Unstage" : "Stage";
  const boxLabel = conflict ? `Mark ${row.path} as resolved` : `${verb} ${row.path}`;
  return (
    <li
      class={`git-row${details !== undefined ? " git-row-selected" : ""}`}
      data-path={row.path}
      data-staged={row.staged}
      role={inTree ? "treeitem" : undefined}
      aria-selected={details !== undefined}
      tabIndex={0}
      title={`${row.path} — click for diff`}
      style={inTree ? { paddingLeft: `${16 + depth * 12}px` } : undefined}
      onClick={onOpen}
      onKeyDown={(ev) => clickKeys(ev, onOpen)}
      onContextMenu={onMenu}
    >
      <div class="git-row-line">
        <input
          type="checkbox"
          checked={row.staged}
          title={conflict ? "Conflict: stage the file as resolved" : verb}
          aria-label={boxLabel}
          onClick={(ev) => ev.stopPropagation()}
          onChange={() => toggle(row)}
        />
        <span class="git-row-name">{baseName(row.path)}</span>
        {folder && <span class="git-row-folder">{folder}</span>}
        <span class={`git-letter git-${row.kind}`}>{LETTER[row.kind]}</span>
      </div>
      {details && (
        <div class="git-row-commit">
          {details.hash.slice(0, 7)} · {details.author} · {ageText(details.at, nowSeconds())}
        </div>
      )}
    </li>
  );
}
