import { describe, expect, it } from "vitest";

import type { Tab } from "../records/workspace";
import { pasteInto } from "./clipboard";
import { iconFor, iconStyleOf, MATERIAL_ICON_NAMES } from "./icons/iconMap";
import { menuGroups } from "./menu";
import { fileKey, followRename, reusableFileTab } from "./reuse";
import { copyName, folderIncludePattern, freeCopyName, listingToNodes, nameError, type TreeNode } from "./rules";
import { moveScratchNode } from "./scratch";

const entry = (name: string, isDirectory = false) => ({ name, path: `/p/${name}`, isDirectory });
const folder = (name: string, children: TreeNode[] = []): TreeNode => ({ name, type: "folder", children, size: "" });
const file = (name: string): TreeNode => ({ name, type: "file", children: [], size: "" });

describe("listing rule", () => {
  it("drops dot-names, puts folders first, sorts each group by locale and keeps loaded children", () => {
    const old = [folder("src", [file("main.ts")]), folder("gone", [file("x")])];
    const nodes = listingToNodes([entry("b.txt"), entry(".git", true), entry("src", true), entry("A.md"), entry(".env"), entry("docs", true)], old);
    expect(nodes.map((n) => [n.name, n.type])).toEqual([
      ["docs", "folder"],
      ["src", "folder"],
      ["A.md", "file"],
      ["b.txt", "file"],
    ]);
    expect(nodes[1].children.map((n) => n.name)).toEqual(["main.ts"]);
    expect(nodes[0].children).toEqual([]);
  });
});

describe("name rules", () => {
  it.each([
    ["a/b", 'Names cannot contain \\ / : * ? " < > |'],
    ["tab\there", 'Names cannot contain \\ / : * ? " < > |'],
    ["what?", 'Names cannot contain \\ / : * ? " < > |'],
    ["..", '".." is not a valid name'],
    [" . ", '"." is not a valid name'],
    ["notes.", "Names cannot end with a dot or a space"],
    ["CON", '"CON" is a reserved name'],
    ["lpt9.txt", '"lpt9.txt" is a reserved name'],
    ["com10", null],
    ["README.MD", '"README.MD" already exists'],
    ["  fine.txt  ", null],
  ])("%j gives %j", (name, expected) => {
    expect(nameError(name, ["readme.md"])).toBe(expected);
  });

  it("checks siblings only when asked (rename)", () => {
    expect(nameError("readme.md")).toBeNull();
  });
});

describe("copy names", () => {
  it.each([
    ["notes.txt", 1, "notes copy.txt"],
    ["notes.txt", 2, "notes copy 2.txt"],
    [".env", 1, ".env copy"],
    ["archive.tar.gz", 3, "archive.tar copy 3.gz"],
    ["Makefile", 1, "Makefile copy"],
  ])("%s, candidate %i, is %s", (name, k, expected) => expect(copyName(name, k)).toBe(expected));

  it("asks for at most 99 candidates and takes the first when all exist", async () => {
    const asked: string[] = [];
    const all = await freeCopyName("/p", "a.txt", async (p) => (asked.push(p), true));
    expect(all).toBe("a copy.txt");
    expect(asked).toHaveLength(99);
    expect(asked[98]).toBe("/p/a copy 99.txt");
    expect(await freeCopyName("/p", "a.txt", async (p) => p === "/p/a copy.txt")).toBe("a copy 2.txt");
  });
});

describe("Find in Folder…", () => {
  it.each([
    [[], ""],
    [["src"], "/src"],
    [["src", "my app (v1)"], "/src/my app (v1)"],
    [["a*b", "x?{y}", "[z],w"], "/a?b/x??y?/?z??w"],
  ])("%j gives %j", (path, pattern) => expect(folderIncludePattern(path)).toBe(pattern));
});

describe("context menu", () => {
  const labels = (groups: ReturnType<typeof menuGroups>) => groups.map((g) => g.map((c) => c.label + (c.disabled ? " (off)" : "")));
  it("gives each target its groups, the empty ones left out", () => {
    const ctx = { scratch: false, clipboardEmpty: true, inRepo: false };
    expect(labels(menuGroups("root", ctx))).toEqual([
      ["New File", "New Folder"],
      ["Reveal in File Explorer", "Open in Terminal"],
      ["Find in Folder…"],
      ["Paste (off)"],
      ["Expand All", "Collapse All"],
    ]);
    expect(labels(menuGroups("file", { ...ctx, clipboardEmpty: false }))).toEqual([
      ["Open", "Open in Split"],
      ["New File", "New Folder"],
      ["Reveal in File Explorer", "Open in Default App", "Open in Terminal"],
      ["Cut", "Copy", "Duplicate", "Paste"],
      ["Copy Path", "Copy Relative Path"],
      ["Rename…", "Delete"],
      ["Collapse All"],
    ]);
    expect(labels(menuGroups("folder", { ...ctx, inRepo: true })).filter((g) => g[0].startsWith("Add to"))).toEqual([["Add to .gitignore", "Add to .git/info/exclude"]]);
    expect(labels(menuGroups("root", { ...ctx, inRepo: true })).flat()).not.toContain("Add to .gitignore");
    expect(menuGroups("folder", ctx).flat().find((c) => c.action === "delete")?.danger).toBe(true);
    expect(labels(menuGroups("file", { ...ctx, scratch: true }))).toEqual([["Open"], ["Copy Path"]]);
    expect(labels(menuGroups("root", { ...ctx, scratch: true }))).toEqual([]);
  });
});

