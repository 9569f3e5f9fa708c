// Back and forward in the main window: the place is recorded 250 ms after it settles; steps skip
// places that are gone; mouse side buttons step too.

import { useEffect, useRef, useState } from "preact/hooks";

import { emptyHistory, record, stepTarget, stepTo, type History, type Place } from "./history";

const SETTLE_MS = 250;

export function usePlaceHistory(here: Place, usable: (p: Place) => boolean, apply: (p: Place) => void) {
  const [history, setHistory] = useState<History>(emptyHistory);
  const latest = useRef({ here, history, usable, apply });
  latest.current = { here, history, usable, apply };

  useEffect(() => {
    const timer = setTimeout(() => setHistory((h) => record(h, here)), SETTLE_MS);
    return () => clearTimeout(timer);
  }, [here.view, here.groupId, here.tabId]);

  const target = (direction: -1 | 1) => stepTarget(history, direction, usable, here);
  const step = (direction: -1 | 1) => {
    const { history: h, usable: ok, here: at, apply: go } = latest.current;
    const index = stepTarget(h, direction, ok, at);
    if (index < 0) return;
    setHistory(stepTo(h, index));
    go(h.entries[index]);
  };

  useEffect(() => {
    const onButton = (ev: MouseEvent) => {
      if (ev.button !== 3 && ev.button !== 4) return;
      ev.preventDefault();
      step(ev.button === 3 ? -1 : 1);
    };
    window.addEventListener("mouseup", onButton);
    return () => window.removeEventListener("mouseup", onButton);
  }, []);

  return { canBack: target(-1) >= 0, canForward: target(1) >= 0, back: () => step(-1), forward: () => step(1) };
}
