// The command channel: every native command goes through `invoke`, a POST to ipc://localhost/<name>
// (the only route the content security policy allows). The shell answers JSON, raw bytes, or the
// failure sentence with a 4xx status; a failure rejects with that sentence as it is.

export type InvokeArgs = Record<string, unknown> | Uint8Array;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export type InvokeFn = <T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions) => Promise<T>;

export function commandUrl(cmd: string): string {
  return `ipc://localhost/${encodeURIComponent(cmd)}`;
}

async function post<T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  const raw = args instanceof Uint8Array;
  const headers: Record<string, string> = {
    "Content-Type": raw ? "application/octet-stream" : "application/json",
    ...options?.headers,
  };
  let response: Response;
  try {
    response = await fetch(commandUrl(cmd), {
      method: "POST",
      body: raw ? (args as BodyInit) : JSON.stringify(args ?? {}),
      headers,
    });
  } catch (error) {
    throw `${cmd}: ${error instanceof Error ? error.message : String(error)}`;
  }
  if (!response.ok) throw await response.text();
  const type = response.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) return (await response.arrayBuffer()) as T;
  return (await response.json()) as T;
}

// The one invoke entry. The crash boundary may wrap it once per window (see `replaceInvoke`).
const entry: { current: InvokeFn } = { current: post };

export function invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  return entry.current<T>(cmd, args, options);
}

// Swaps the entry (crash capture, the recording fake in tests); returns the previous one.
export function replaceInvoke(next: InvokeFn): InvokeFn {
  const previous = entry.current;
  entry.current = next;
  return previous;
}

// The text to show for any failure: a sentence, an error's message, or the value as text.
export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (value && typeof value === "object" && typeof (value as { message?: unknown }).message === "string") {
    return (value as { message: string }).message;
  }
  return String(value);
}
