// The window material behind a translucent page. The shell takes one request at a time, and a
// request goes out only when (material, dark) changed; a failed one leaves the last success in
// place, so the next application tries again.

import type { WindowEffects } from "../native/windows";
import type { Transparency } from "./appearance";

export function effectsFor(t: Transparency, dark: boolean): WindowEffects | null {
  if (!t.enabled || t.material === "clear") return null;
  if (t.material === "mica") return { effects: [dark ? "micaDark" : "micaLight", "underWindowBackground"] };
  return { effects: ["acrylic", "hudWindow"], color: dark ? [0, 0, 0, 255] : [255, 255, 255, 255] };
}

// `setEffects(null)` clears the window's effects.
export function materialQueue(setEffects: (effects: WindowEffects | null) => Promise<unknown>): (t: Transparency, dark: boolean) => void {
  let shown = "none";
  let busy = false;
  let latest: [Transparency, boolean] | null = null;
  const run = () => {
    if (!latest) return;
    const [t, dark] = latest;
    const wanted = t.enabled ? `${t.material}:${dark}` : "none";
    if (busy || wanted === shown) return;
    busy = true;
    const effects = effectsFor(t, dark);
    setEffects(null)
      .then(() => (effects ? setEffects(effects) : undefined))
      .then(
        () => {
          shown = wanted;
          busy = false;
          run();
        },
        () => {
          busy = false;
          console.warn("[transparency] window material unavailable");
        },
      );
  };
  return (t, dark) => {
    latest = [t, dark];
    run();
  };
}
