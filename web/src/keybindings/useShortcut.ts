// An action's current shortcut for a component, drawn again whenever the bindings change here or in
// another window.

import { useEffect, useState } from "preact/hooks";

import { keybindings } from "./current";

export function useShortcut(id: string): string | null {
  const [, redraw] = useState(0);
  useEffect(() => keybindings.subscribe(() => redraw((n) => n + 1)), []);
  return keybindings.shortcut(id);
}
