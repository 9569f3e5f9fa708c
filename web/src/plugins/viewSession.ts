// The host side of the view protocol for one mounted view frame: it answers the view's JSON-RPC
// requests (relaying tool calls and resource reads to the gateway), hands it the tool's input and
// outcome, reports its lifecycle to the native side one report after another, and prepares a
// reload (saving a tldraw canvas first). No DOM: the pane gives it a way to post to the frame.

import type { CallEntry, PluginCall } from "./calls";

export const PROTOCOL_VERSION = "2026-01-26";
export const LINK_INTERVAL_MS = 3000;
export const RELOAD_LIMIT_MS = 5000;

export type DisplayMode = "fullscreen" | "inline";

export interface HostContext {
  theme: "dark" | "light";
  containerDimensions: { width: number; height: number };
  locale: string;
  timeZone: string;
  touch: boolean;
}

export interface SessionDeps {
  call: PluginCall;
  // Whether this mount hands the view the tool's input (only the first mount of a call does).
  deliverInput: boolean;
  post(message: unknown): void;
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  openLink(url: string): Promise<unknown>;
  now(): number;
  context(): HostContext;
  log(line: string, detail?: unknown): void;
  onReady?(): void;
  onContextMenu?(x: number, y: number): void;
  setTimer?(fn: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
}

interface Waiter {
  resolve(value: unknown): void;
  reject(error: Error): void;
}

type Message = { jsonrpc?: unknown; id?: unknown; method?: unknown; params?: unknown; result?: unknown; error?: unknown };

const isObject = (value: unknown): value is Record<string, unknown> => !!value && typeof value === "object" && !Array.isArray(value);
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class ViewSession {
  initialized = false;
  ready = false;
  closed = false;
  tornDown = false;
  preparing = false;
  mode: DisplayMode = "fullscreen";
  canvasId: string | null = null;
  private gotInput = false;
  private reports: Promise<unknown> = Promise.resolve();
  private inFlight = new Set<Promise<unknown>>();
  private waiters = new Map<string, Waiter>();
  private checkpointWaiters = new Set<{ resolve(): void; reject(error: Error): void }>();
  private counter = 0;
  private lastLink = -Infinity;
  private cancelReload: ((error: Error) => void) | null = null;
  private outcome: CallEntry | null = null;

  constructor(private readonly deps: SessionDeps) {
    this.report("opened", null);
  }

  private get tldraw(): boolean {
    return this.deps.call.plugin === "tldraw";
  }

  // Reports reach the native side in the order they were made.
  private report(event: string, payload: unknown): Promise<unknown> {
    const next = this.reports.then(() => this.deps.invoke<{ canvasId?: string | null; emptyCanvasWithoutCheckpoint?: boolean }>("plugin_view_event", { callId: this.deps.call.id, event, payload }));
    this.reports = next.catch((error) => this.deps.log(`[plugins] view event ${event} failed`, error));
    return next;
  }

  private notify(method: string, params: unknown): void {
    this.deps.post({ jsonrpc: "2.0", method, params });
  }

  private request(id: string, method: string, params: unknown): Promise<unknown> {
    return new Promise((resolve, reject) => {
      this.waiters.set(id, { resolve, reject });
      this.deps.post({ jsonrpc: "2.0", id, method, params });
    });
  }

  private hostContext(): Record<string, unknown> {
    const c = this.deps.context();
    return {
      toolInfo: { id: this.deps.call.id, tool: this.deps.call.tool },
      theme: c.theme,
      containerDimensions: c.containerDimensions,
      locale: c.locale,
      timeZone: c.timeZone,
      userAgent: "Quillmark",
      platform: "desktop",
      deviceCapabilities: { touch: c.touch, hover: true },
      displayMode: this.mode,
      availableDisplayModes: [this.mode],
    };
  }

  // One message from the frame, already checked for its window and origin.
  receive(data: unknown): void {
    if (!isObject(data) || data.jsonrpc !== "2.0" || this.closed) return;
    const message = data as Message;
    if (typeof message.method !== "string") {
      const id = typeof message.id === "string" || typeof message.id === "number" ? String(message.id) : null;
      const waiter = id !== null ? this.waiters.get(id) : undefined;
      if (!waiter || id === null) return;
      this.waiters.delete(id);
      if (isObject(message.error)) waiter.reject(new Error(String(message.error.message ?? "The view refused")));
      else waiter.resolve(message.result);
      return;
    }
    if (message.id === undefined || message.id === null) this.notification(message.method, message.params);
    else void this.answer(message.id, message.method, message.params);
  }

  private async answer(id: unknown, method: string, params: unknown): Promise<void> {
    const work = this.handle(method, isObject(params) ? params : {});
    try {
      const result = await work;
      if (!this.closed) this.deps.post({ jsonrpc: "2.0", id, result });
    } catch (error) {
      if (!this.closed) this.deps.post({ jsonrpc: "2.0", id, error: { code: -32000, message: errorText(error) } });
    }
  }

  private async handle(method: string, params: Record<string, unknown>): Promise<unknown> {
    switch (method) {
      case "ui/initialize": {
        const caps = isObject(params.appCapabilities) ? params.appCapabilities : {};
        const modes = Array.isArray(caps.availableDisplayModes) ? caps.availableDisplayModes : [];
        this.mode = modes.length === 0 || modes.includes("fullscreen") ? "fullscreen" : "inline";
        const view = this.deps.call.view;
        return {
          protocolVersion: typeof params.protocolVersion === "string" ? params.protocolVersion : PROTOCOL_VERSION,
          hostInfo: { name: "Quillmark", version: "1" },
          hostCapabilities: {
            openLinks: {},
            serverTools: {},
            serverResources: {},
            logging: {},
            sandbox: { permissions: view?.permissions ?? {}, csp: view?.csp ?? {} },
          },
          hostContext: this.hostContext(),
        };
      }
      case "tools/call":
      case "resources/read":
      case "ping":
        return this.relay(method, params);
      case "ui/update-model-context":
        void this.context(params);
        return {};
      case "ui/open-link":
        return this.openLink(params.url);
      case "ui/request-display-mode":
        return { mode: this.mode };
      default:
        throw new Error(`${method} is not supported by Quillmark`);
    }
  }

  private relay(method: string, params: Record<string, unknown>): Promise<unknown> {
    const work = this.deps.invoke<unknown>("plugin_view_request", { callId: this.deps.call.id, method, params });
    this.inFlight.add(work);
    const settled = () => this.inFlight.delete(work);
    work.then(settled, settled);
    if (method !== "tools/call" || params.name !== "save_checkpoint") return work;
    const args = isObject(params.arguments) ? params.arguments : {};
    const saved = typeof args.canvasId === "string" && args.canvasId ? args.canvasId : null;
    const ours = !this.canvasId || !saved || saved === this.canvasId;
    return work.then(
      (result) => {
        if (saved) this.canvasId = saved;
        if (ours) this.settleCheckpoint(isObject(result) && result.isError === true ? new Error("The canvas checkpoint could not be saved.") : null);
        return result;
      },
      (error) => {
        if (ours) this.settleCheckpoint(new Error("The canvas checkpoint could not be saved."));
        throw error;
      },
    );
  }

  private settleCheckpoint(error: Error | null): void {
    for (const waiter of [...this.checkpointWaiters]) {
      if (error) waiter.reject(error);
      else waiter.resolve();
    }
    this.checkpointWaiters.clear();
  }

  private async context(params: unknown): Promise<void> {
    try {
      const answer = (await this.report("context", params)) as { canvasId?: string | null; emptyCanvasWithoutCheckpoint?: boolean } | undefined;
      if (answer?.canvasId) this.canvasId = answer.canvasId;
      if (answer?.emptyCanvasWithoutCheckpoint) this.settleCheckpoint(null);
    } catch {
      // logged by the report chain
    }
  }

  private async openLink(url: unknown): Promise<unknown> {
    let parsed: URL | null = null;
    try {
      parsed = typeof url === "string" ? new URL(url) : null;
    } catch {
      parsed = null;
    }
    if (!parsed || (parsed.protocol !== "http:" && parsed.protocol !== "https:")) throw new Error("Only web links can be opened");
    const now = this.deps.now();
    if (now - this.lastLink < LINK_INTERVAL_MS) throw new Error("Links are opened at most once every few seconds");
    this.lastLink = now;
    await this.deps.openLink(parsed.href);
    return {};
  }

  private notification(method: string, params: unknown): void {
    if (method === "ui/notifications/initialized") {
      if (this.initialized) return;
      this.initialized = true;
      if (this.deps.deliverInput) {
        this.gotInput = true;
        void this.report("input", null);
        this.notify("ui/notifications/tool-input", { arguments: this.deps.call.arguments ?? {} });
      }
      this.notify("ui/notifications/host-context-changed", { displayMode: this.mode, containerDimensions: this.deps.context().containerDimensions });
      if (this.outcome) this.sendOutcome(this.outcome);
      this.ready = true;
      this.deps.onReady?.();
    } else if (method === "quillmark/context-menu" && isObject(params) && typeof params.x === "number" && typeof params.y === "number") {
      this.deps.onContextMenu?.(params.x, params.y);
    } else if (method === "notifications/message") {
      this.deps.log(`[plugin ${this.deps.call.plugin}]`, params);
    }
  }

  private sendOutcome(entry: CallEntry): void {
    if (this.tldraw && !this.gotInput) return;
    if (entry.status === "failed" && entry.error !== undefined) this.notify("ui/notifications/tool-cancelled", { reason: entry.error });
    else this.notify("ui/notifications/tool-result", entry.result ?? {});
  }

  // The call ended ("plugin-call-result"); a view not initialized yet gets it once it is.
  ended(entry: CallEntry): void {
    if (this.outcome) return;
    this.outcome = entry;
    if (this.initialized && !this.closed) this.sendOutcome(entry);
  }

  // Size and theme changes.
  contextChanged(changes: Record<string, unknown>): void {
    if (this.initialized && !this.closed) this.notify("ui/notifications/host-context-changed", changes);
  }

  close(): void {
    if (this.closed) return;
    this.cancelReload?.(new Error("View reload was cancelled."));
    if (!this.tornDown) this.deps.post({ jsonrpc: "2.0", id: `teardown-${++this.counter}`, method: "ui/resource-teardown", params: { reason: "closed" } });
    this.closed = true;
    for (const waiter of this.waiters.values()) waiter.reject(new Error("The view was closed."));
    this.waiters.clear();
    this.settleCheckpoint(new Error("The view was closed."));
    void this.report("closed", null);
  }

  // Saves what must survive and tears the view down for a reload; `inert` makes the frame inert
  // while it runs. Rejects with the sentence the pane shows.
  async prepareReload(inert: (on: boolean) => void, callEnded: boolean): Promise<void> {
    this.cancelReload?.(new Error("View reload was cancelled."));
    if (this.preparing || this.closed || !this.initialized || this.tornDown || !callEnded)
      throw new Error("The view is not ready to reload or its opening call is still working.");
    this.preparing = true;
    inert(true);
    let timer: unknown;
    let cancel!: (error: Error) => void;
    const cancelled = new Promise<never>((_, reject) => (cancel = reject));
    this.cancelReload = cancel;
    const limit = new Promise<never>((_, reject) => {
      timer = (this.deps.setTimer ?? setTimeout)(() => reject(new Error("The view did not acknowledge saving or teardown within five seconds.")), RELOAD_LIMIT_MS);
    });
    try {
      await Promise.race([this.reloadSteps(), limit, cancelled]);
    } finally {
      (this.deps.clearTimer ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>)))(timer);
      this.cancelReload = null;
      this.preparing = false;
      inert(false);
      for (const waiter of this.waiters.values()) waiter.reject(new Error("View reload ended."));
      this.waiters.clear();
      this.checkpointWaiters.clear();
      if (!this.tornDown && !this.closed)
        this.notify("ui/notifications/host-context-changed", { displayMode: this.mode, containerDimensions: this.deps.context().containerDimensions });
    }
  }

  private async reloadSteps(): Promise<void> {
    await this.reports;
    const failedWithInput = this.gotInput && this.outcome?.status === "failed";
    if (this.tldraw && !failedWithInput) {
      const saved = new Promise<void>((resolve, reject) => this.checkpointWaiters.add({ resolve, reject }));
      this.notify("ui/notifications/host-context-changed", { displayMode: "inline", containerDimensions: this.deps.context().containerDimensions });
      await saved;
    }
    await Promise.allSettled([...this.inFlight]);
    await this.deps.invoke("plugin_prepare_reload", { callId: this.deps.call.id });
    await this.request(`reload-teardown-${++this.counter}`, "ui/resource-teardown", { reason: "reload" });
    this.tornDown = true;
  }
}