describe("paste", () => {
  function disk(paths: string[]) {
    const files = new Set(paths);
    const log: string[] = [];
    return {
      files,
      log,
      ops: {
        exists: async (p: string) => files.has(p),
        rename: async (from: string, to: string) => void (log.push(`mv ${from} ${to}`), files.delete(from), files.add(to)),
        copy: async (from: string, to: string) => void (log.push(`cp ${from} ${to}`), files.add(to)),
      },
    };
  }

  it("skips a cut entry pasted into its own folder, but moves it into a folder that differs only in case", async () => {
    const d = disk(["/p/a/notes.txt"]);
    expect(await pasteInto("/p/a", { paths: ["/p/a/notes.txt"], cut: true }, d.ops)).toEqual([]);
    expect(d.log).toEqual([]);
    expect(await pasteInto("/p/A", { paths: ["/p/a/notes.txt"], cut: true }, d.ops)).toEqual(["/p/a"]);
    expect(d.log).toEqual(["mv /p/a/notes.txt /p/A/notes.txt"]);
  });

  it("copies into its own folder under the first free copy name", async () => {
    const d = disk(["/p/notes.txt"]);
    const clip = { paths: ["/p/notes.txt"], cut: false };
    await pasteInto("/p", clip, d.ops);
    await pasteInto("/p", clip, d.ops);
    await pasteInto("/q", clip, d.ops);
    expect(d.log).toEqual(["cp /p/notes.txt /p/notes copy.txt", "cp /p/notes.txt /p/notes copy 2.txt", "cp /p/notes.txt /q/notes.txt"]);
  });

  it("rejects with the command's text and stops", async () => {
    const d = disk([]);
    d.ops.rename = async () => {
      throw "Path no longer exists";
    };
    await expect(pasteInto("/q", { paths: ["/p/x"], cut: true }, d.ops)).rejects.toBe("Path no longer exists");
  });
});

describe("scratch moves", () => {
  const tree = [folder("a", [folder("b"), file("x.md")]), folder("c", [file("x.md")]), file("top.txt")];
  const texts = { "a/x.md": "ax", "top.txt": "t" };
  it("moves a node and its texts, and refuses moves into itself, into a file or onto a taken name", () => {
    const moved = moveScratchNode(tree, texts, ["a"], ["c"]);
    expect(moved?.nodes.map((n) => n.name)).toEqual(["c", "top.txt"]);
    expect(moved?.texts).toEqual({ "c/a/x.md": "ax", "top.txt": "t" });
    expect(moveScratchNode(tree, texts, ["a"], ["a", "b"])).toBeNull();
    expect(moveScratchNode(tree, texts, ["top.txt"], ["a", "x.md"])).toBeNull();
    expect(moveScratchNode(tree, texts, ["a", "x.md"], ["c"])).toBeNull();
  });
});

describe("tab reuse", () => {
  it.each([
    ["/p/a.ts", "/p/a.ts", true],
    ["/p/dir/", "/p/dir", true],
    ["/p/A.ts", "/p/a.ts", false],
    ["C:\\Work\\A.ts", "c:/work/a.ts", true],
    ["//server/Share/x", "//SERVER/share/x", true],
  ])("%s and %s are the same file: %s", (a, b, same) => expect(fileKey(a) === fileKey(b)).toBe(same));

  it("reuses a text tab, and for a document only a document tab or a clean empty one", () => {
    const tab = (extra: Partial<Tab>): Tab => ({ id: "1", title: "a", profile: "file", kind: "file", sessionId: "file-1", status: "idle", openedAt: 0, fullPath: "/p/a.docx", ...extra });
    expect(reusableFileTab([tab({ content: "x" })], { fullPath: "/p/a.docx" }, "g1")?.id).toBe("1");
    expect(reusableFileTab([tab({ content: "x" })], { fullPath: "/p/a.docx", document: {} }, "g1")).toBeUndefined();
    expect(reusableFileTab([tab({ content: "" })], { fullPath: "/p/a.docx", document: {} }, "g1")?.id).toBe("1");
    expect(reusableFileTab([tab({ content: "", isDirty: true })], { fullPath: "/p/a.docx", document: {} }, "g1")).toBeUndefined();
    expect(reusableFileTab([tab({ fullPath: undefined, path: "notes/a.md" })], { path: "notes/a.md" }, "g1")?.id).toBe("1");
  });

  it("finds a tab only in the request's group", () => {
    const diff = (id: string, groupId: string): Tab => ({ id, title: "Δ a.txt", profile: "file", kind: "file", sessionId: `file-${id}`, status: "idle", openedAt: 0, groupId, path: "diff//r/a.txt" });
    const tabs = [diff("1", "A"), diff("2", "B")];
    expect(reusableFileTab(tabs, { path: "diff//r/a.txt" }, "B")?.id).toBe("2");
    expect(reusableFileTab([tabs[0]], { path: "diff//r/a.txt" }, "B")).toBeUndefined();
  });
});

