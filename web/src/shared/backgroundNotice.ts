// Why closing the main window kept Quillmark running: the terminals that still run a program,
// named by their titles. The sentence waits in the window for the user's return.

let current: string | null = null;
const listeners = new Set<() => void>();
const tell = () => listeners.forEach((l) => l());

const quoted = (title: string) => `"${title.trim() || "Terminal"}"`;

export function backgroundText(titles: string[]): string {
  const names = titles.map(quoted);
  const shown = names.length > 3 ? [...names.slice(0, 2), `${names.length - 2} more`] : names;
  const list = shown.length > 1 ? `${shown.slice(0, -1).join(", ")} and ${shown.at(-1)}` : (shown[0] ?? quoted(""));
  const which = names.length > 1 ? `the terminals ${list} are still running programs` : `the terminal ${list} is still running a program`;
  const close = names.length > 1 ? "Close them" : "Close it";
  return `Quillmark kept running when you closed its window: ${which}. ${close}, or turn off "Keep running after closing" in Settings, to quit with the window.`;
}

export const backgroundNotice = () => current;

export function showBackgroundNotice(titles: string[]): void {
  current = backgroundText(titles);
  tell();
}

export function dismissBackgroundNotice(): void {
  current = null;
  tell();
}

export function onBackgroundNotice(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
