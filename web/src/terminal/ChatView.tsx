// The chat view of an own-agent tab: its session's conversation, redrawn at most once per frame,
// and an input whose Enter sends a prompt. Printable keys typed while nothing else takes text go
// to the visible chat that was clicked last.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { FloatingMenu, MenuEntry, type MenuAt } from "../shared/Menu";
import { agentEvents } from "./agentChat";
import type { ChatMessage } from "./chatThread";
import { chatBlocks, type Block, type Inline } from "./chatText";
import { fontSize, onFontSize } from "./fontSize";
import { focusHeldElsewhere } from "./live";
import "./chat.css";

const INPUT_MAX_PX = 128;
const STICK_TO_BOTTOM_PX = 60;

// ---- typing anywhere ----

interface ChatTarget {
  root: HTMLElement;
  type(text: string): void;
}

const targets = new Set<ChatTarget>();
let lastClicked: ChatTarget | null = null;

const onScreen = (el: HTMLElement) => el.getClientRects().length > 0 && getComputedStyle(el).visibility === "visible";

function takesText(el: Element | null): boolean {
  return !!el && (!!el.closest("input, textarea, select") || (el as HTMLElement).isContentEditable);
}

function typeAnywhere(ev: KeyboardEvent): void {
  if (ev.defaultPrevented || ev.ctrlKey || ev.altKey || ev.metaKey || ev.isComposing || [...ev.key].length !== 1) return;
  if (takesText(document.activeElement) || document.querySelector(".modal-backdrop, [aria-modal=true], .menu, [role=menu]")) return;
  const shown = [...targets].filter((t) => onScreen(t.root));
  const target = lastClicked && shown.includes(lastClicked) ? lastClicked : shown[0];
  if (!target) return;
  ev.preventDefault();
  target.type(ev.key);
}

function addTarget(target: ChatTarget): () => void {
  if (!targets.size) window.addEventListener("keydown", typeAnywhere);
  targets.add(target);
  return () => {
    targets.delete(target);
    if (lastClicked === target) lastClicked = null;
    if (!targets.size) window.removeEventListener("keydown", typeAnywhere);
  };
}

// ---- messages ----

const copy = (text: string) => void navigator.clipboard.writeText(text).catch((error) => console.warn("[terminal] Copy failed", error));

export function messageText(m: ChatMessage): string {
  if (m.role !== "tool") return m.content;
  const line = m.toolName + (m.toolArg ? ` "${m.toolArg}"` : "");
  return m.content ? `${line}\n${m.content}` : line;
}

const parsed = new WeakMap<ChatMessage, Block[]>();
function blocksOf(m: ChatMessage): Block[] {
  let blocks = parsed.get(m);
  if (!blocks) parsed.set(m, (blocks = chatBlocks(m.content)));
  return blocks;
}

const Spans = ({ spans }: { spans: Inline[] }) => (
  <>{spans.map((s) => (s.kind === "code" ? <code>{s.text}</code> : s.kind === "bold" ? <strong>{s.text}</strong> : s.text))}</>
);

function AssistantText({ message }: { message: ChatMessage }) {
  return (
    <div class="chat-assistant">
      {blocksOf(message).map((b) =>
        b.kind === "prose" ? (
          <p class="chat-prose">
            <Spans spans={b.spans} />
          </p>
        ) : (
          <div class="chat-code">
            <div class="chat-code-bar">
              <span>{b.language}</span>
              <button type="button" onClick={() => copy(b.code)}>
                Copy code
              </button>
            </div>
            <pre>
              <code>{b.code}</code>
            </pre>
          </div>
        ),
      )}
    </div>
  );
}

function ToolLine({ message: m }: { message: ChatMessage }) {
  const running = m.toolStatus === "running";
  const firstLine = m.content.split("\n", 1)[0];
  return (
    <div class={`chat-tool ${m.isError ? "chat-tool-error" : ""}`}>
      <span class={running ? "chat-tool-mark chat-pulse" : "chat-tool-mark"}>{running ? "✱" : "▸"}</span>
      <span class="chat-tool-name">{m.toolName}</span>
      {m.toolArg && <span class="chat-tool-arg">"{m.toolArg}"</span>}
      {!running && firstLine && <span class="chat-tool-result">→ {firstLine}</span>}
      {m.isError && <span class="chat-tool-flag">· error</span>}
    </div>
  );
}

function MessageRow({ message: m, onMenu }: { message: ChatMessage; onMenu(ev: MouseEvent, m: ChatMessage): void }) {
  let body;
  if (m.isHeader) body = <div class="chat-header">{m.content}</div>;
  else if (m.role === "user") body = <div class="chat-user">{m.content}</div>;
  else if (m.role === "tool") body = <ToolLine message={m} />;
  else if (m.role === "system") body = <div class={m.isError ? "chat-system chat-error" : "chat-system"}>{m.content}</div>;
  else body = <AssistantText message={m} />;
  return (
    <div class="chat-message" data-role={m.role} onContextMenu={(ev) => onMenu(ev, m)}>
      {body}
    </div>
  );
}

