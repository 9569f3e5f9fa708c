// Folder comparison for launch requests and projects. Linux folders are case-sensitive, so an
// exact match always wins; the case-insensitive comparison is only a fallback when nothing
// matches exactly (a path typed with other letter case, or a Windows-style path).

export function normalizeFolder(path: string): string {
  const slashed = path.replace(/\\/g, "/");
  const trimmed = slashed.replace(/\/+$/, "");
  return trimmed === "" && slashed.startsWith("/") ? "/" : trimmed;
}

function contains(root: string, path: string): boolean {
  if (!root) return false;
  if (root === path) return true;
  return path.startsWith(root.endsWith("/") ? root : `${root}/`);
}

// The project whose root is the path or the longest root that contains it. With `home` given, the
// request is a folder's: a project rooted at the home folder takes only the home folder itself,
// otherwise every folder under HOME would land in it and "quillmark ." could never open one.
export function projectForPath<T extends { rootPath: string }>(projects: T[], path: string, home?: string | null): T | null {
  const pick = (fold: (s: string) => string) => {
    const target = fold(normalizeFolder(path));
    const homeRoot = home ? fold(normalizeFolder(home)) : null;
    let best: T | null = null;
    let bestLength = -1;
    for (const p of projects) {
      const root = fold(normalizeFolder(p.rootPath));
      if (root === homeRoot && target !== homeRoot) continue;
      if (contains(root, target) && root.length > bestLength) {
        best = p;
        bestLength = root.length;
      }
    }
    return best;
  };
  return pick((s) => s) ?? pick((s) => s.toLowerCase());
}

// The same folder: exact first, then case-insensitively when no project matches exactly.
export function projectForFolder<T extends { rootPath: string }>(projects: T[], folder: string): T | null {
  const target = normalizeFolder(folder);
  return (
    projects.find((p) => normalizeFolder(p.rootPath) === target) ??
    projects.find((p) => normalizeFolder(p.rootPath).toLowerCase() === target.toLowerCase()) ??
    null
  );
}

// The folder a request works in: the path itself, or for a file the folder that holds it ("/" for
// a top-level file; a drive root keeps its trailing backslash).
export function workingFolder(path: string, isFile: boolean): string {
  if (!isFile) return path;
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (cut < 0) return path;
  if (cut === 0) return "/";
  const folder = path.slice(0, cut);
  return /^[a-zA-Z]:$/.test(folder) ? `${folder}\\` : folder;
}

export function lastComponent(path: string): string {
  return normalizeFolder(path).split("/").pop() ?? "";
}
