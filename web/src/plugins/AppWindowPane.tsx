// The application pane: a desktop application's window docked into an application tab. Without a
// window it asks the native side to open one; with one it sends the pane's box to dock it, on
// every change and every 250 ms, and gives the window its own frame back on request or unmount.

import { useEffect, useRef, useState } from "preact/hooks";

import { focusWindow, invoke } from "../native";
import type { WorkspaceStore } from "../workspace/store";
import type { Tab } from "../records/workspace";
import { DOCK_INTERVAL_MS, isVisible, shouldSend, type DockBox, type Sent } from "./appDock";
import { setAppWindow } from "./pluginTabs";
import "./plugins.css";

const OVERLAYS = "dialog[open], [role=dialog], [role=alertdialog], [role=menu], [role=listbox]";
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function AppWindowPane({ tab, store }: { tab: Tab; store: WorkspaceStore }) {
  const name = tab.appName ?? tab.title;
  const hwnd = tab.appHwnd ?? "";
  const box = useRef<HTMLDivElement>(null);
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [closed, setClosed] = useState(false);
  const [own, setOwn] = useState(false);
  const asked = useRef(false);
  const terminal = store.current.tabs.find((t) => t.id === tab.appSourceTabId);

  const open = async () => {
    setOpening(true);
    setError(null);
    try {
      const answer = await invoke<{ hwnd: string }>("app_window_open", { appId: tab.appId });
      const given = String(answer.hwnd);
      const refused = setAppWindow(store.current, tab.id, given);
      if (typeof refused === "string") throw new Error(refused);
      store.changeTabs("setAppWindow", { tab: tab.id }, (s) => {
        const next = setAppWindow(s, tab.id, given);
        return typeof next === "string" ? s : next;
      });
      setClosed(false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setOpening(false);
    }
  };
  useEffect(() => {
    if (hwnd || asked.current) return;
    asked.current = true;
    void open();
  }, [hwnd]);

  // Docking: dock calls of this pane run one after another, behind the previous release.
  useEffect(() => {
    const element = box.current;
    if (!hwnd || own || closed || !element) return;
    const dockId = crypto.randomUUID();
    let chain: Promise<unknown> = Promise.resolve();
    let last: Sent | null = null;
    let first = true;
    const send = () => {
      const rect = element.getBoundingClientRect();
      const next: DockBox = {
        x: Math.round(rect.left * devicePixelRatio),
        y: Math.round(rect.top * devicePixelRatio),
        width: Math.round(rect.width * devicePixelRatio),
        height: Math.round(rect.height * devicePixelRatio),
        visible: isVisible(rect, element.offsetParent !== null, document.visibilityState === "visible", !!document.querySelector(OVERLAYS)),
      };
      const now = Date.now();
      if (!shouldSend(last, next, now)) return;
      last = { box: next, at: now };
      const focus = first;
      first = false;
      chain = chain
        .then(() => invoke<boolean>("app_window_dock", { hwnd, dockId, ...next, focus }))
        .then((alive) => alive === false && setClosed(true))
        .catch((e) => setError(errorText(e)));
    };
    send();
    const timer = setInterval(send, DOCK_INTERVAL_MS);
    const resize = new ResizeObserver(send);
    resize.observe(element);
    window.addEventListener("resize", send);
    return () => {
      clearInterval(timer);
      resize.disconnect();
      window.removeEventListener("resize", send);
      chain = chain.then(() => invoke("app_window_release", { hwnd, dockId })).catch((e) => console.warn("Could not restore application window", e));
    };
  }, [hwnd, own, closed]);

  const back = () => {
    if (!terminal) return;
    if (terminal.detached && terminal.detachedWindowLabel) void focusWindow(terminal.detachedWindowLabel).catch(() => undefined);
    else store.setActiveTab(terminal.id);
  };
  let overlay: string | null = null;
  if (error) overlay = error;
  else if (opening || !hwnd) overlay = `Opening ${name}…`;
  else if (closed) overlay = `${name} was closed.`;
  else if (own) overlay = `${name} is open in its own window.`;

  return (
    <div class="app-window-pane" data-testid="app-window-pane">
      <header class="plugin-header">
        <strong class="plugin-name">{name}</strong>
        {terminal && <span class="plugin-agent">· driven from {terminal.title}</span>}
        <span class="plugin-header-gap" />
        {hwnd && !closed && (
          <button type="button" title={own ? undefined : "Give the window its own frame back"} onClick={() => setOwn(!own)}>
            {own ? "Show here" : "Open as window"}
          </button>
        )}
        <button type="button" onClick={back}>
          Terminal
        </button>
      </header>
      <div class="plugin-body" ref={box}>
        {overlay && (
          <div class="plugin-overlay app-overlay">
            <p>{overlay}</p>
            {error && (
              <button type="button" disabled={opening} onClick={() => void open()}>
                {opening ? "Opening…" : "Try again"}
              </button>
            )}
            {closed && !error && (
              <button type="button" disabled={opening} onClick={() => void open()}>
                {opening ? "Opening…" : `Reopen ${name}`}
              </button>
            )}
            {own && !error && (
              <button type="button" onClick={() => setOwn(false)}>
                Show it here
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
