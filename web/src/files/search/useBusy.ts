// The busy gate as a hook: whether the indicator for `busy` work is shown now.

import { useEffect, useRef, useState } from "preact/hooks";

import { BusyGate } from "./busy";
import { browserTimers } from "./search";

export function useBusy(busy: boolean): boolean {
  const [shown, setShown] = useState(false);
  const gate = useRef<BusyGate | null>(null);
  gate.current ??= new BusyGate(browserTimers, setShown);
  useEffect(() => gate.current!.set(busy), [busy]);
  useEffect(() => () => gate.current!.dispose(), []);
  return shown;
}
