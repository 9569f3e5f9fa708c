// The provider side of the document frame protocol: JSON-RPC 2.0 over window messages with the
// Quillmark pane that hosts this page. A provider imports it from "./_quillmark/document-sdk.js",
// calls connect(), then read(), then ready().

export const PROTOCOL_VERSION = "1";

const DEFAULT_TIMEOUT_MS = 10000;
const TEARDOWN_GRACE_MS = 2000;
const ERROR_TEXT_LIMIT = 500;
const ENDED = "The document session has ended.";

function messageOf(error) {
  if (error && typeof error === "object" && typeof error.message === "string") return error.message;
  return String(error);
}

function callEach(listeners, value) {
  for (const listener of [...listeners]) {
    try {
      listener(value);
    } catch (error) {
      console.error(error);
    }
  }
}

function subscribe(listeners, listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Ctrl+S (Cmd+S) is the host's Save, the one host key that a frame passes on: keys typed in a
// frame never reach the host page's own key handling.
function isSaveKey(event) {
  return (
    (event.ctrlKey || event.metaKey) &&
    !event.altKey &&
    !event.shiftKey &&
    !event.isComposing &&
    (event.key === "s" || event.key === "S")
  );
}

function toBuffer(value) {
  if (typeof value === "string") value = new TextEncoder().encode(value);
  if (value instanceof ArrayBuffer) return value.slice(0);
  if (ArrayBuffer.isView(value)) return value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength);
  throw new Error("The save handler returned no document bytes.");
}

