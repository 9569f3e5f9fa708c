// The commit details' rules: which web address may be offered as the commit's GitHub page, and
// the changed files as a folder tree.

export interface CommitFile {
  path: string;
  oldPath: string | null;
  status: string;
  added: number | null;
  removed: number | null;
}

export interface CommitDetails {
  hash: string;
  author: string;
  email: string;
  date: string;
  refs: string[];
  message: string;
  parents: string[];
  githubUrl: string | null;
  files: CommitFile[];
}

const COMMIT_PAGE = /^\/[^/]+\/[^/]+\/commit\/[0-9a-f]{40,64}$/i;

// A secure address of a commit page on GitHub: owner, repository, "commit" and the full hash.
export function isGithubCommitUrl(address: string | null | undefined): address is string {
  if (!address) return false;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  return url.protocol === "https:" && url.hostname === "github.com" && !url.port && !url.username && !url.password && !url.search && !url.hash && COMMIT_PAGE.test(url.pathname);
}

export const fileTooltip = (f: CommitFile) => (f.oldPath ? `${f.oldPath} → ${f.path}` : f.path);

export function lineTotals(files: readonly CommitFile[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const f of files) {
    added += f.added ?? 0;
    removed += f.removed ?? 0;
  }
  return { added, removed };
}

export type TreeEntry = { kind: "folder"; name: string; path: string; depth: number } | { kind: "file"; name: string; file: CommitFile; depth: number };

// Folders before files at each level, both by name; a folder's entries follow it.
export function fileTree(files: readonly CommitFile[]): TreeEntry[] {
  interface Folder {
    folders: Map<string, Folder>;
    files: CommitFile[];
  }
  const root: Folder = { folders: new Map(), files: [] };
  for (const file of files) {
    const parts = file.path.split("/");
    let folder = root;
    for (const part of parts.slice(0, -1)) {
      let next = folder.folders.get(part);
      if (!next) folder.folders.set(part, (next = { folders: new Map(), files: [] }));
      folder = next;
    }
    folder.files.push(file);
  }
  const out: TreeEntry[] = [];
  const walk = (folder: Folder, prefix: string, depth: number) => {
    for (const name of [...folder.folders.keys()].sort()) {
      const path = prefix + name;
      out.push({ kind: "folder", name, path, depth });
      walk(folder.folders.get(name)!, path + "/", depth + 1);
    }
    for (const file of [...folder.files].sort((a, b) => a.path.localeCompare(b.path))) {
      out.push({ kind: "file", name: file.path.slice(file.path.lastIndexOf("/") + 1), file, depth });
    }
  };
  walk(root, "", 0);
  return out;
}
