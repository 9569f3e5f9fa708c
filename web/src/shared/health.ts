// UI health: the heartbeat every window sends, the pong the main window answers to every
// "watchdog-ping" (without them the native watchdog declares a hang), and the page's own checks
// for a stalled frame or a stalled event loop, which raise the uiStuck flag of the heartbeat.

import { invoke, listen } from "../native";

export const STALL_MS = 10_000;
const FRAME_CHECK_MS = 1_000;
const STUCK_CHECK_MS = 2_000;
const HEARTBEAT_MS = 5_000;
const SAMPLE_MS = 2_000;
const SAMPLES_KEPT = 5;

export interface StackSample {
  time: number;
  delayMs: number;
  stack: string;
}

export interface DiagSnapshot {
  timestamp: string;
  activeView: string;
  heapMb: number;
  lastLongtask: string;
  recentInvokes: string[];
  longTaskCount: number;
  rssMb: number;
  uiStuck: boolean;
  lastJsStacks: StackSample[];
}

export function captureStack(): string {
  return (new Error().stack ?? "").split("\n").slice(0, 9).join("\n");
}

// How late a periodic tick ran against the expected time, never negative.
export const tickDelay = (previous: number, now: number, period: number) => Math.max(0, now - (previous + period));

export function pushSample(samples: StackSample[], sample: StackSample): StackSample[] {
  return [...samples, sample].slice(-SAMPLES_KEPT);
}

export function buildSnapshot(o: { now: number; activeView: string; uiStuck: boolean; samples: StackSample[] }): DiagSnapshot {
  return {
    timestamp: new Date(o.now).toISOString(),
    activeView: o.activeView,
    heapMb: 0,
    lastLongtask: "",
    recentInvokes: [],
    longTaskCount: 0,
    rssMb: 0,
    uiStuck: o.uiStuck,
    lastJsStacks: o.samples,
  };
}

let activeView = "chat";
if (typeof window !== "undefined") {
  window.addEventListener("app-switch-view", (e) => {
    const detail = (e as CustomEvent<unknown>).detail;
    if (typeof detail === "string") activeView = detail;
  });
}

// Heartbeat and stack sampler of every window.
export function startHeartbeat(stuck: () => boolean): () => void {
  let samples: StackSample[] = [];
  let lastTick = Date.now();
  const sampler = setInterval(() => {
    const now = Date.now();
    samples = pushSample(samples, { time: now, delayMs: tickDelay(lastTick, now, SAMPLE_MS), stack: captureStack() });
    lastTick = now;
  }, SAMPLE_MS);
  const beat = setInterval(() => {
    const snapshot = buildSnapshot({ now: Date.now(), activeView, uiStuck: stuck(), samples });
    void invoke("heartbeat", { snapshot }).catch(() => undefined);
  }, HEARTBEAT_MS);
  return () => {
    clearInterval(sampler);
    clearInterval(beat);
  };
}

// The main window's frame and watchdog checks; never stops.
export function startHealthMonitor(): { stuck: () => boolean } {
  let uiStuck = false;
  let frameRequested = 0;
  let frameHandle = 0;
  setInterval(() => {
    if (document.hidden) {
      if (frameHandle) cancelAnimationFrame(frameHandle);
      frameHandle = 0;
      frameRequested = 0;
      return;
    }
    const now = Date.now();
    if (!frameHandle) {
      frameRequested = now;
      frameHandle = requestAnimationFrame(() => {
        const waited = Date.now() - frameRequested;
        if (waited > STALL_MS) console.warn(`[ui-health] UI frozen for ${waited}ms — no frame rendered`);
        frameHandle = 0;
        uiStuck = false;
      });
    } else if (now - frameRequested > STALL_MS && !uiStuck) {
      uiStuck = true;
      console.warn(`[ui-health] No frame rendered for ${now - frameRequested}ms while timers run`);
    }
  }, FRAME_CHECK_MS);

  let lastPing = Date.now();
  void listen("watchdog-ping", () => {
    lastPing = Date.now();
    void invoke("pong").catch(() => undefined);
  }).catch((error) => console.warn("[ui-health] watchdog pings unavailable", error));
  setInterval(() => {
    const age = Date.now() - lastPing;
    if (age > STALL_MS && !uiStuck) {
      uiStuck = true;
      console.warn(`[ui-health] Webview event loop stuck — no pong response for ${age}ms`);
    }
  }, STUCK_CHECK_MS);
  return { stuck: () => uiStuck };
}