export function createDocumentClient({ host, events, timeoutMs = DEFAULT_TIMEOUT_MS }) {
  let counter = 0;
  let closed = false;
  let listening = false;
  let hostOrigin = null;
  let connected = false;
  // The origin of the answer that settled the last request: initialize's answer pins the host.
  let lastOrigin = null;
  const pending = new Map();
  const contextListeners = new Set();
  const changeListeners = new Set();
  const savedListeners = new Set();
  const teardownListeners = new Set();
  const focusListeners = new Set();
  const operations = new Map();
  let saveHandler = null;

  const client = {
    document: undefined,
    context: {},
    capabilities: { view: true, edit: false },
    session: { id: "" },
  };

  function post(message) {
    if (closed) return;
    host.postMessage(message, hostOrigin ?? "*");
  }

  function respond(id, result) {
    post({ jsonrpc: "2.0", id, result });
  }

  function respondError(id, code, message) {
    post({ jsonrpc: "2.0", id, error: { code, message } });
  }

  function request(method, params) {
    if (closed) return Promise.reject(new Error(ENDED));
    counter += 1;
    const id = `provider-${counter}`;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        pending.delete(id);
        reject(new Error(`Quillmark did not answer ${method} in time.`));
      }, timeoutMs);
      pending.set(id, { resolve, reject, timer });
      host.postMessage({ jsonrpc: "2.0", id, method, params }, hostOrigin ?? "*");
    });
  }

  function notify(method, params) {
    post({ jsonrpc: "2.0", method, params });
  }

  function onKey(event) {
    if (!isSaveKey(event)) return;
    event.preventDefault();
    if (!event.repeat && connected) notify("document/save-request", {});
  }

  async function answerThrough(id, work) {
    try {
      respond(id, await work());
    } catch (error) {
      respondError(id, -32000, messageOf(error));
    }
  }

  async function teardown(id, params) {
    const reason = params && typeof params.reason === "string" ? params.reason : "closed";
    const runs = [...teardownListeners].map((listener) => {
      try {
        return Promise.resolve(listener({ reason })).catch((error) => console.error(error));
      } catch (error) {
        console.error(error);
        return Promise.resolve();
      }
    });
    await Promise.race([Promise.all(runs), new Promise((resolve) => setTimeout(resolve, TEARDOWN_GRACE_MS))]);
    respond(id, {});
    client.close();
  }

  function receive(event) {
    if (event.source !== host) return;
    if (hostOrigin !== null && event.origin !== hostOrigin) return;
    const message = event.data;
    if (!message || typeof message !== "object" || message.jsonrpc !== "2.0") return;
    const { id, method } = message;
    const params = message.params && typeof message.params === "object" ? message.params : {};
    if (method === undefined && pending.has(id)) {
      const entry = pending.get(id);
      pending.delete(id);
      clearTimeout(entry.timer);
      lastOrigin = event.origin;
      if (message.error) entry.reject(new Error(message.error.message || "Request failed"));
      else entry.resolve(message.result);
      return;
    }
    if (typeof method !== "string") return;
    const hasId = id !== undefined && id !== null;
    if (method === "document/teardown" && hasId) {
      void teardown(id, params);
    } else if (method === "host/context-changed") {
      client.context = { ...client.context, ...params };
      callEach(contextListeners, client.context);
    } else if (method === "host/focus") {
      callEach(focusListeners, {});
    } else if (method === "document/changed" || method === "document/saved") {
      client.document = { ...(client.document ?? {}), ...(params.document ?? {}) };
      callEach(method === "document/changed" ? changeListeners : savedListeners, client.document);
    } else if (method === "document/save" && hasId) {
      if (!saveHandler) respondError(id, -32000, "This provider cannot save.");
      else void answerThrough(id, async () => ({ bytes: toBuffer(await saveHandler({ purpose: params.purpose === "keep" ? "keep" : "save" })) }));
    } else if (method === "document/operation" && hasId) {
      const handler = operations.get(params.name);
      if (!handler) {
        respondError(id, -32000, `Operation ${params.name} is not available.`);
      } else {
        void answerThrough(id, async () => {
          const value = await handler(params.arguments ?? {});
          return { value: value === undefined ? null : JSON.parse(JSON.stringify(value)) };
        });
      }
    } else if (hasId) {
      respondError(id, -32601, `${method} is not supported`);
    }
  }

  client.connect = async () => {
    if (!listening) {
      events.addEventListener("message", receive);
      events.addEventListener("keydown", onKey, { capture: true });
      listening = true;
    }
    const answer = await new Promise((resolve, reject) => {
      if (closed) {
        reject(new Error(ENDED));
        return;
      }
      counter += 1;
      const id = `provider-${counter}`;
      const timer = setTimeout(() => {
        pending.delete(id);
        reject(new Error("Quillmark did not answer document/initialize in time."));
      }, timeoutMs);
      pending.set(id, { resolve, reject, timer });
      host.postMessage(
        { jsonrpc: "2.0", id, method: "document/initialize", params: { protocolVersion: PROTOCOL_VERSION } },
        "*",
      );
    });
    if (!answer || answer.protocolVersion !== PROTOCOL_VERSION) {
      const version = answer ? answer.protocolVersion : undefined;
      client.close();
      throw new Error(`Quillmark speaks document protocol ${version}, not 1.`);
    }
    if (lastOrigin !== null && lastOrigin !== "null") hostOrigin = lastOrigin;
    client.document = answer.document;
    client.context = answer.context ?? {};
    if (answer.capabilities) client.capabilities = answer.capabilities;
    client.session = answer.session;
    connected = true;
    return client;
  };

  client.read = async () => {
    const result = await request("document/read", {});
    if (client.document) client.document = { ...client.document, version: result.version };
    return new Uint8Array(result.bytes);
  };
  client.readText = async (encoding = "utf-8") => new TextDecoder(encoding).decode(await client.read());
  client.ready = () => notify("document/ready", {});
  client.reportError = (error) =>
    notify("document/error", { message: messageOf(error).slice(0, ERROR_TEXT_LIMIT) });
  client.setDirty = (dirty) => notify("document/dirty", { dirty: Boolean(dirty) });
  client.onSave = (handler) => {
    saveHandler = handler;
  };
  client.onOperation = (name, handler) => {
    operations.set(name, handler);
  };
  client.onContextChange = (listener) => subscribe(contextListeners, listener);
  client.onDocumentChange = (listener) => subscribe(changeListeners, listener);
  client.onSaved = (listener) => subscribe(savedListeners, listener);
  client.onTeardown = (listener) => subscribe(teardownListeners, listener);
  client.onFocusRequest = (listener) => subscribe(focusListeners, listener);
  client.close = () => {
    if (closed) return;
    closed = true;
    if (listening) {
      events.removeEventListener("message", receive);
      events.removeEventListener("keydown", onKey, { capture: true });
    }
    listening = false;
    for (const [, entry] of pending) {
      clearTimeout(entry.timer);
      entry.reject(new Error(ENDED));
    }
    pending.clear();
  };
  return client;
}

export function connect(options = {}) {
  const client = createDocumentClient({
    host: window.parent,
    events: window,
    timeoutMs: options.timeoutMs ?? DEFAULT_TIMEOUT_MS,
  });
  return client.connect();
}
