// Which icon a file or folder gets in each explorer icon style. Outline and Monochrome take the
// extension after the last "." unless that "." leads the name; Badges and Material take it after
// the last "." wherever it is (".env" counts as env).

export type IconStyle = "colored" | "material" | "badges" | "monochrome" | "minimal";

export const ICON_STYLE_KEY = "file-icon-theme";

export const ICON_STYLES: readonly { id: IconStyle; label: string; description: string }[] = [
  { id: "colored", label: "Outline", description: "Line icons tinted by file type" },
  { id: "material", label: "Material", description: "Full-colour icons from Material Icon Theme" },
  { id: "badges", label: "Badges", description: "Short type labels, like TS or RS" },
  { id: "monochrome", label: "Monochrome", description: "Line icons by type, no colour" },
  { id: "minimal", label: "Minimal", description: "One quiet icon for files and folders" },
];

export const iconStyleOf = (value: string | null): IconStyle => ICON_STYLES.find((s) => s.id === value)?.id ?? "colored";

export type LineIcon = "file" | "file-code" | "file-braces" | "file-text" | "file-sheet" | "file-terminal" | "file-lock" | "file-archive" | "file-image" | "folder" | "folder-open";
export type Tint = "blue" | "amber" | "violet" | "orange" | "emerald" | "cyan" | "rose" | "muted";

export type IconChoice =
  | { kind: "line"; icon: LineIcon; tint: Tint | null }
  | { kind: "badge"; label: string; color: string }
  | { kind: "material"; name: string };

// Builds an extension table from "ext ext: value" rows.
function table<T>(rows: [string, T][]): Map<string, T> {
  return new Map(rows.flatMap(([exts, value]) => exts.split(" ").map((e): [string, T] => [e, value])));
}

const LINE = table<LineIcon>([
  ["ts tsx js jsx mjs cjs css html vue py rs c cpp sql", "file-code"],
  ["json yaml yml toml ini", "file-braces"],
  ["csv", "file-sheet"],
  ["sh ps1", "file-terminal"],
  ["lock", "file-lock"],
  ["zip", "file-archive"],
  ["svg png jpg jpeg gif webp", "file-image"],
]);

const TINT = table<Tint>([
  ["ts tsx c cpp", "blue"],
  ["js jsx mjs cjs py zip lock", "amber"],
  ["css", "violet"],
  ["html rs", "orange"],
  ["vue json yaml yml toml ini csv sql sh ps1", "emerald"],
  ["md", "cyan"],
  ["svg png jpg jpeg gif webp pdf", "rose"],
]);

const BADGE = table<[string, string]>([
  ["ts mts cts", ["TS", "#3178c6"]],
  ["tsx", ["TSX", "#3178c6"]],
  ["js mjs cjs", ["JS", "#c9a400"]],
  ["jsx", ["JSX", "#c9a400"]],
  ["json jsonc", ["{}", "#8a8f98"]],
  ["rs", ["RS", "#ce5c2b"]],
  ["py", ["PY", "#3572a5"]],
  ["css scss sass less", ["CSS", "#7c4dff"]],
  ["html htm", ["<>", "#e44d26"]],
  ["md mdx", ["MD", "#4a90a4"]],
  ["yaml yml toml ini env", ["CFG", "#6b8e23"]],
  ["sh bash ps1 bat cmd", ["SH", "#4caf50"]],
  ["svg png jpg jpeg gif webp ico", ["IMG", "#d0457a"]],
  ["sql db", ["SQL", "#e38c00"]],
  ["go", ["GO", "#00add8"]],
  ["c h", ["C", "#5c6bc0"]],
  ["cpp hpp", ["C++", "#5c6bc0"]],
  ["java", ["JV", "#b07219"]],
  ["vue", ["VUE", "#41b883"]],
  ["lock", ["LCK", "#8a8f98"]],
]);

