// Browser storage (the web view's localStorage, shared by every page window and kept across
// restarts). A storage that refuses writes (full, disabled) must never break the page, so every
// access is guarded; tests use the in-memory form.

export interface BrowserStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  key(index: number): string | null;
  readonly length: number;
}

export function memoryStorage(initial: Record<string, string> = {}): BrowserStorage {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (key) => (map.has(key) ? map.get(key)! : null),
    setItem: (key, value) => void map.set(key, String(value)),
    removeItem: (key) => void map.delete(key),
    key: (index) => [...map.keys()][index] ?? null,
    get length() {
      return map.size;
    },
  };
}

let shared: BrowserStorage | null = null;

export function browserStorage(): BrowserStorage {
  if (shared) return shared;
  try {
    shared = globalThis.localStorage ?? memoryStorage();
  } catch {
    shared = memoryStorage();
  }
  return shared;
}

// For tests: the storage every module reads from.
export function setBrowserStorage(storage: BrowserStorage): void {
  shared = storage;
}

export function readItem(key: string, storage = browserStorage()): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

// True when the value was stored; a refusing storage is ignored (the caller keeps its value).
export function writeItem(key: string, value: string, storage = browserStorage()): boolean {
  try {
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeItem(key: string, storage = browserStorage()): void {
  try {
    storage.removeItem(key);
  } catch {
    // nothing to undo
  }
}

export function storageKeys(storage = browserStorage()): string[] {
  const keys: string[] = [];
  try {
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key !== null) keys.push(key);
    }
  } catch {
    // an unreadable storage has no keys
  }
  return keys;
}

export function readJson(key: string, storage = browserStorage()): unknown {
  const text = readItem(key, storage);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
