// The keybinding registry: the current shortcut of every action from the defaults and the custom
// bindings stored under "app-keybindings" (action id → shortcut text, or null for disabled).
// Invalid stored texts are ignored; when two actions end up on one shortcut the later one in the
// table is disabled. Changes from other windows arrive through the storage event.

import { readItem, removeItem, writeItem, type BrowserStorage } from "../records/storage";
import { ACTIONS, actionById } from "./actions";
import { normalizeShortcut } from "./shortcut";

export const KEYBINDINGS_KEY = "app-keybindings";
export const INVALID_SHORTCUT =
  "Use Ctrl / Alt plus a key, or a function key. Clipboard, undo and OS shortcuts are reserved.";
export const SAVE_FAILED = "Could not save keybindings. Check available local storage.";
export const alreadyAssigned = (label: string) => `Already assigned to ${label}. Disable or change it first.`;

export type Custom = Record<string, string | null>;

// The stored object, cleaned: unknown ids and invalid texts dropped.
export function parseCustom(text: string | null): Custom {
  let value: unknown;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    return {};
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const out: Custom = {};
  for (const [id, shortcut] of Object.entries(value as Record<string, unknown>)) {
    if (!actionById(id)) continue;
    if (shortcut === null) out[id] = null;
    else if (typeof shortcut === "string") {
      const normal = normalizeShortcut(shortcut);
      if (normal) out[id] = normal;
    }
  }
  return out;
}

// Every action's effective shortcut (null = disabled), conflicts resolved in table order.
export function resolveBindings(custom: Custom): Map<string, string | null> {
  const out = new Map<string, string | null>();
  const taken = new Set<string>();
  for (const action of ACTIONS) {
    const shortcut = action.id in custom ? custom[action.id] : action.default;
    if (shortcut && !taken.has(shortcut)) {
      taken.add(shortcut);
      out.set(action.id, shortcut);
    } else out.set(action.id, null);
  }
  return out;
}

export class Keybindings {
  private custom: Custom;
  private bindings: Map<string, string | null>;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly storage?: BrowserStorage) {
    this.custom = parseCustom(readItem(KEYBINDINGS_KEY, storage));
    this.bindings = resolveBindings(this.custom);
  }

  shortcut(id: string): string | null {
    return this.bindings.get(id) ?? null;
  }

  isCustomized(id: string): boolean {
    return id in this.custom;
  }

  anyCustomized(): boolean {
    return Object.keys(this.custom).length > 0;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Another window stored new bindings.
  reload(): void {
    this.custom = parseCustom(readItem(KEYBINDINGS_KEY, this.storage));
    this.changed();
  }

  private changed(): void {
    this.bindings = resolveBindings(this.custom);
    for (const l of [...this.listeners]) l();
  }

  private store(next: Custom): string | null {
    const ok = Object.keys(next).length
      ? writeItem(KEYBINDINGS_KEY, JSON.stringify(next), this.storage)
      : (removeItem(KEYBINDINGS_KEY, this.storage), readItem(KEYBINDINGS_KEY, this.storage) === null);
    if (!ok) return SAVE_FAILED;
    this.custom = next;
    this.changed();
    return null;
  }

  // A text, null to disable, undefined to restore the default. Answers an error text or null.
  set(id: string, shortcut: string | null | undefined): string | null {
    const action = actionById(id);
    if (!action) return INVALID_SHORTCUT;
    const next = { ...this.custom };
    if (shortcut === undefined) {
      delete next[id];
      return this.store(next);
    }
    if (shortcut === null) {
      next[id] = null;
      return this.store(next);
    }
    const normal = normalizeShortcut(shortcut);
    if (!normal) return INVALID_SHORTCUT;
    const holder = ACTIONS.find((a) => a.id !== id && this.shortcut(a.id) === normal);
    if (holder) return alreadyAssigned(holder.label);
    if (normal === action.default) delete next[id];
    else next[id] = normal;
    return this.store(next);
  }

  restoreDefaults(): string | null {
    return this.store({});
  }
}
