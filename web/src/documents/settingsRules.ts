// The "Documents" settings page's words and rows: sizes, what a provider opens, and one row per
// extension with the provider that opens it.

import { candidatesFor, chooseProvider } from "./choice";
import { canEdit, type Provider } from "./providers";

const MIB = 1024 * 1024;

// Under 1 MiB whole KB (at least 1), else MiB with one decimal.
export const formatSize = (bytes: number) => (bytes < MIB ? `${Math.max(1, Math.round(bytes / 1024))} KB` : `${(bytes / MIB).toFixed(1)} MB`);

export const opensText = (p: Pick<Provider, "fileTypes">) =>
  p.fileTypes.map((t) => `${t.label} (${t.extensions.map((e) => "." + e).join(", ")})`).join("; ");

export interface ExtensionRow {
  extension: string;
  chosen: Provider | null;
  candidates: Provider[];
  remembered: boolean;
}

export function extensionRows(providers: Provider[], remembered: Record<string, string>): ExtensionRow[] {
  const all = [...new Set(providers.flatMap((p) => p.fileTypes.flatMap((t) => t.extensions)))].sort();
  return all.map((extension) => {
    const choice = chooseProvider(providers, extension, undefined, remembered);
    return {
      extension,
      chosen: choice.kind === "use" ? choice.provider : null,
      candidates: candidatesFor(providers, extension),
      remembered: extension in remembered,
    };
  });
}

export const canText = (p: Provider) =>
  canEdit(p)
    ? "View and edit documents you open with it. Quillmark saves them, checking the version and keeping a backup."
    : "View documents you open with it (read-only).";
