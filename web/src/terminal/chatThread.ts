// One own-agent session's conversation, derived from its events as they arrive. Each event does a
// bounded amount of work (text deltas append to the pending text), so a long stream costs the same
// per event at its end as at its start. The pending text (the assistant's answer still streaming)
// is shown after the messages until an event flushes it into a message of its own.
//
// Forgetting: the event store keeps only its newest events; a message leaves the conversation
// once every event it was made from is forgotten. Messages leave from the front only, so one kept
// longer (a tool that ended late) holds back those after it for a while.

export type ChatRole = "user" | "assistant" | "system" | "tool";

export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  timestamp: number;
  isHeader?: boolean;
  isError?: boolean;
  toolName?: string;
  toolArg?: string;
  toolCallId?: string;
  toolStatus?: "running" | "ended";
}

type Fields = Record<string, unknown>;

const ERROR_CHARS = 120;
const TOOL_ARG_CHARS = 48;

// Longer texts keep `max - 1` characters (code points, never half a pair) and an ellipsis.
export function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max - 1).join("") + "…";
}

const isObject = (v: unknown): v is Fields => !!v && typeof v === "object" && !Array.isArray(v);

// The first argument value, in order, that is a non-empty text or a number.
export function toolArgument(args: unknown): string {
  if (!isObject(args)) return "";
  for (const value of Object.values(args)) {
    if (typeof value === "string" && value) return cut(value, TOOL_ARG_CHARS);
    if (typeof value === "number") return String(value);
  }
  return "";
}

// A tool's result as text: a text as is, the text parts of a content list, else its JSON.
export function resultText(result: unknown): string {
  if (typeof result === "string") return result;
  if (isObject(result) && Array.isArray(result.content)) {
    return result.content
      .filter((part): part is Fields => isObject(part) && typeof part.text === "string")
      .map((part) => part.text as string)
      .join("\n");
  }
  return JSON.stringify(result) ?? "";
}

function textParts(content: unknown): string {
  if (!Array.isArray(content)) return "";
  return content
    .filter((part): part is Fields => isObject(part) && part.type === "text" && typeof part.text === "string")
    .map((part) => part.text as string)
    .join("");
}

const stamp = (value: unknown, now: number) => (typeof value === "number" && Number.isFinite(value) ? value : now);

export class ChatThread {
  // the conversation so far; replaced entries are new objects, so a view can skip unchanged ones
  readonly messages: ChatMessage[] = [];
  // per message, the running number of the newest event it was made from
  private readonly madeOf: number[] = [];
  private readonly runningTools = new Map<string, ChatMessage>();
  private pending = "";
  private pendingAt = 0;
  private shownPending: ChatMessage | null = null;
  private received = 0;
  private forgotten = 0;
  private counter = 0;
  // changes with every change of what the conversation shows
  version = 0;

  add(event: Fields, now: number): void {
    const n = this.received++;
    const message = isObject(event.message) ? event.message : {};
    switch (event.type) {
      case "message_start":
        if (message.role !== "user") return;
        this.pending = "";
        this.push({ role: "user", content: textParts(message.content), timestamp: stamp(message.timestamp, now) }, n);
        break;
      case "message_update": {
        const update = isObject(event.assistantMessageEvent) ? event.assistantMessageEvent : {};
        if (update.type !== "text_delta" || typeof update.delta !== "string") return;
        if (!this.pending) this.pendingAt = now;
        this.pending += update.delta;
        break;
      }
      case "message_end": {
        if (message.role !== "assistant") return;
        const model = typeof message.model === "string" ? message.model : "";
        const at = stamp(message.timestamp, now);
        if (model && !this.messages[this.messages.length - 1]?.isHeader) {
          this.push({ role: "system", content: model, timestamp: at, isHeader: true }, n);
        }
        this.flush(n);
        if (message.stopReason === "error") {
          const text = typeof message.errorMessage === "string" ? message.errorMessage : "";
          this.push({ role: "system", content: `agent error: ${cut(text, ERROR_CHARS)}`, timestamp: at, isError: true }, n);
        }
        break;
      }
      case "tool_execution_start": {
        this.flush(n);
        const toolCallId = typeof event.toolCallId === "string" ? event.toolCallId : "";
        const tool = this.push(
          {
            role: "tool",
            content: "",
            timestamp: stamp(event.timestamp, now),
            toolName: typeof event.toolName === "string" ? event.toolName : "",
            toolArg: toolArgument(event.args),
            toolCallId,
            toolStatus: "running",
          },
          n,
        );
        this.runningTools.set(toolCallId, tool);
        break;
      }
      case "tool_execution_end": {
        const toolCallId = typeof event.toolCallId === "string" ? event.toolCallId : "";
        const running = this.runningTools.get(toolCallId);
        if (!running) return;
        this.runningTools.delete(toolCallId);
        const at = this.messages.lastIndexOf(running);
        const ended: ChatMessage = { ...running, toolStatus: "ended", content: resultText(event.result) };
        if (event.isError === true) ended.isError = true;
        this.messages[at] = ended;
        this.madeOf[at] = n;
        break;
      }
      case "turn_end":
        this.flush(n);
        break;
      default:
        return;
    }
    this.version++;
  }

  // The oldest event this thread was given is gone from the store.
  forgetOldest(): void {
    this.forgotten++;
    let drop = 0;
    while (drop < this.madeOf.length && this.madeOf[drop] < this.forgotten) drop++;
    if (!drop) return;
    for (const gone of this.messages.splice(0, drop)) {
      if (gone.toolStatus === "running" && this.runningTools.get(gone.toolCallId!) === gone) this.runningTools.delete(gone.toolCallId!);
    }
    this.madeOf.splice(0, drop);
    this.version++;
  }

  // The streaming answer as the last message, or null; the same object until the text changes.
  pendingMessage(): ChatMessage | null {
    const content = this.pending.trim();
    if (!content) return null;
    if (this.shownPending?.content !== content) {
      this.shownPending = { id: `m${this.counter + 1}`, role: "assistant", content, timestamp: this.pendingAt };
    }
    return this.shownPending;
  }

  isEmpty(): boolean {
    return !this.messages.length && !this.pending.trim();
  }

  private push(fields: Omit<ChatMessage, "id">, madeOf: number): ChatMessage {
    const message = { id: `m${++this.counter}`, ...fields };
    this.messages.push(message);
    this.madeOf.push(madeOf);
    return message;
  }

  private flush(n: number): void {
    const content = this.pending.trim();
    if (content) this.push({ role: "assistant", content, timestamp: this.pendingAt }, n);
    this.pending = "";
  }
}
