// The detached terminal window's page: a header (title, Reattach, window controls, drag region)
// over the window's panes.

import { useEffect, useState } from "preact/hooks";

import { minimizeWindow, startDragging, toggleMaximize } from "../native";
import { SplitView } from "../frame/SplitView";
import type { WorkspaceState } from "../records/workspace";
import { usePermissionsOff, useTerminalPane, useZoom } from "../frame/Workspace";
import type { DetachedWindow } from "./detachedWindow";
import "./detached.css";

interface Props {
  window: DetachedWindow;
  home: () => Promise<string | null>;
  requestClose(): void;
  // panes are remounted after a failed reattach and removed while closing
  panes: { generation: number; removed: boolean };
}

export function DetachedApp({ window: win, home, requestClose, panes }: Props) {
  const store = win.store;
  const [state, setState] = useState<WorkspaceState>(store.current);
  useEffect(() => {
    const stop = store.subscribe(setState);
    setState(store.current);
    return stop;
  }, [store]);
  const Pane = useTerminalPane();
  const zoomed = useZoom(store);
  const [permissionsOff, markPermissions] = usePermissionsOff();
  const first = state.tabs[0];
  const more = state.tabs.length - 1;
  const title = first ? `${first.title}${more > 0 ? ` +${more}` : ""}` : "";
  useEffect(() => {
    document.title = first ? `Terminal — ${first.title}` : "Terminal";
  }, [first?.title]);

  return (
    <div class="detached-app">
      <header
        class="detached-header"
        onPointerDown={(ev) => {
          if (ev.button === 0 && !(ev.target as HTMLElement).closest("button")) void startDragging().catch(() => undefined);
        }}
        onDblClick={(ev) => !(ev.target as HTMLElement).closest("button") && void toggleMaximize().catch(() => undefined)}
      >
        <span class="detached-title" title={title}>
          {permissionsOff.size > 0 && <span class="tab-shield">⛨ </span>}
          {title}
        </span>
        <span class="detached-spacer" />
        <button type="button" class="detached-reattach" title="Reattach to main window" disabled={!win.isReady} onClick={() => void win.reattach()}>
          Reattach
        </button>
        <div class="detached-controls">
          <button type="button" title="Minimize" aria-label="Minimize" onClick={() => void minimizeWindow().catch(() => undefined)}>
            –
          </button>
          <button type="button" title="Maximize" aria-label="Maximize" onClick={() => void toggleMaximize().catch(() => undefined)}>
            □
          </button>
          <button type="button" class="detached-close" title="Close" aria-label="Close" onClick={requestClose}>
            ×
          </button>
        </div>
      </header>
      {!win.isReady || panes.removed ? (
        <div class="detached-restoring">{panes.removed ? "" : "Restoring terminals..."}</div>
      ) : (
        <SplitView
          key={panes.generation}
          store={store}
          state={state}
          zoomed={zoomed}
          isMain={false}
          Pane={Pane}
          home={home}
          tabDrag={null}
          projectName={null}
          empty={null}
          onPermissionsOff={markPermissions}
        />
      )}
    </div>
  );
}
