// The sidebar's Files module: the active project's folder as a tree (or the scratch tree while the
// project has no folder), its header, banner, context menu, dialogs, inline rename and drag and
// drop. Every change lists the folders involved again and tells the other mounted trees.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { Banner } from "../shared/Banner";
import { confirmDialog } from "../shared/confirm";
import { onEscape } from "../shared/dialogFocus";
import { extensionOf } from "../files/drops";
import { gitStore, useGitState } from "../git/git";
import { folderHolds, treeLetters } from "../git/gitRules";
import { invoke, openDialog } from "../native";
import type { Project } from "../records/projects";
import { ContextMenu, type MenuItem } from "../shared/ContextMenu";
import type { ProjectList } from "../workspace/projects";
import type { WorkspaceStore } from "../workspace/store";
import { clipboard, pasteInto, setClipboard } from "../files/clipboard";
import { FileIcon, useIconStyle } from "../files/icons/FileIcon";
import { menuGroups, type MenuAction, type MenuTarget } from "../files/menu";
import { announceOpen, openTreeFile } from "../files/opening";
import { searchStore } from "../files/search/search";
import { SearchPanel } from "../files/search/SearchPanel";
import {
  folderIncludePattern,
  freeCopyName,
  isWithin,
  joinPath,
  lastName,
  listingToNodes,
  nameError,
  nodeAt,
  rootKey,
  withChildren,
  type FsEntry,
  type TreeNode,
} from "../files/rules";
import { addScratchNode, moveScratchNode, readScratch, scratchTexts, writeScratch } from "../files/scratch";
import "../files/files.css";

interface Props {
  store: WorkspaceStore;
  project: Project | null;
  projects: ProjectList;
}

interface Target {
  kind: MenuTarget;
  path: string[];
}

interface Dialog {
  type: "file" | "folder";
  dir: string[];
  root: string;
}

