// Whether a key press runs an action. Precedence, first rule that applies:
//   1. never for events already handled, during composition or key repeat, while a modal dialog,
//      a menu or the recording field is open, or in the capture phase inside the editor;
//   2. inside a terminal: app and navigation actions never match, nor do the keys that belong to
//      the shell (Ctrl without Shift with a letter, 3 to 8, [, ], \, Space, Backspace or Delete; Ctrl+Shift+2);
//   3. navigation actions never match inside text fields, the editor or select boxes;
//   4. otherwise the press must read as the action's current shortcut.

import type { KeyAction } from "./actions";
import { parseShortcut, readKeyPress, type KeyPress } from "./shortcut";

export interface KeyScene {
  handled: boolean;
  repeat: boolean;
  blocked: boolean; // a modal dialog, a menu or the recording field is open
  capture: boolean;
  inTerminal: boolean;
  inEditor: boolean;
  inTextField: boolean; // text inputs, text areas and select boxes
}

const SHELL_KEYS = /^([A-Z3-8]|\[|\]|\\|Space|Backspace|Delete)$/;

// True when the shortcut belongs to the program in the terminal.
export function shellOwns(shortcut: string): boolean {
  const p = parseShortcut(shortcut);
  if (!p || !p.ctrl) return false;
  if (p.shift) return !p.alt && p.key === "2";
  return SHELL_KEYS.test(p.key);
}

export function matches(action: Pick<KeyAction, "context">, current: string | null, press: KeyPress, scene: KeyScene): boolean {
  if (!current || scene.handled || scene.repeat || press.isComposing || scene.blocked) return false;
  if (scene.capture && scene.inEditor) return false;
  const shortcut = readKeyPress(press);
  if (shortcut !== current) return false;
  if (scene.inTerminal) {
    if (action.context === "app" || action.context === "navigation") return false;
    if (shellOwns(shortcut)) return false;
  }
  if (action.context === "navigation" && (scene.inTextField || scene.inEditor)) return false;
  return true;
}
