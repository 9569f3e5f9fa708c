// The window's crash capture: the crash log, the crash report on screen, and the global handlers
// (errors, unhandled rejections, native panics) that the root crash boundary installs.

import { listen } from "../native";
import { onPolicyApplied } from "../records/policy";
import { browserStorage } from "../records/storage";
import { classifyRejection, messageOf } from "./classify";
import { CrashLog, NATIVE_TAG } from "./crashLog";
import { installInvokeCapture } from "./invokeCapture";

export interface CrashReport {
  source: string;
  message: string;
  location: string;
  stacktrace: string;
  timestamp: string;
}

export const crashLog = new CrashLog(browserStorage());
onPolicyApplied((policy) => crashLog.applyPolicy(policy));

let report: CrashReport | null = null;
const listeners = new Set<(r: CrashReport | null) => void>();

export const currentCrash = () => report;
export function onCrash(listener: (r: CrashReport | null) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function showCrash(next: CrashReport): void {
  console.error("╔═══ CRASH ═══╗", next);
  report = next;
  for (const l of [...listeners]) l(next);
}

// Error handlers of the areas record through this; a value the invoke wrapper already recorded is
// not recorded again.
export function recordError(module: string, error: unknown): void {
  if (error && typeof error === "object" && (error as { __crashLogged?: unknown }).__crashLogged === true) return;
  crashLog.record({ module, kind: "async", error });
}

const RESIZE_NOISE = ["ResizeObserver loop completed with undelivered notifications.", "ResizeObserver loop limit exceeded"];
const PAGE_ERROR = "page";

interface NativeCrash {
  source?: string;
  message?: string;
  location?: string;
  stacktrace?: string;
  timestamp?: string;
}

// Installed once by the root crash boundary; returns the removal.
export function installCrashCapture(): () => void {
  const unpatch = installInvokeCapture(crashLog);
  const onError = (event: ErrorEvent) => {
    crashLog.record({ module: "global", kind: "global", error: event.error ?? event.message });
    if (RESIZE_NOISE.includes(event.message)) {
      console.warn("[resize-observer]", event.message);
      return;
    }
    showCrash({
      source: PAGE_ERROR,
      message: event.message,
      location: [event.filename, event.lineno, event.colno].join(":"),
      stacktrace: (event.error as Error | undefined)?.stack ?? "",
      timestamp: new Date().toISOString(),
    });
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    const value = event.reason;
    if (!(value && typeof value === "object" && (value as { __crashLogged?: unknown }).__crashLogged)) {
      crashLog.record({ module: "global", kind: "async", error: value });
    }
    if (classifyRejection(value) !== "crash") {
      console.warn("[rejection-log]", messageOf(value) ?? String(value));
      return;
    }
    showCrash({
      source: "unhandledrejection",
      message: messageOf(value) ?? String(value),
      location: "",
      stacktrace: (value as Error).stack ?? String(value),
      timestamp: new Date().toISOString(),
    });
  };
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  let stopNative: (() => void) | null = null;
  let removed = false;
  listen<NativeCrash>("app-crash", ({ payload }) => {
    crashLog.record({ module: NATIVE_TAG, kind: NATIVE_TAG, error: new Error(payload?.message ?? ""), componentStack: payload?.stacktrace });
    showCrash({
      source: payload?.source ?? NATIVE_TAG,
      message: payload?.message ?? "",
      location: payload?.location ?? "",
      stacktrace: payload?.stacktrace ?? "",
      timestamp: payload?.timestamp ?? new Date().toISOString(),
    });
  })
    .then((stop) => (removed ? stop() : (stopNative = stop)))
    .catch((error) => console.warn("[main] native crash reports unavailable", error));
  return () => {
    removed = true;
    unpatch();
    stopNative?.();
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
  };
}