const FS_CHANGED = "workspace-fs-changed";
const keyOf = (path: string[]) => path.join("/");
const parentOf = (path: string[]) => path.slice(0, -1);
const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function FilesPanel({ store, project, projects }: Props) {
  const root = project?.rootPath ?? "";
  const treeId = useMemo(() => Math.random(), []);
  const style = useIconStyle();
  const [nodes, setNodes] = useState<TreeNode[]>([]);
  const [rootStatus, setRootStatus] = useState<"loading" | "ready" | "failed">("loading");
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; target: Target } | null>(null);
  const git = useGitState();
  const letters = useMemo(() => treeLetters(git.files, git.repoRoot, root), [git.files, git.repoRoot, root]);
  const [searchMode, setSearchMode] = useState(false);
  const [dropOn, setDropOn] = useState<string | null>(null);
  const [scratch, setScratch] = useState(() => ({ nodes: readScratch(), texts: scratchTexts() }));
  const [scratchInput, setScratchInput] = useState<"file" | "folder" | null>(null);
  const dragged = useRef<string[] | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  const rootSeq = useRef(0);
  const live = useRef({ root, expanded });
  live.current = { root, expanded };

  const abs = (path: string[]) => joinPath(root, ...path);
  const relative = (path: string): string[] | null => {
    const key = rootKey(path);
    const base = rootKey(root);
    if (key === base) return [];
    if (!key.startsWith(base + "/")) return null;
    return path.slice(root.replace(/[\\/]+$/, "").length + 1).split(/[\\/]/).filter(Boolean);
  };

  // Lists a folder and merges the answer; false when the answer came too late (the folder changed,
  // or a newer root listing started), which drops it.
  const listDir = async (dir: string[]) => {
    const forRoot = root;
    const seq = dir.length ? 0 : ++rootSeq.current;
    const stale = () => forRoot !== live.current.root || (seq > 0 && seq !== rootSeq.current);
    let entries: FsEntry[];
    try {
      entries = await invoke<FsEntry[]>("fs_list_dir", { path: abs(dir) });
    } catch (e) {
      if (stale()) return false;
      throw e;
    }
    if (stale()) return false;
    setNodes((old) => withChildren(old, dir, (children) => listingToNodes(entries, children)));
    return true;
  };

  // After a change: list the folder again and tell the other trees.
  const refresh = async (dir: string[]) => {
    await listDir(dir);
    window.dispatchEvent(new CustomEvent(FS_CHANGED, { detail: { from: treeId, root, dir: abs(dir) } }));
  };

  const run = (work: () => Promise<unknown>) => void work().catch((e) => setError(message(e)));
  // A change on disk: the git letters and counts are refreshed once after it, failed or not.
  const change = (work: () => Promise<unknown>) => run(() => work().finally(() => void gitStore.refresh(true)));

  // A menu, dialog or search that closes leaves the keys in the panel, not on the page's body,
  // unless what it did put them elsewhere (a field, an editor, a terminal).
  const keysBack = () =>
    requestAnimationFrame(() => {
      const at = document.activeElement;
      if (!at || at === document.body || !at.isConnected) panel.current?.focus();
    });

  const listRoot = () => {
    setRootStatus("loading");
    listDir([]).then(
      (fresh) => fresh && setRootStatus("ready"),
      () => setRootStatus("failed"),
    );
  };

  useEffect(() => {
    setError(null);
    setSearchMode(false);
    setSelected(null);
    setRenaming(null);
    setDialog(null);
    setMenu(null);
    setExpanded(new Set());
    setNodes([]);
    searchStore.setRoot(root);
    if (root) listRoot();
  }, [project?.id, root]);

  useEffect(() => {
    const changed = (e: Event) => {
      const d = (e as CustomEvent<{ from: number; root: string; dir: string }>).detail;
      if (!d || d.from === treeId || !root || rootKey(d.root) !== rootKey(root)) return;
      const dir = relative(d.dir);
      if (dir) listDir(dir).catch(() => undefined);
    };
    window.addEventListener(FS_CHANGED, changed);
    return () => window.removeEventListener(FS_CHANGED, changed);
  }, [root]);

  // ---- expanding ----

  const open = (keys: string[]) => setExpanded((old) => new Set([...old, ...keys]));
  const reveal = (dir: string[]) => {
    const ways = dir.map((_, i) => dir.slice(0, i + 1));
    for (const way of ways) if (!live.current.expanded.has(keyOf(way))) listDir(way).catch(() => undefined);
    open(ways.map(keyOf));
  };
  const expandAll = (dir: string[]) => {
    const keys: string[] = [];
    const walk = (path: string[], node: TreeNode | null) => {
      if (path.length) keys.push(keyOf(path));
      for (const child of node ? node.children : nodes) if (child.type === "folder" && child.children.length) walk([...path, child.name], child);
    };
    walk(dir, dir.length ? nodeAt(nodes, dir) : null);
    open(keys);
  };
  const toggle = (path: string[]) => {
    const key = keyOf(path);
    if (expanded.has(key)) {
      setExpanded((old) => new Set([...old].filter((k) => k !== key)));
      return;
    }
    open([key]);
    if (!root) return;
    // A folder that cannot be listed is not drawn open (it would look empty), and the error names it.
    listDir(path).catch((e) => {
      setExpanded((old) => new Set([...old].filter((k) => k !== key)));
      setError(`Cannot open the folder ${key}: ${message(e)}`);
    });
  };

  // ---- actions ----

  const openFile = (path: string[], split = false) => {
    if (!split) setSelected(keyOf(path));
    if (!root) {
      const name = path[path.length - 1];
      return announceOpen({ title: name, path: keyOf(path), content: scratch.texts[keyOf(path)] ?? "", extension: extensionOf(name) });
    }
    run(() => openTreeFile({ name: path[path.length - 1], path: keyOf(path), fullPath: abs(path), openInSplit: split }));
  };

  const folderOf = (t: Target) => (t.kind === "file" ? parentOf(t.path) : t.path);
  const siblingsIn = (dir: string[]) => (dir.length ? (nodeAt(nodes, dir)?.children ?? []) : nodes).map((n) => n.name);

  const create = (d: Dialog, name: string) => {
    setDialog(null);
    if (d.root !== live.current.root) return;
    const path = [...d.dir, name.trim()];
    change(async () => {
      await invoke(d.type === "file" ? "fs_create_file" : "fs_create_dir", { path: abs(path) });
      reveal(d.dir);
      await refresh(d.dir);
      if (d.type === "file") await openTreeFile({ name: name.trim(), path: keyOf(path), fullPath: abs(path) });
    });
  };

  // Open tabs follow only a rename that happened: after a failure they keep their old path.
  const renameOnDisk = async (from: string, to: string) => {
    await invoke("fs_rename", { from, to });
    store.followRename(from, to);
  };

  const rename = (path: string[], raw: string) => {
    setRenaming(null);
    const name = raw.trim();
    if (!name || name === path[path.length - 1]) return;
    const broken = nameError(name);
    if (broken) return setError(broken);
    change(async () => {
      await renameOnDisk(abs(path), abs([...parentOf(path), name]));
      await refresh(parentOf(path));
    });
  };

  const remove = (t: Target) => {
    const name = t.path[t.path.length - 1];
    const folder = t.kind === "folder";
    void confirmDialog(
      `Delete ${folder ? "folder" : "file"}`,
      `Delete "${name}"${folder ? " and everything in it" : ""}? This cannot be undone.`,
      "Delete",
    ).then((ok) => ok && change(async () => {
      await invoke("fs_delete", { path: abs(t.path) });
      await refresh(parentOf(t.path));
    }));
  };

  const exists = (path: string) => invoke<boolean>("fs_exists", { path });
  const paste = (dir: string[]) => {
    const clip = clipboard();
    if (!clip) return;
    change(async () => {
      const left = await pasteInto(abs(dir), clip, {
        exists,
        rename: renameOnDisk,
        copy: (from, to) => invoke("fs_copy", { from, to }),
      });
      if (clip.cut) setClipboard(null);
      for (const folder of left) {
        const rel = relative(folder);
        if (rel) await refresh(rel);
      }
      reveal(dir);
      await refresh(dir);
    });
  };

  const duplicate = (path: string[]) =>
    change(async () => {
      const dir = parentOf(path);
      const name = await freeCopyName(abs(dir), path[path.length - 1], exists);
      await invoke("fs_copy", { from: abs(path), to: abs([...dir, name]) });
      await refresh(dir);
    });

  const move = (from: string[], toDir: string[]) => {
    if (isWithin(toDir, from) || keyOf(parentOf(from)) === keyOf(toDir)) return;
    if (!root) {
      const moved = moveScratchNode(scratch.nodes, scratch.texts, from, toDir);
      if (!moved) return;
      writeScratch(moved.nodes, moved.texts);
      setScratch(moved);
      return open([keyOf(toDir)]);
    }
    change(async () => {
      await renameOnDisk(abs(from), abs([...toDir, from[from.length - 1]]));
      reveal(toDir);
      await refresh(toDir);
      await refresh(parentOf(from));
    });
  };

  const copyText = (text: string) => void navigator.clipboard?.writeText(text).catch(() => undefined);

  const ignore = (path: string[], local: boolean) =>
    void gitStore.act("git_ignore", { root, path: abs(path), local }).then((failure) => failure && setError(failure));

  const act = (action: MenuAction, t: Target) => {
    const dir = folderOf(t);
    const actions: Record<MenuAction, () => void> = {
      open: () => openFile(t.path),
      openInSplit: () => openFile(t.path, true),
      newFile: () => setDialog({ type: "file", dir, root }),
      newFolder: () => setDialog({ type: "folder", dir, root }),
      reveal: () => run(() => invoke("fs_reveal", { path: abs(t.path) })),
      openDefault: () => run(() => invoke("fs_open_default", { path: abs(t.path) })),
      openTerminal: () => {
        store.openTab({ title: lastName(abs(dir)) || undefined, cwd: abs(dir) });
        window.dispatchEvent(new CustomEvent("app-switch-view", { detail: "chat" }));
      },
      findInFolder: () => {
        searchStore.change({ includePattern: folderIncludePattern(dir) });
        searchStore.open();
        setSearchMode(true);
      },
      cut: () => setClipboard({ paths: [abs(t.path)], cut: true }),
      copy: () => setClipboard({ paths: [abs(t.path)], cut: false }),
      duplicate: () => duplicate(t.path),
      paste: () => paste(dir),
      copyPath: () => copyText(root ? abs(t.path) : keyOf(t.path)),
      copyRelativePath: () => copyText(keyOf(t.path)),
      gitIgnore: () => ignore(t.path, false),
      gitExclude: () => ignore(t.path, true),
      rename: () => setRenaming(keyOf(t.path)),
      delete: () => remove(t),
      expandAll: () => expandAll(t.path),
      collapseAll: () => setExpanded(new Set()),
    };
    actions[action]();
  };

  const menuItems = (t: Target): MenuItem[] =>
    menuGroups(t.kind, { scratch: !root, clipboardEmpty: !clipboard(), inRepo: folderHolds(git.repoRoot, root) }).flatMap((group, i) => [
      ...(i ? [{ separator: true as const }] : []),
      ...group.map((c) => ({ label: c.label, disabled: c.disabled, danger: c.danger, run: () => act(c.action, t) })),
    ]);

  const showMenu = (ev: MouseEvent, target: Target) => {
    ev.preventDefault();
    ev.stopPropagation();
    setMenu({ at: { x: ev.clientX, y: ev.clientY }, target });
  };

  // ---- rows ----

  const gitLetter = (key: string) => {
    const mark = letters?.get(key);
    return mark && <span class={`tree-git git-${mark.kind}`}>{mark.letter}</span>;
  };

  const rows = (list: TreeNode[], path: string[], depth: number): preact.JSX.Element[] =>
    list.flatMap((node) => {
      const nodePath = [...path, node.name];
      const key = keyOf(nodePath);
      const folder = node.type === "folder";
      const isOpen = folder && expanded.has(key);
      const row = (
        <div
          role="treeitem"
          class={`tree-row ${selected === key ? "tree-row-selected" : ""} ${dropOn === key ? "tree-row-drop" : ""}`}
          aria-expanded={folder ? isOpen : undefined}
          data-path={key}
          style={{ paddingLeft: `${6 + depth * 12}px` }}
          draggable={renaming !== key}
          onClick={() => (folder ? toggle(nodePath) : openFile(nodePath))}
          onContextMenu={(ev) => showMenu(ev, { kind: folder ? "folder" : "file", path: nodePath })}
          onDragStart={(ev) => {
            dragged.current = nodePath;
            ev.dataTransfer?.setData("text/plain", key);
          }}
          onDragEnd={() => {
            dragged.current = null;
            setDropOn(null);
          }}
          onDragOver={(ev) => {
            if (!folder || !dragged.current) return;
            ev.preventDefault();
            ev.stopPropagation();
            if (dropOn !== key) setDropOn(key);
          }}
          onDragLeave={() => dropOn === key && setDropOn(null)}
          onDrop={(ev) => {
            if (!folder || !dragged.current) return;
            ev.preventDefault();
            ev.stopPropagation();
            setDropOn(null);
            move(dragged.current, nodePath);
            dragged.current = null;
          }}
        >
          <span class="tree-chevron" aria-hidden="true">
            {folder ? (isOpen ? "▾" : "▸") : ""}
          </span>
          <FileIcon name={node.name} folder={folder} open={isOpen} style={style} />
          {renaming === key ? (
            <RenameField
              name={node.name}
              onDone={(value) => {
                if (value === null) setRenaming(null);
                else rename(nodePath, value);
                keysBack();
              }}
            />
          ) : (
            <span class="tree-name">{node.name}</span>
          )}
          {node.size && <span class="tree-size">{node.size}</span>}
          {gitLetter(key)}
        </div>
      );
      return isOpen ? [row, ...rows(node.children, nodePath, depth + 1)] : [row];
    });

  // ---- the view ----

  const chooseFolder = () =>
    void openDialog({ directory: true })
      .then((folder) => typeof folder === "string" && folder && project && projects.setFolder(project.id, folder))
      .catch((e) => setError(message(e)));

  const addScratch = (type: "file" | "folder", raw: string | null) => {
    setScratchInput(null);
    keysBack();
    const name = raw?.trim();
    if (!name) return;
    const next = addScratchNode(scratch.nodes, scratch.texts, [], name, type);
    writeScratch(next.nodes, next.texts);
    setScratch(next);
  };

  let body;
  if (root && searchMode)
    body = (
      <SearchPanel
        onLeave={() => {
          setSearchMode(false);
          keysBack();
        }}
      />
    );
  else if (root && rootStatus === "failed")
    body = (
      <div class="files-state">
        <p>Could not load this folder</p>
        <button type="button" onClick={listRoot}>
          Retry
        </button>
        <button type="button" onClick={chooseFolder}>
          Choose folder…
        </button>
      </div>
    );
  else if (root && rootStatus === "ready" && !nodes.length) body = <div class="files-state"><p>This folder is empty</p></div>;
  else if (!root && !scratch.nodes.length && !scratchInput)
    body = (
      <div class="files-state">
        <p>No folder open</p>
        <button type="button" onClick={chooseFolder} disabled={!project}>
          Open folder
        </button>
      </div>
    );
  else
    body = (
      <div class="tree" role="tree" aria-label="Files" onContextMenu={(ev) => showMenu(ev, { kind: "root", path: [] })}>
        {scratchInput && (
          <div class="tree-row">
            <RenameField name="" placeholder={scratchInput === "folder" ? "Folder name..." : "File name..."} onDone={(v) => addScratch(scratchInput, v)} />
          </div>
        )}
        {rows(root ? nodes : scratch.nodes, [], 0)}
      </div>
    );

  return (
    <div class="files-panel" data-testid="workspace-panel" ref={panel} tabIndex={-1}>
      <header class="files-header">
        <span class="files-title" title={root}>
          {root ? lastName(root) : "No folder"}
          {root && project && (
            <button type="button" class="files-close" title="Close folder" aria-label="Close folder" onClick={() => projects.setFolder(project.id, "")}>
              ×
            </button>
          )}
        </span>
        <span class="files-tools">
          <button type="button" title="Open folder" aria-label="Open folder" onClick={chooseFolder} disabled={!project}>
            Open
          </button>
          {root && (
            <button type="button" class="files-search-button" title="Search in files" aria-label="Search in files" aria-pressed={searchMode} onClick={() => setSearchMode(!searchMode)}>
              Search
            </button>
          )}
          {!root && (
            <>
              <button type="button" title="New folder" aria-label="New folder" onClick={() => setScratchInput("folder")}>
                +▤
              </button>
              <button type="button" title="New file" aria-label="New file" onClick={() => setScratchInput("file")}>
                +▢
              </button>
            </>
          )}
        </span>
      </header>
      {letters && (git.branch || !git.statusFailed) && (
        <div class="files-git">{[git.branch, git.statusFailed ? null : `${letters.size} ${letters.size === 1 ? "change" : "changes"}`].filter(Boolean).join(" · ")}</div>
      )}
      <Banner class="files-banner" text={error} onDismiss={() => setError(null)} />
      {body}
      {menu && (
        <ContextMenu
          at={menu.at}
          items={menuItems(menu.target)}
          label="File actions"
          onClose={() => {
            setMenu(null);
            keysBack();
          }}
        />
      )}
      {dialog && (
        <NewItemDialog
          dialog={dialog}
          siblings={siblingsIn(dialog.dir)}
          onCancel={() => {
            setDialog(null);
            keysBack();
          }}
          onCreate={(name) => {
            create(dialog, name);
            keysBack();
          }}
        />
      )}
    </div>
  );
}

