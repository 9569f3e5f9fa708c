// The page's one registry of document providers: built-ins always, installed ones from
// `document_providers_list` (broken folders with their error), loaded on first need and again on
// "document-providers-changed" and after every install or removal. A failed load keeps the
// built-ins and records the error.

import { registerDocumentViewers } from "../files/drops";
import { errorText, invoke, listen } from "../native";
import { onSettings, settings, writeSetting } from "../records/settings";
import { candidatesFor, chooseProvider, rememberedChoices, type Choice } from "./choice";
import { BUILTIN_PROVIDERS, extensionKey, fromManifest, type Provider } from "./providers";

export interface RegistryState {
  providers: Provider[];
  broken: { id: string; error: string }[];
  loaded: boolean;
  error: string;
}

let state: RegistryState = { providers: BUILTIN_PROVIDERS, broken: [], loaded: false, error: "" };
const listeners = new Set<() => void>();
let loading: Promise<void> | null = null;
let listening = false;

export const registry = () => state;

export function onRegistry(listener: () => void): () => void {
  listeners.add(listener);
  ensureRegistry();
  return () => listeners.delete(listener);
}

function set(next: RegistryState) {
  state = next;
  for (const l of [...listeners]) l();
}

let loads = 0;

// Loads may overlap (an event during a load); only the newest one's answer is kept.
export function reloadRegistry(): Promise<void> {
  const mine = ++loads;
  loading = (async () => {
    try {
      const list = await invoke<{ id: string; manifest?: unknown; error?: string }[]>("document_providers_list");
      if (mine !== loads) return;
      const installed: Provider[] = [];
      const broken: RegistryState["broken"] = [];
      for (const entry of list) {
        const provider = entry.manifest ? fromManifest(entry.manifest) : null;
        if (provider) installed.push(provider);
        else broken.push({ id: entry.id, error: entry.error || "This provider cannot be loaded." });
      }
      set({ providers: [...BUILTIN_PROVIDERS, ...installed], broken, loaded: true, error: "" });
    } catch (e) {
      if (mine !== loads) return;
      set({ providers: BUILTIN_PROVIDERS, broken: [], loaded: true, error: errorText(e) });
    }
  })();
  return loading;
}

export function ensureRegistry(): Promise<void> {
  if (!listening) {
    listening = true;
    void listen("document-providers-changed", () => void reloadRegistry());
  }
  return loading ?? reloadRegistry();
}

export const remembered = () => rememberedChoices(settings());
export const choose = (extension: string, tabPick?: string): Choice => chooseProvider(state.providers, extension, tabPick, remembered());
export const servesExtension = (extension: string) => candidatesFor(state.providers, extension).length > 0;

export const rememberChoice = (extension: string, providerId: string | undefined) =>
  writeSetting(["documents", "openWith", extensionKey(extension)], providerId);

export { onSettings };

// The file tree, drops and pastes ask this registry which extensions a provider serves.
export function installDocumentRegistry(): void {
  registerDocumentViewers(servesExtension);
  void ensureRegistry();
}