describe("tabs follow a rename or move", () => {
  const tab = (id: string, extra: Partial<Tab>): Tab => ({ id, title: id, profile: "file", kind: "file", sessionId: `file-${id}`, status: "idle", openedAt: 0, ...extra });
  const moved = (t: Tab) => ({ path: t.path, fullPath: t.fullPath, title: t.title, extension: t.extension, content: t.content, isDirty: t.isDirty });

  it.each([
    ["the renamed file, its unsaved text kept",
      tab("a", { title: "notes.md", path: "notes.md", fullPath: "/p/notes.md", extension: "md", content: "draft", isDirty: true }), "/p/notes.md", "/p/journal.txt",
      { path: "journal.txt", fullPath: "/p/journal.txt", title: "journal.txt", extension: "txt", content: "draft", isDirty: true }],
    ["a file under a moved folder keeps its name",
      tab("b", { title: "x.ts", path: "src/x.ts", fullPath: "/p/src/x.ts", extension: "ts" }), "/p/src", "/p/lib/src",
      { path: "lib/src/x.ts", fullPath: "/p/lib/src/x.ts", title: "x.ts", extension: "ts", content: undefined, isDirty: undefined }],
    ["a tab opened by its full path, renamed by hand",
      tab("c", { title: "Mine", path: "/p/a.md", fullPath: "/p/a.md", extension: "md" }), "/p/a.md", "/q/b.md",
      { path: "/q/b.md", fullPath: "/q/b.md", title: "Mine", extension: "md", content: undefined, isDirty: undefined }],
    ["a move out of the tree's folder gives the full path",
      tab("d", { title: "a.md", path: "a.md", fullPath: "/p/a.md", extension: "md" }), "/p/a.md", "/elsewhere/a.md",
      { path: "/elsewhere/a.md", fullPath: "/elsewhere/a.md", title: "a.md", extension: "md", content: undefined, isDirty: undefined }],
  ])("%s", (_name, before, from, to, after) => {
    expect(moved(followRename([before], from, to)[0])).toEqual(after);
  });

  it("leaves other tabs alone: a sibling with a longer name, a terminal, a scratch file", () => {
    const tabs = [
      tab("a", { title: "notes.md2", path: "notes.md2", fullPath: "/p/notes.md2" }),
      tab("t", { kind: undefined, cwd: "/p/notes.md" }),
      tab("s", { title: "notes.md", path: "notes.md" }),
    ];
    expect(followRename(tabs, "/p/notes.md", "/p/journal.md")).toBe(tabs);
  });
});

describe("explorer icons", () => {
  it("takes an unknown stored style as Outline", () => {
    expect(iconStyleOf("neon")).toBe("colored");
    expect(iconStyleOf(null)).toBe("colored");
    expect(iconStyleOf("badges")).toBe("badges");
  });

  it.each([
    ["colored", "main.rs", false, { kind: "line", icon: "file-code", tint: "orange" }],
    ["colored", ".env", false, { kind: "line", icon: "file-text", tint: "muted" }],
    ["colored", "src", true, { kind: "line", icon: "folder", tint: "amber" }],
    ["monochrome", "data.csv", false, { kind: "line", icon: "file-sheet", tint: null }],
    ["minimal", "app.tsx", false, { kind: "line", icon: "file", tint: null }],
    ["badges", ".env", false, { kind: "badge", label: "CFG", color: "#6b8e23" }],
    ["badges", "x.hpp", false, { kind: "badge", label: "C++", color: "#5c6bc0" }],
    ["badges", "notes.txt", false, { kind: "line", icon: "file-text", tint: "muted" }],
    ["material", "package.json", false, { kind: "material", name: "npm" }],
    ["material", "README.md", false, { kind: "material", name: "readme" }],
    ["material", ".env", false, { kind: "material", name: "settings" }],
    ["material", "weird.xyz", false, { kind: "material", name: "file" }],
    ["material", "__tests__", true, { kind: "material", name: "folder-test" }],
  ] as const)("%s %s", (style, name, isFolder, expected) => expect(iconFor(style, name, isFolder)).toEqual(expected));

  it("opens Material folders and names every picture it can ask for", () => {
    expect(iconFor("material", "build", true, true)).toEqual({ kind: "material", name: "folder-dist-open" });
    for (const style of ["material"] as const)
      for (const name of ["a.ts", "b.lua", "Dockerfile", ".nvmrc", "x.log", "docs"]) {
        const choice = iconFor(style, name, name === "docs", true);
        expect(choice.kind === "material" && MATERIAL_ICON_NAMES.includes(choice.name)).toBe(true);
      }
  });
});
