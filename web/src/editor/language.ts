// Which language highlights a file, in this order:
// 1. the language list's file-name patterns;
// 2. ".env" and ".env.*" (any case) are Shell;
// 3. the file name without a leading ".", then the extension, in the table below;
// 4. the language whose extensions include the extension;
// 5. the language whose name or alias equals the extension.

export interface LanguageEntry {
  name: string;
  alias: readonly string[];
  extensions: readonly string[];
  filename?: RegExp;
}

const BY_NAME: Record<string, string> = {
  zsh: "Shell",
  bashrc: "Shell",
  zshrc: "Shell",
  profile: "Shell",
  bash_profile: "Shell",
  env: "Shell",
  "env.local": "Shell",
  containerfile: "Dockerfile",
  dockerfile: "Dockerfile",
  jsonc: "JSON",
  json5: "JSON",
  csproj: "XML",
  fsproj: "XML",
  vbproj: "XML",
  props: "XML",
  targets: "XML",
};

export function chooseLanguage<L extends LanguageEntry>(languages: readonly L[], fileName: string, extension: string): L | null {
  const named = (name: string) => languages.find((l) => l.name === name) ?? null;
  const byPattern = languages.find((l) => l.filename?.test(fileName));
  if (byPattern) return byPattern;
  if (/^\.env(\..*)?$/i.test(fileName)) return named("Shell");
  const ext = extension.toLowerCase();
  const table = BY_NAME[fileName.replace(/^\./, "").toLowerCase()] ?? BY_NAME[ext];
  if (table) return named(table);
  if (!ext) return null;
  return (
    languages.find((l) => l.extensions.includes(ext)) ??
    languages.find((l) => l.name.toLowerCase() === ext || l.alias.includes(ext)) ??
    null
  );
}
