// What an unhandled promise rejection means: a crash (the crash screen) or only a log line.

export type Verdict = "crash" | "log";

const CRASH_PATTERNS = [
  /dynamically imported module/i,
  /importing a module script/i,
  /unable to preload/i,
  /error loading chunk/i,
];
const BENIGN_PATTERNS = [/^command .* not found/i, /network error/i, /failed to fetch/i, /load failed/i, /timeout/i, /aborted/i];

export function messageOf(value: unknown): string | undefined {
  if (value && typeof value === "object" && "message" in value) {
    const message = (value as { message: unknown }).message;
    return typeof message === "string" ? message : undefined;
  }
  return undefined;
}

export function isCrashLogged(value: unknown): boolean {
  return !!value && typeof value === "object" && (value as { __crashLogged?: unknown }).__crashLogged === true;
}

export function classifyRejection(value: unknown): Verdict {
  if (isCrashLogged(value)) return "log";
  const message = messageOf(value);
  if (!message) return "log";
  const name = (value as { name?: unknown }).name;
  if (name === "AbortError" || name === "TimeoutError") return "log";
  if (CRASH_PATTERNS.some((p) => p.test(message))) return "crash";
  if (BENIGN_PATTERNS.some((p) => p.test(message))) return "log";
  return value instanceof Error ? "crash" : "log";
}