function useFontSize(): number {
  const [size, setSize] = useState(fontSize);
  useEffect(() => onFontSize(setSize), []);
  return size;
}

export interface ChatViewProps {
  sessionId: string;
  // the chat, not the terminal, is the tab's view
  shown: boolean;
  active: boolean;
  send(text: string): void;
}

export function ChatView({ sessionId, shown, active, send }: ChatViewProps) {
  const thread = agentEvents.thread(sessionId);
  const [, redraw] = useState(0);
  const [draft, setDraft] = useState("");
  const [menu, setMenu] = useState<{ at: MenuAt; message: ChatMessage; selection: string } | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const nearBottom = useRef(true);
  const scale = useFontSize();

  // Many events can arrive within one frame; the view is drawn once for them.
  useEffect(() => {
    let frame = 0;
    const stop = agentEvents.subscribe(sessionId, () => {
      frame ||= requestAnimationFrame(() => {
        frame = 0;
        redraw((n) => n + 1);
      });
    });
    return () => {
      stop();
      cancelAnimationFrame(frame);
    };
  }, [sessionId]);

  const grow = () => {
    const el = input.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, INPUT_MAX_PX)}px`;
  };

  useEffect(() => {
    const element = root.current!;
    const target: ChatTarget = {
      root: element,
      type: (text) => {
        const el = input.current;
        if (!el) return;
        el.focus();
        el.setRangeText(text, el.selectionStart, el.selectionEnd, "end");
        setDraft(el.value);
        grow();
      },
    };
    const stop = addTarget(target);
    const clicked = () => (lastClicked = target);
    element.addEventListener("pointerdown", clicked);
    return () => {
      stop();
      element.removeEventListener("pointerdown", clicked);
    };
  }, []);

  useEffect(() => {
    if (shown && active && !focusHeldElsewhere()) input.current?.focus();
  }, [shown, active]);

  // Stays at the newest message while the reader is within 60 px of the bottom.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && nearBottom.current) el.scrollTop = el.scrollHeight;
  });
  const onScroll = () => {
    const el = scroller.current!;
    nearBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_TO_BOTTOM_PX;
  };

  // The text area's own value: keys typed within one frame are not in the state yet.
  const submit = () => {
    const el = input.current;
    const text = el?.value ?? draft;
    if (!text.trim()) return;
    send(text);
    if (el) el.value = "";
    setDraft("");
    requestAnimationFrame(grow);
  };
  const onKeyDown = (ev: KeyboardEvent) => {
    if (ev.key !== "Enter" || ev.shiftKey || ev.isComposing) return;
    ev.preventDefault();
    submit();
  };
  const openMenu = (ev: MouseEvent, message: ChatMessage) => {
    ev.preventDefault();
    ev.stopPropagation();
    setMenu({ at: { x: ev.clientX, y: ev.clientY }, message, selection: window.getSelection()?.toString() ?? "" });
  };

  const pending = thread.pendingMessage();
  const messages = pending ? [...thread.messages, pending] : thread.messages;
  const running = agentEvents.status(sessionId).status === "running";
  const closeMenu = () => setMenu(null);

  return (
    <div ref={root} class={`chat-view ${shown ? "" : "chat-view-hidden"}`} style={{ fontSize: `${scale}px` }}>
      <div class="chat-messages" ref={scroller} onScroll={onScroll}>
        {messages.length ? (
          messages.map((m) => <MessageRow key={m.id} message={m} onMenu={openMenu} />)
        ) : running ? (
          <div class="chat-empty">
            <span class="terminal-spinner chat-spinner" />
            Thinking…
          </div>
        ) : (
          <div class="chat-empty">
            <div>Waiting for agent events…</div>
            <div class="chat-muted">Type below to start talking to the agent.</div>
          </div>
        )}
      </div>
      <div class="chat-input">
        <span class="chat-prompt">›</span>
        <textarea
          ref={input}
          rows={1}
          placeholder="Type a message…"
          value={draft}
          onInput={(ev) => {
            setDraft((ev.target as HTMLTextAreaElement).value);
            grow();
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      <div class="chat-hints">
        <span>
          <kbd>Enter</kbd> send
        </span>
        <span>
          <kbd>Shift</kbd>
          <kbd>Enter</kbd> new line
        </span>
        {running && <span class="chat-running chat-pulse">running</span>}
      </div>
      {menu && (
        <FloatingMenu at={menu.at} onClose={closeMenu} label="Message">
          <MenuEntry label="Copy" disabled={!menu.selection} onClose={closeMenu} onSelect={() => copy(menu.selection)} />
          <MenuEntry label="Copy Message" onClose={closeMenu} onSelect={() => copy(messageText(menu.message))} />
          <MenuEntry label="Copy All" onClose={closeMenu} onSelect={() => copy(messages.map(messageText).join("\n\n"))} />
        </FloatingMenu>
      )}
    </div>
  );
}
