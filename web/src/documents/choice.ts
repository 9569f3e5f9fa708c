// Which provider opens an extension, in this order:
//  1. candidates: providers listing the extension key, built-in first, then by name, then by id;
//  2. none of them: "none";
//  3. the tab's pick, else the remembered choice, when it is a candidate;
//  4. the only candidate, else the only included candidate;
//  5. else "choose": the pane asks.

import { extensionKey, fileTypeFor, isIncluded, type Provider } from "./providers";

export type Choice = { kind: "none" } | { kind: "use"; provider: Provider } | { kind: "choose"; candidates: Provider[] };

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

export function candidatesFor(providers: Provider[], extension: string): Provider[] {
  const key = extensionKey(extension);
  if (!key) return [];
  return providers
    .filter((p) => fileTypeFor(p, key))
    .sort(
      (a, b) =>
        Number(b.source === "builtin") - Number(a.source === "builtin") ||
        collator.compare(a.name, b.name) ||
        collator.compare(a.id, b.id),
    );
}

export function chooseProvider(providers: Provider[], extension: string, tabPick: string | undefined, remembered: Record<string, string>): Choice {
  const candidates = candidatesFor(providers, extension);
  if (!candidates.length) return { kind: "none" };
  for (const id of [tabPick, remembered[extensionKey(extension)]]) {
    const picked = id && candidates.find((p) => p.id === id);
    if (picked) return { kind: "use", provider: picked };
  }
  if (candidates.length === 1) return { kind: "use", provider: candidates[0] };
  const included = candidates.filter(isIncluded);
  if (included.length === 1) return { kind: "use", provider: included[0] };
  return { kind: "choose", candidates };
}

// The settings file's "documents"."openWith": text values only, keys as extension keys.
export function rememberedChoices(settings: Record<string, unknown>): Record<string, string> {
  const documents = settings.documents;
  const openWith = documents && typeof documents === "object" ? (documents as Record<string, unknown>).openWith : null;
  const out: Record<string, string> = {};
  if (!openWith || typeof openWith !== "object" || Array.isArray(openWith)) return out;
  for (const [key, id] of Object.entries(openWith)) {
    const k = extensionKey(key);
    if (typeof id === "string" && k) out[k] = id;
  }
  return out;
}

// Paths of one document: "\" as "/", no trailing "/", case ignored for drive-letter and "//" paths.
export function samePath(a: string, b: string): boolean {
  const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");
  const x = norm(a);
  const y = norm(b);
  const caseless = (p: string) => /^[A-Za-z]:\//.test(p) || p.startsWith("//");
  return caseless(x) || caseless(y) ? x.toLowerCase() === y.toLowerCase() : x === y;
}
