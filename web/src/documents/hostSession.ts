// The host end of the document frame protocol: one session per pane and provider start.
// States: created (listening, ready timer running) → initialized (after "document/initialize";
// may be entered again) → ready (first "document/ready") → disposed (final).
// Messages count only from the pane's frame window and the provider's origin; the frame gets
// nothing but its document, its context and the host's requests.

export const PROTOCOL_VERSION = "1";
export const READY_TIMEOUT_MS = 15_000;
export const SAVE_TIMEOUT_MS = 15_000;
export const OPERATION_TIMEOUT_MS = 30_000;
export const CONTEXT_QUIET_MS = 150;
export const MAX_READS_PER_VERSION = 8;
export const MAX_SAVE_BYTES = 32 * 1024 * 1024;
const ERROR_TEXT_LIMIT = 500;

export const NOT_READY_TEXT = "The document view is not ready.";
export const LOAD_TIMEOUT_TEXT = "The provider did not finish loading. It may be incompatible with this Quillmark.";

export interface DocumentMetadata {
  name: string;
  extension: string;
  mimeType: string;
  size: number;
  version: string;
  // The document shown holds unsaved edits kept from an earlier session.
  unsavedEdits?: boolean;
}

export interface HostContext {
  theme?: "dark" | "light";
  colors?: Record<string, string>;
  containerDimensions?: { width: number; height: number };
  locale?: string;
}

export interface IncomingMessage {
  source: unknown;
  origin: string;
  data: unknown;
}

export interface FrameTarget {
  postMessage(message: unknown, targetOrigin: string): void;
}

export interface HostSessionOptions {
  frame: () => FrameTarget | null;
  origin: string;
  canEdit: boolean;
  document: () => { metadata: DocumentMetadata; bytes: Uint8Array } | null;
  context: () => HostContext;
  listen: (receive: (message: IncomingMessage) => void) => () => void;
  onReady(): void;
  onError(message: string): void;
  onDirty(dirty: boolean): void;
  // Ctrl+S pressed inside the frame: the pane saves as its Save button does.
  onSaveRequest(): void;
  onLoadTimeout(): void;
}

type Id = string | number;
const acceptableId = (id: unknown): id is Id =>
  (typeof id === "string" && id.length >= 1 && id.length <= 64) || (typeof id === "number" && Number.isSafeInteger(id));
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

interface Pending {
  resolve(result: unknown): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

export class HostSession {
  readonly id = crypto.randomUUID();
  initialized = false;
  ready = false;
  private disposed = false;
  private readVersion = "";
  private reads = 0;
  private shownVersion = "";
  private counter = 0;
  private pending = new Map<Id, Pending>();
  private readyTimer: ReturnType<typeof setTimeout> | null;
  private contextTimer: ReturnType<typeof setTimeout> | null = null;
  private unlisten: () => void;

  constructor(private options: HostSessionOptions) {
    this.unlisten = options.listen((m) => this.receive(m));
    this.readyTimer = setTimeout(() => {
      this.readyTimer = null;
      if (!this.disposed && !this.ready) options.onLoadTimeout();
    }, READY_TIMEOUT_MS);
  }

  private post(message: Record<string, unknown>): void {
    this.options.frame()?.postMessage({ jsonrpc: "2.0", ...message }, this.options.origin);
  }
  private answer(id: Id, result: unknown) {
    this.post({ id, result });
  }
  private fail(id: Id, code: number, message: string) {
    this.post({ id, error: { code, message } });
  }

  receive({ source, origin, data }: IncomingMessage): void {
    if (this.disposed || source !== this.options.frame() || origin !== this.options.origin) return;
    if (!isObject(data) || data.jsonrpc !== "2.0" || ("params" in data && !isObject(data.params))) return;
    const params = (data.params ?? {}) as Record<string, unknown>;
    const hasId = "id" in data && data.id !== undefined && data.id !== null;
    if (typeof data.method === "string") {
      if (hasId) {
        if (!acceptableId(data.id)) return;
        if (data.method === "document/initialize") this.initialize(data.id, params);
        else if (data.method === "document/read") this.read(data.id);
        else this.fail(data.id, -32601, "Method not supported by Quillmark.");
      } else if (this.initialized) this.notification(data.method, params);
      return;
    }
    if (acceptableId(data.id) && ("result" in data || "error" in data)) this.settle(data.id, data);
  }

  private initialize(id: Id, params: Record<string, unknown>) {
    if (params.protocolVersion !== PROTOCOL_VERSION) {
      this.fail(id, -32602, `Unsupported document protocol. Quillmark speaks version ${PROTOCOL_VERSION}.`);
      return;
    }
    this.initialized = true;
    this.ready = false;
    this.reads = 0;
    this.readVersion = "";
    this.shownVersion = "";
    this.options.onDirty(false);
    this.answer(id, {
      protocolVersion: PROTOCOL_VERSION,
      host: { name: "Quillmark" },
      session: { id: this.id },
      document: this.options.document()?.metadata ?? null,
      capabilities: { view: true, edit: this.options.canEdit },
      context: this.options.context(),
    });
  }

