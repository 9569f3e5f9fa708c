// The terminal's font: a user's installed CaskaydiaCove Nerd Font first; then the page's own
// Cascadia Code (regular and bold of latin, latin-ext, symbols2 and braille, the agents'
// spinners), then common monospace faces.

import "@fontsource/cascadia-code/latin-400.css";
import "@fontsource/cascadia-code/latin-700.css";
import "@fontsource/cascadia-code/latin-ext-400.css";
import "@fontsource/cascadia-code/latin-ext-700.css";
import "@fontsource/cascadia-code/symbols2-400.css";
import "@fontsource/cascadia-code/symbols2-700.css";
import "@fontsource/cascadia-code/braille-400.css";
import "@fontsource/cascadia-code/braille-700.css";

export const FONT_FAMILY = "'CaskaydiaCove NFM','Cascadia Code','JetBrains Mono','Consolas',monospace";

// Sample text per subset, so each one is fetched before the first cell is measured.
const SAMPLES = ["M", "Ā", "─", "⠋"];

let ready: Promise<void> | null = null;

// Settles once the shipped faces are loaded (or could not be); never fails.
export function terminalFontReady(): Promise<void> {
  ready ??= Promise.all(
    ["400", "700"].flatMap((weight) => SAMPLES.map((text) => document.fonts.load(`${weight} 14px 'Cascadia Code'`, text))),
  ).then(
    () => undefined,
    (error) => console.warn("[terminal] Cascadia Code could not load", error),
  );
  return ready;
}