const MATERIAL_FOLDERS = new Map(
  [
    ["src source", "folder-src"],
    ["test tests __tests__", "folder-test"],
    ["docs doc", "folder-docs"],
    ["node_modules", "folder-node"],
    ["public static", "folder-public"],
    ["images img assets", "folder-images"],
    ["components", "folder-components"],
    [".github", "folder-github"],
    ["scripts", "folder-scripts"],
    ["config", "folder-config"],
    ["dist build out", "folder-dist"],
  ].flatMap(([names, icon]) => names.split(" ").map((n): [string, string] => [n, icon])),
);

const MATERIAL_NAMES = new Map([
  ["dockerfile", "docker"],
  [".gitignore", "git"],
  [".gitattributes", "git"],
  ["package.json", "npm"],
  ["package-lock.json", "npm"],
  ["tsconfig.json", "tsconfig"],
  ["vite.config.ts", "vite"],
  ["vite.config.js", "vite"],
  ["tailwind.config.js", "tailwindcss"],
  ["readme.md", "readme"],
  ["license", "license"],
  ["license.md", "license"],
  [".nvmrc", "nodejs"],
]);

const MATERIAL_EXTENSIONS = table<string>([
  ["ts mts cts", "typescript"],
  ["tsx", "react_ts"],
  ["js mjs cjs", "javascript"],
  ["jsx", "react"],
  ["json jsonc", "json"],
  ["rs", "rust"],
  ["py", "python"],
  ["css", "css"],
  ["scss sass", "sass"],
  ["less", "less"],
  ["html htm", "html"],
  ["md mdx", "markdown"],
  ["yaml yml", "yaml"],
  ["toml", "toml"],
  ["ini env", "settings"],
  ["svg", "svg"],
  ["png jpg jpeg gif webp ico", "image"],
  ["pdf", "pdf"],
  ["zip gz tar", "zip"],
  ["lock", "lock"],
  ["sh bash ps1 bat cmd", "console"],
  ["vue", "vue"],
  ["sql db", "database"],
  ["csv", "table"],
  ["txt log", "document"],
  ["c h", "c"],
  ["cpp hpp", "cpp"],
  ["go", "go"],
  ["java", "java"],
  ["lua", "lua"],
  ["xml", "xml"],
]);

// Every picture the Material style can ask for (the build copies exactly these).
export const MATERIAL_ICON_NAMES: readonly string[] = [
  ...new Set([
    "file",
    "folder",
    "folder-open",
    ...[...MATERIAL_FOLDERS.values()].flatMap((n) => [n, `${n}-open`]),
    ...MATERIAL_NAMES.values(),
    ...MATERIAL_EXTENSIONS.values(),
  ]),
];

const lineExtension = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
};
const anyExtension = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
};

function lineIcon(name: string, tinted: boolean): IconChoice {
  const ext = lineExtension(name);
  return { kind: "line", icon: LINE.get(ext) ?? "file-text", tint: tinted ? (TINT.get(ext) ?? "muted") : null };
}

export function iconFor(style: IconStyle, name: string, folder: boolean, open = false): IconChoice {
  if (folder) {
    if (style === "material") {
      const base = MATERIAL_FOLDERS.get(name.toLowerCase()) ?? "folder";
      return { kind: "material", name: open ? `${base}-open` : base };
    }
    const icon = open ? "folder-open" : "folder";
    return { kind: "line", icon, tint: style === "colored" || style === "badges" ? "amber" : null };
  }
  switch (style) {
    case "minimal":
      return { kind: "line", icon: "file", tint: null };
    case "monochrome":
      return lineIcon(name, false);
    case "badges": {
      const badge = BADGE.get(anyExtension(name));
      return badge ? { kind: "badge", label: badge[0], color: badge[1] } : lineIcon(name, true);
    }
    case "material": {
      const lower = name.toLowerCase();
      return { kind: "material", name: MATERIAL_NAMES.get(lower) ?? MATERIAL_EXTENSIONS.get(anyExtension(name)) ?? "file" };
    }
    default:
      return lineIcon(name, true);
  }
}

export const materialSrc = (name: string) => `/file-icons/material/${name}.svg`;
