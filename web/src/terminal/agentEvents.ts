// The own agent's events as this window received them ("agent-event"): the newest 500 of all
// sessions in arrival order, each session's run status, and each session's conversation, kept up
// to date event by event. Events without a type or a session id are dropped.

import { ChatThread } from "./chatThread";

export const EVENT_CAP = 500;

export interface AgentEvent {
  type: string;
  session_id: string;
  [field: string]: unknown;
}

export interface SessionStatus {
  status: "idle" | "running" | "ended";
  startedAt?: number;
  endedAt?: number;
}

interface Session {
  status: SessionStatus;
  thread: ChatThread;
  listeners: Set<() => void>;
}

export class AgentEventStore {
  // a ring once full: `oldest` is where the next event goes and the oldest one is
  private readonly ring: AgentEvent[] = [];
  private oldest = 0;
  private readonly sessions = new Map<string, Session>();
  // told only when a session starts or ends, not on every event
  private readonly runListeners = new Set<() => void>();

  constructor(private readonly now: () => number = Date.now) {}

  add(payload: unknown): void {
    if (!payload || typeof payload !== "object") return;
    const event = payload as AgentEvent;
    if (typeof event.type !== "string" || !event.type || typeof event.session_id !== "string" || !event.session_id) return;
    if (this.ring.length < EVENT_CAP) this.ring.push(event);
    else {
      const gone = this.ring[this.oldest];
      this.ring[this.oldest] = event;
      this.oldest = (this.oldest + 1) % EVENT_CAP;
      this.sessions.get(gone.session_id)?.thread.forgetOldest();
    }
    const session = this.session(event.session_id);
    const at = this.now();
    const started = event.type === "agent_start";
    if (started) session.status = { status: "running", startedAt: at };
    else if (event.type === "agent_end") session.status = { ...session.status, status: "ended", endedAt: at };
    session.thread.add(event, at);
    for (const listener of [...session.listeners]) listener();
    if (started || event.type === "agent_end") for (const listener of [...this.runListeners]) listener();
  }

  // The kept events, oldest first.
  events(): AgentEvent[] {
    return [...this.ring.slice(this.oldest), ...this.ring.slice(0, this.oldest)];
  }

  status(sessionId: string): SessionStatus {
    return this.sessions.get(sessionId)?.status ?? { status: "idle" };
  }

  anyRunning(): boolean {
    return [...this.sessions.values()].some((s) => s.status.status === "running");
  }

  // Called after a session starts or ends.
  onRunChange(listener: () => void): () => void {
    this.runListeners.add(listener);
    return () => this.runListeners.delete(listener);
  }

  thread(sessionId: string): ChatThread {
    return this.session(sessionId).thread;
  }

  // Called after each event of the session.
  subscribe(sessionId: string, listener: () => void): () => void {
    const { listeners } = this.session(sessionId);
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  private session(sessionId: string): Session {
    let session = this.sessions.get(sessionId);
    if (!session) {
      session = { status: { status: "idle" }, thread: new ChatThread(), listeners: new Set() };
      this.sessions.set(sessionId, session);
    }
    return session;
  }
}
