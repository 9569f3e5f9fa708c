// A recording stand-in for the SQL facility in page tests: statements and values are recorded;
// answers come from a handler that may throw to simulate a locked or broken database.

import type { Sql } from "./db";

export interface SqlCall {
  kind: "select" | "execute";
  query: string;
  values: unknown[];
}

export function recordingSql(answer: (call: SqlCall) => unknown = () => undefined): Sql & { calls: SqlCall[] } {
  const calls: SqlCall[] = [];
  const run = async (call: SqlCall) => {
    calls.push(call);
    return answer(call);
  };
  return {
    calls,
    select: async <T>(query: string, values: unknown[] = []) =>
      ((await run({ kind: "select", query, values })) ?? []) as T[],
    execute: async (query: string, values: unknown[] = []) =>
      ((await run({ kind: "execute", query, values })) ?? { rowsAffected: 0 }) as { rowsAffected: number },
  };
}

// Timers that tests fire by hand.
export function manualTimers() {
  let queue: Array<{ run: () => void; at: number }> = [];
  let clock = 0;
  return {
    setTimer: (run: () => void, ms: number) => {
      queue.push({ run, at: clock + ms });
      return queue.length;
    },
    advance(ms: number) {
      clock += ms;
      const due = queue.filter((t) => t.at <= clock);
      queue = queue.filter((t) => t.at > clock);
      for (const timer of due) timer.run();
    },
    get pending() {
      return queue.length;
    },
  };
}
