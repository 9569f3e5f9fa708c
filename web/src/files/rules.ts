// The file tree's rules, free of the DOM: the listing rule, tree merging, name rules, copy names,
// paths and the Find in Folder… pattern.

export interface FsEntry {
  name: string;
  path: string;
  isDirectory: boolean;
  size?: number;
}

export interface TreeNode {
  name: string;
  type: "folder" | "file";
  children: TreeNode[];
  // shown at the right of the row: empty for files read from disk, "new" for scratch files
  size: string;
}

// Made on first use: the first collator loads the locale's data, which start-up does not need.
let collator: Intl.Collator | null = null;

export function compareNodes(a: TreeNode, b: TreeNode): number {
  if (a.type !== b.type) return a.type === "folder" ? -1 : 1;
  collator ??= new Intl.Collator(undefined, { numeric: false, sensitivity: "base" });
  return collator.compare(a.name, b.name);
}

// Dot-names are dropped, folders come first, each group by a locale-aware comparison. Folders that
// still exist keep the children they had loaded.
export function listingToNodes(entries: FsEntry[], previous: TreeNode[] = []): TreeNode[] {
  const loaded = new Map(previous.filter((n) => n.type === "folder").map((n) => [n.name, n.children]));
  return entries
    .filter((e) => !e.name.startsWith("."))
    .map((e): TreeNode => ({ name: e.name, type: e.isDirectory ? "folder" : "file", children: e.isDirectory ? (loaded.get(e.name) ?? []) : [], size: "" }))
    .sort(compareNodes);
}

export function nodeAt(nodes: TreeNode[], path: string[]): TreeNode | null {
  let node: TreeNode | null = null;
  let level = nodes;
  for (const name of path) {
    node = level.find((n) => n.name === name) ?? null;
    if (!node) return null;
    level = node.children;
  }
  return node;
}

// The tree with the children of the folder at `dir` replaced (the root for an empty path); a
// folder that is gone from the tree leaves it unchanged.
export function withChildren(nodes: TreeNode[], dir: string[], children: (old: TreeNode[]) => TreeNode[]): TreeNode[] {
  if (!dir.length) return children(nodes);
  const [head, ...rest] = dir;
  let changed = false;
  const next = nodes.map((n) => {
    if (n.name !== head || n.type !== "folder") return n;
    changed = true;
    return { ...n, children: withChildren(n.children, rest, children) };
  });
  return changed ? next : nodes;
}

// True when `path` is `ancestor` or lies inside it.
export const isWithin = (path: string[], ancestor: string[]) => path.length >= ancestor.length && ancestor.every((n, i) => path[i] === n);

// ---- names ----

// eslint-disable-next-line no-control-regex -- control characters are exactly what the rule refuses
const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f]/;
const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i;

// The first rule the (trimmed) name breaks, or null. `siblings` is given for New File and New
// Folder only.
export function nameError(raw: string, siblings?: string[]): string | null {
  const name = raw.trim();
  if (FORBIDDEN.test(name)) return 'Names cannot contain \\ / : * ? " < > |';
  if (name === "." || name === "..") return `"${name}" is not a valid name`;
  if (name.endsWith(".") || name.endsWith(" ")) return "Names cannot end with a dot or a space";
  if (RESERVED.test(name)) return `"${name}" is a reserved name`;
  if (siblings?.some((s) => s.toLowerCase() === name.toLowerCase())) return `"${name}" already exists`;
  return null;
}

// Candidate k of a copy name: "notes copy.txt", "notes copy 2.txt"; ".env copy".
export function copyName(name: string, k: number): string {
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  return `${stem} copy${k >= 2 ? ` ${k}` : ""}${ext}`;
}

export const MAX_COPY_CANDIDATES = 99;

// The first candidate that does not exist (at most 99 asks); the first one when all exist.
export async function freeCopyName(dir: string, name: string, exists: (path: string) => Promise<boolean>): Promise<string> {
  for (let k = 1; k <= MAX_COPY_CANDIDATES; k++) {
    const candidate = copyName(name, k);
    if (!(await exists(joinPath(dir, candidate)))) return candidate;
  }
  return copyName(name, 1);
}

// ---- paths ----

export function separatorOf(root: string): string {
  return root.includes("\\") && !root.includes("/") ? "\\" : "/";
}

export function joinPath(dir: string, ...names: string[]): string {
  const sep = separatorOf(dir);
  let out = dir;
  for (const name of names) out = out.endsWith("/") || out.endsWith("\\") ? out + name : out + sep + name;
  return out;
}

export function parentPath(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const at = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  if (at < 0) return "";
  return at === 0 ? trimmed.slice(0, 1) : trimmed.slice(0, at);
}

export const lastName = (path: string) => path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? "";

export function extensionOf(name: string): string {
  const base = name.toLowerCase();
  if (base.startsWith(".") && base.indexOf(".", 1) < 0) return base.slice(1); // ".gitignore"
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot + 1) : "";
}

// Trees compare roots with "/" separators, no trailing separator, without case.
export const rootKey = (path: string) => path.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();

// The include pattern of Find in Folder…: the folder's path from the project root, anchored there
// with a leading "/" (the search matches its globs against relative paths, and a folder covers
// everything below it). Glob characters and the list's comma stand as "?", which matches them;
// the project root itself needs no pattern.
export function folderIncludePattern(path: string[]): string {
  return path.length ? "/" + path.map((name) => name.replace(/[*?[\]{},]/g, "?")).join("/") : "";
}
