// The plugin pane: a plugin tab's header (logo, name, status, agent, tool, elapsed time, reload and
// return buttons) over the view of its call, loaded from the view's own origin in a sandboxed frame
// that speaks the view protocol through a ViewSession.

import { useEffect, useRef, useState } from "preact/hooks";

import { focusWindow, invoke, openUrl } from "../native";
import type { WorkspaceStore } from "../workspace/store";
import type { Tab } from "../records/workspace";
import { elapsedText, type CallEntry } from "./calls";
import { inputDelivered, markRecovered, onCallChange, registry } from "./pluginCalls";
import { ViewSession, type HostContext } from "./viewSession";
import "./plugins.css";

const SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox allow-downloads";
const RESIZE_DEBOUNCE_MS = 150;

function useEntry(id: string | undefined): CallEntry | undefined {
  const [entry, setEntry] = useState(() => (id ? registry.entries.get(id) : undefined));
  useEffect(() => {
    setEntry(id ? registry.entries.get(id) : undefined);
    return id ? onCallChange(id, setEntry) : undefined;
  }, [id]);
  return entry;
}

function useNow(running: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

const originOf = (url: string) => {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
};

function Badge({ entry }: { entry: CallEntry }) {
  if (entry.recovered) return <span class="plugin-badge plugin-badge-recovered">Recovered</span>;
  if (entry.status === "running")
    return (
      <span class="plugin-badge plugin-badge-running">
        <span class="plugin-spinner" aria-hidden="true" />
        Working
      </span>
    );
  return <span class={`plugin-badge plugin-badge-${entry.status}`}>{entry.status === "done" ? "Done" : "Failed"}</span>;
}

function ViewFrame({ entry, onSession, onReady }: { entry: CallEntry; onSession: (s: ViewSession | null) => void; onReady: () => void }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const call = entry.call;
  useEffect(() => {
    const element = frame.current;
    const origin = originOf(call.viewUrl);
    if (!element || !origin) return;
    const context = (): HostContext => ({
      theme: document.documentElement.classList.contains("dark") ? "dark" : "light",
      containerDimensions: { width: element.clientWidth, height: element.clientHeight },
      locale: navigator.language,
      timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
      touch: navigator.maxTouchPoints > 0,
    });
    const deliverInput = !inputDelivered.has(call.id);
    inputDelivered.add(call.id);
    const session = new ViewSession({
      call,
      deliverInput,
      post: (message) => element.contentWindow?.postMessage(message, origin),
      invoke: (command, args) => invoke(command, args),
      openLink: (url) => openUrl(url),
      now: () => Date.now(),
      context,
      log: (line, detail) => console.log(line, detail),
      onReady,
      onContextMenu: (x, y) => {
        const box = element.getBoundingClientRect();
        if (x < 0 || y < 0 || x > box.width || y > box.height) return;
        element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: box.left + x, clientY: box.top + y }));
      },
    });
    onSession(session);
    const current = registry.entries.get(call.id);
    if (current && current.status !== "running") session.ended(current);
    const stopCall = onCallChange(call.id, (next) => next && next.status !== "running" && session.ended(next));
    // Only the frame's own window, from the view's origin, speaks for the view.
    const message = (ev: MessageEvent) => {
      if (ev.source !== element.contentWindow || ev.origin !== origin) return;
      session.receive(ev.data);
    };
    window.addEventListener("message", message);
    let resizeTimer: ReturnType<typeof setTimeout> | undefined;
    const resize = new ResizeObserver(() => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => session.contextChanged({ containerDimensions: context().containerDimensions }), RESIZE_DEBOUNCE_MS);
    });
    resize.observe(element);
    const theme = new MutationObserver(() => session.contextChanged({ theme: context().theme }));
    theme.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    return () => {
      window.removeEventListener("message", message);
      resize.disconnect();
      theme.disconnect();
      clearTimeout(resizeTimer);
      stopCall();
      session.close();
      onSession(null);
    };
  }, [call.id, call.viewUrl]);
  const clipboard = !!call.view?.permissions && "clipboardWrite" in call.view.permissions;
  return (
    <iframe
      ref={frame}
      class="plugin-frame"
      src={call.viewUrl}
      sandbox={SANDBOX}
      allow={clipboard ? "clipboard-write" : undefined}
      referrerpolicy="no-referrer"
      title={`${call.pluginName} view`}
    />
  );
}

