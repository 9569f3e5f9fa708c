// The main window's side of view-backed plugin calls: it keeps the call registry, opens the
// terminal's plugin tab for each new call, and tells the native side which calls plugin tabs refer
// to ("retained", "released"), one update after another, page-wide.

import { invoke, listen, type UnlistenFn } from "../native";
import type { WorkspaceStore } from "../workspace/store";
import type { WorkspaceState } from "../records/workspace";
import { CallRegistry, parseCall, referenceChanges, type CallEntry } from "./calls";
import { launchTerminal, openAppTab, openPluginTab, referencedCalls, type AppChoice } from "./pluginTabs";

export const registry = new CallRegistry();
const changes = new EventTarget();
// Call ids that a mounted view has already handed its input to.
export const inputDelivered = new Set<string>();

export function onCallChange(id: string, listener: (entry: CallEntry | undefined) => void): () => void {
  const handler = () => listener(registry.entries.get(id));
  changes.addEventListener(id, handler);
  return () => changes.removeEventListener(id, handler);
}

function changed(id: string): void {
  changes.dispatchEvent(new Event(id));
}

export function markRecovered(id: string): void {
  registry.markRecovered(id);
  changed(id);
}

let workspace: WorkspaceStore | null = null;

// Opens an application tab for the launch terminal; the sentence to show when there is none.
export function openApplication(app: AppChoice): string | null {
  const terminal = workspace && launchTerminal(workspace.current);
  if (!workspace || !terminal) return "Open a terminal in this project first.";
  workspace.changeTabs("openAppTab", { app: app.appId }, (s, ctx) => openAppTab(s, terminal.id, app, ctx));
  return null;
}

let references: Promise<unknown> = Promise.resolve();
let referenced = new Set<string>();

function follow(state: WorkspaceState): void {
  const now = referencedCalls(state);
  const { retained, released } = referenceChanges(referenced, now);
  referenced = now;
  registry.trim(now);
  for (const [event, ids] of [["retained", retained], ["released", released]] as const)
    for (const callId of ids)
      references = references
        .then(() => invoke("plugin_view_event", { callId, event, payload: null }))
        .catch((error) => console.warn("[plugins] view reference update failed", error));
}

export function startPluginCalls(store: WorkspaceStore): () => void {
  workspace = store;
  const stops: UnlistenFn[] = [];
  let stopped = false;
  const on = (event: string, handler: (payload: unknown) => void) =>
    listen<unknown>(event, (e) => handler(e.payload)).then(
      (stop) => (stopped ? stop() : stops.push(stop)),
      (error) => console.warn("[plugins] Could not listen for", event, error),
    );
  void on("plugin-call", (payload) => {
    const call = parseCall(payload);
    if (!call) return;
    registry.start(call, Date.now());
    changed(call.id);
    if (call.terminal) {
      const terminal = call.terminal;
      store.changeTabs("openPluginTab", { call: call.id }, (s, ctx) => openPluginTab(s, { ...call, terminal }, ctx));
    }
    registry.trim(referencedCalls(store.current));
  });
  void on("app-window-open", (payload) => {
    const p = payload as Record<string, unknown> | null;
    if (!p || typeof p.terminal !== "string" || typeof p.app !== "string") return;
    const terminal = store.current.tabs.find((t) => t.kind === undefined && t.sessionId === p.terminal);
    if (!terminal) return;
    const app = { appId: p.app, appName: typeof p.name === "string" ? p.name : p.app, hwnd: typeof p.hwnd === "string" ? p.hwnd : undefined, title: typeof p.title === "string" ? p.title : undefined };
    store.changeTabs("openAppTab", { app: p.app }, (s, ctx) => openAppTab(s, terminal.id, app, ctx));
  });
  void on("plugin-call-result", (payload) => {
    const entry = registry.finish(payload, Date.now());
    if (entry) changed(entry.call.id);
  });
  follow(store.current);
  const stopWorkspace = store.subscribe(follow);
  return () => {
    stopped = true;
    workspace = null;
    stopWorkspace();
    for (const stop of stops) stop();
  };
}