  private read(id: Id) {
    if (!this.initialized) return this.fail(id, -32002, "Initialize the session before reading the document.");
    const doc = this.options.document();
    if (!doc) return this.fail(id, -32002, "Initialize the session before reading the document.");
    const version = doc.metadata.version;
    this.reads = version === this.readVersion ? this.reads + 1 : 1;
    this.readVersion = version;
    if (this.reads > MAX_READS_PER_VERSION) return this.fail(id, -32003, "This version was already read; read again after document/changed.");
    this.shownVersion = version;
    this.answer(id, { version, bytes: doc.bytes.slice().buffer });
  }

  private notification(method: string, params: Record<string, unknown>) {
    if (method === "document/ready") {
      if (this.ready) return;
      this.ready = true;
      if (this.readyTimer) clearTimeout(this.readyTimer);
      this.readyTimer = null;
      this.options.onReady();
    } else if (method === "document/error") {
      const text = typeof params.message === "string" ? params.message.trim() : "";
      this.options.onError((text || "The provider could not display this document.").slice(0, ERROR_TEXT_LIMIT));
    } else if (method === "document/dirty" && this.options.canEdit) {
      this.options.onDirty(params.dirty === true);
    } else if (method === "document/save-request" && this.options.canEdit && this.ready) {
      this.options.onSaveRequest();
    }
  }

  private settle(id: Id, data: Record<string, unknown>) {
    const pending = this.pending.get(id);
    if (!pending) return;
    this.pending.delete(id);
    clearTimeout(pending.timer);
    if ("error" in data && data.error !== undefined) {
      const message = isObject(data.error) && typeof data.error.message === "string" && data.error.message ? data.error.message : "Request failed";
      pending.reject(new Error(message.slice(0, ERROR_TEXT_LIMIT)));
    } else pending.resolve(data.result);
  }

  private request(kind: "save" | "operation", method: string, params: Record<string, unknown>, timeoutMs: number): Promise<unknown> {
    const id = `host-${kind}-${++this.counter}`;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error("The provider did not answer in time."));
      }, timeoutMs);
      this.pending.set(id, { resolve, reject, timer });
      this.post({ id, method, params });
    });
  }

  // The pane's snapshot has a new version.
  documentChanged(): void {
    const doc = this.options.document();
    if (this.initialized && !this.disposed && doc && doc.metadata.version !== this.shownVersion) {
      this.post({ method: "document/changed", params: { document: doc.metadata } });
    }
  }

  // Size changes wait for 150 ms of quiet; theme changes go at once.
  resized(width: number, height: number): void {
    if (this.contextTimer) clearTimeout(this.contextTimer);
    this.contextTimer = setTimeout(() => {
      this.contextTimer = null;
      this.contextChanged({ containerDimensions: { width, height } });
    }, CONTEXT_QUIET_MS);
  }

  contextChanged(part: HostContext): void {
    if (this.initialized && !this.disposed) this.post({ method: "host/context-changed", params: part });
  }

  // Asks the provider to take the keyboard (after a move showed its pane): a frame on another
  // origin may move the focus into itself, the page may not.
  focus(): void {
    if (this.ready && !this.disposed) this.post({ method: "host/focus", params: {} });
  }

  async save(): Promise<Uint8Array> {
    return this.askBytes({});
  }

  // The unsaved document's bytes for keeping across a restart, not for writing to the file: the
  // provider is told so ("purpose" "keep") and leaves an edit in progress open, though what is
  // typed there belongs in the bytes: it is unsaved from the first key.
  keep(): Promise<Uint8Array> {
    return this.askBytes({ purpose: "keep" });
  }

  private async askBytes(params: Record<string, unknown>): Promise<Uint8Array> {
    if (!this.options.canEdit || !this.ready || this.disposed) throw new Error("This document cannot be saved right now.");
    const result = await this.request("save", "document/save", params, SAVE_TIMEOUT_MS);
    const bytes = isObject(result) ? result.bytes : undefined;
    if (!(bytes instanceof ArrayBuffer)) throw new Error("The provider returned no document to save.");
    if (bytes.byteLength > MAX_SAVE_BYTES) throw new Error("The document is larger than 32 MiB and was not saved.");
    return new Uint8Array(bytes);
  }

  saved(metadata: DocumentMetadata): void {
    this.shownVersion = metadata.version;
    if (!this.disposed) this.post({ method: "document/saved", params: { document: metadata } });
  }

  async operation(name: string, args: unknown): Promise<unknown> {
    if (!this.ready || this.disposed) throw new Error(NOT_READY_TEXT);
    const result = await this.request("operation", "document/operation", { name, arguments: args ?? {} }, OPERATION_TIMEOUT_MS);
    return isObject(result) && "value" in result ? result.value : null;
  }

  dispose(): void {
    if (this.disposed) return;
    if (this.initialized) this.post({ id: `host-teardown-${this.id}`, method: "document/teardown", params: { reason: "closed" } });
    this.disposed = true;
    if (this.readyTimer) clearTimeout(this.readyTimer);
    if (this.contextTimer) clearTimeout(this.contextTimer);
    for (const p of this.pending.values()) {
      clearTimeout(p.timer);
      p.reject(new Error("The document view was closed."));
    }
    this.pending.clear();
    this.unlisten();
  }
}
