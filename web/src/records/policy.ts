// The native data policy: whether terminal history is kept and for how many days. Until the
// answer arrives reads assume {persistScrollback: true, retentionDays: 7}; the crash log writes
// nothing before it is known.

import type { Sql } from "./db";
import { DELETE_ALL_SCROLLBACK, DELETE_OLD_SCROLLBACK } from "./statements";
import { removeItem, storageKeys, type BrowserStorage } from "./storage";

export interface DataPolicy {
  persistScrollback: boolean;
  retentionDays: number;
}

export const DAY_MS = 86_400_000;
export const SCROLLBACK_PREFIX = "fernwick-scrollback:";

export function effectiveRetentionDays(days: unknown): number {
  const value = typeof days === "number" && Number.isFinite(days) ? days : 0;
  return value === 0 ? 7 : Math.max(1, value);
}

interface PolicyState extends DataPolicy {
  known: boolean;
}

let state: PolicyState = { persistScrollback: true, retentionDays: 7, known: false };
const listeners = new Set<(policy: DataPolicy) => void>();

export function currentPolicy(): DataPolicy & { known: boolean } {
  return { ...state };
}

export function onPolicyApplied(listener: (policy: DataPolicy) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function settle(policy: DataPolicy): void {
  state = { ...policy, known: true };
  for (const listener of [...listeners]) listener(policy);
}

export function resetPolicyForTests(): void {
  state = { persistScrollback: true, retentionDays: 7, known: false };
  listeners.clear();
}

export interface PolicyDeps {
  fetchPolicy: () => Promise<unknown>;
  db: Sql;
  usesDatabase: boolean;
  storage: BrowserStorage;
  now: () => number;
}

// Start-up, after the preload: fetch, apply to the crash log (through the listeners), prune the
// database's history rows and sweep browser storage. Any failure turns persistence off for the
// page's life.
export async function applyDataPolicy(deps: PolicyDeps): Promise<DataPolicy> {
  try {
    const answer = (await deps.fetchPolicy()) as Partial<DataPolicy> | null;
    if (!answer || typeof answer.persistScrollback !== "boolean") throw new Error("Native data policy is unavailable");
    const policy: DataPolicy = {
      persistScrollback: answer.persistScrollback,
      retentionDays: effectiveRetentionDays(answer.retentionDays),
    };
    settle(policy);
    if (deps.usesDatabase) {
      if (policy.persistScrollback) {
        await deps.db.execute(DELETE_OLD_SCROLLBACK, [deps.now() - policy.retentionDays * DAY_MS]);
      } else {
        await deps.db.execute(DELETE_ALL_SCROLLBACK);
      }
    }
    sweepBrowserHistory(deps.storage, policy.persistScrollback);
    return policy;
  } catch (error) {
    console.warn("[privacy] terminal history persistence disabled: policy unavailable", error);
    const off: DataPolicy = { persistScrollback: false, retentionDays: state.retentionDays };
    settle(off);
    return off;
  }
}

export function sweepBrowserHistory(storage: BrowserStorage, persist: boolean): void {
  const keys = storageKeys(storage);
  const present = new Set(keys);
  for (const key of keys) {
    if (persist && (key.endsWith(":retained-at") || key.endsWith(":saved-at") || key.endsWith(":store-unread"))) continue;
    if (!key.startsWith(SCROLLBACK_PREFIX)) continue;
    if (!persist || !present.has(`${key}:retained-at`)) removeItem(key, storage);
  }
}