function RenameField({ name, placeholder, onDone }: { name: string; placeholder?: string; onDone(value: string | null): void }) {
  const done = useRef(false);
  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(value);
  };
  return (
    <input
      class="tree-input"
      value={name}
      placeholder={placeholder}
      aria-label={placeholder ?? "New name"}
      ref={(el) => {
        if (el && !done.current && document.activeElement !== el) {
          el.focus();
          el.select();
        }
      }}
      onClick={(ev) => ev.stopPropagation()}
      onKeyDown={(ev) => {
        ev.stopPropagation();
        if (ev.key === "Enter") finish(ev.currentTarget.value);
        if (ev.key === "Escape") finish(null);
      }}
      onBlur={() => finish(null)}
    />
  );
}

function NewItemDialog({ dialog, siblings, onCancel, onCreate }: { dialog: Dialog; siblings: string[]; onCancel(): void; onCreate(name: string): void }) {
  const [name, setName] = useState("");
  const broken = name.trim() ? nameError(name, siblings) : null;
  const title = dialog.type === "file" ? "New File" : "New Folder";
  const ok = !!name.trim() && !broken;
  return (
    <div class="modal-backdrop" role="presentation" onPointerDown={(ev) => ev.target === ev.currentTarget && onCancel()}>
      <form
        class="modal files-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="files-dialog-title"
        onSubmit={(ev) => {
          ev.preventDefault();
          if (ok) onCreate(name);
        }}
        onKeyDown={onEscape(onCancel)}
      >
        <h2 id="files-dialog-title">{title}</h2>
        <label>
          Name{dialog.dir.length ? ` (in ${dialog.dir.join("/")})` : ""}
          <input autoFocus value={name} placeholder={dialog.type === "file" ? "file-name.ext" : "folder-name"} onInput={(ev) => setName(ev.currentTarget.value)} />
        </label>
        {broken && <p class="files-dialog-error">{broken}</p>}
        <div class="modal-actions">
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" disabled={!ok}>
            Create
          </button>
        </div>
      </form>
    </div>
  );
}