export function PluginPane({ tab, store }: { tab: Tab; store: WorkspaceStore }) {
  const entry = useEntry(tab.pluginCallId);
  const now = useNow(entry?.status === "running");
  const session = useRef<ViewSession | null>(null);
  const frameBox = useRef<HTMLDivElement>(null);
  const [ready, setReady] = useState(false);
  const [saving, setSaving] = useState(false);
  const [mount, setMount] = useState(0);
  const [reloadError, setReloadError] = useState<string | null>(null);
  const terminal = store.current.tabs.find((t) => t.id === tab.pluginSourceTabId);
  const pluginName = entry?.call.pluginName ?? tab.title.split(" · ")[0];
  useEffect(() => setReady(false), [tab.pluginCallId, mount]);

  const back = () => {
    if (!terminal) return;
    if (terminal.detached && terminal.detachedWindowLabel) void focusWindow(terminal.detachedWindowLabel).catch(() => undefined);
    else store.setActiveTab(terminal.id);
  };
  const recovering = !!entry && entry.call.plugin === "tldraw" && entry.status === "failed" && !entry.recovered;
  const reload = async () => {
    const current = session.current;
    if (!current || !entry) return;
    setSaving(true);
    setReloadError(null);
    try {
      await current.prepareReload((on) => {
        const frame = frameBox.current?.querySelector("iframe");
        if (!frame) return;
        frame.inert = on;
        if (on) frame.blur();
      }, entry.status !== "running");
      if (recovering) markRecovered(entry.call.id);
      setMount((n) => n + 1);
    } catch (error) {
      setReloadError(`Could not reload view. The current view has been kept. ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div class="plugin-pane" data-testid="plugin-pane">
      <header class="plugin-header">
        {entry?.call.pluginLogo && <img class="plugin-logo" src={entry.call.pluginLogo} alt="" onError={(ev) => (ev.currentTarget.hidden = true)} />}
        <strong class="plugin-name">{pluginName}</strong>
        {entry && <Badge entry={entry} />}
        {entry?.call.agent?.name && <span class="plugin-agent">via {entry.call.agent.name}</span>}
        {entry && <span class="plugin-tool">{entry.call.tool.title ?? entry.call.tool.name}</span>}
        {entry && <span class="plugin-elapsed">{elapsedText(entry, now)}</span>}
        <span class="plugin-header-gap" />
        <button type="button" disabled={!entry || entry.status === "running" || !ready || saving} onClick={() => void reload()}>
          {recovering ? "Recover last saved view" : "Reload view"}
        </button>
        <button type="button" onClick={back}>
          Return to terminal
        </button>
      </header>
      {entry?.error && <div class="plugin-error">{entry.error}</div>}
      {recovering && <div class="plugin-note">Recovery restores the last acknowledged checkpoint, not unsaved partial edits.</div>}
      {reloadError && <div class="plugin-error">{reloadError}</div>}
      <div class="plugin-body" ref={frameBox}>
        {entry ? (
          <>
            <ViewFrame key={`${entry.call.id}-${mount}`} entry={entry} onSession={(s) => (session.current = s)} onReady={() => setReady(true)} />
            {!ready && <div class="plugin-overlay">Loading {pluginName}…</div>}
            {saving && <div class="plugin-overlay">Saving view…</div>}
          </>
        ) : (
          <div class="plugin-empty">
            The view appears when an agent in {terminal?.title ?? "its terminal"} uses {pluginName}.
          </div>
        )}
      </div>
    </div>
  );
}
