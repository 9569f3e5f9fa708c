// Reaches into xterm.js's renderer where it has no public call. Each reach checks what it finds
// and does nothing once a later xterm.js changes it.

import type { Terminal } from "@xterm/xterm";

type SelectionChanged = (start: unknown, end: unknown, columnSelectMode: boolean) => void;
interface RenderInternals {
  _core?: {
    _renderService?: {
      _renderDebouncer?: { _innerRefresh?: () => void };
      handleSelectionChanged?: SelectionChanged;
      _selectionState?: { start?: unknown; end?: unknown };
    };
  };
}
const renderService = (term: Terminal) => (term as unknown as RenderInternals)._core?._renderService;

// xterm.js draws at the next animation frame; where the page paints on the processor, the paint
// that follows lands a display frame later than one triggered by the output's own task. Its render
// scheduler has no public "draw now".
export function drawNow(term: Terminal): void {
  const debouncer = renderService(term)?._renderDebouncer;
  if (typeof debouncer?._innerRefresh === "function") debouncer._innerRefresh();
}

// xterm.js refreshes the selection at the frame after any scroll, and its DOM renderer then redraws
// every row, with no selection at all and while frames are held: during a flood that is a full
// redraw at every frame, which costs more than parsing the output. A refresh from no selection to
// no selection changes nothing, so it is skipped (output still draws through its own refresh).
// Called once the emulator is open.
export function skipEmptySelectionRedraws(term: Terminal): void {
  const service = renderService(term);
  const changed = service?.handleSelectionChanged;
  if (!service || typeof changed !== "function" || !service._selectionState) return;
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    const shown = service._selectionState;
    if (!start && !end && !shown?.start && !shown?.end) return;
    changed.call(service, start, end, columnSelectMode);
  };
}
