// The page's search state, wired to the native commands and events.

import { recordError } from "../../shared/crash";
import { invoke, listen } from "../../native";
import { SearchStore } from "./searchStore";
import type { SearchBatchPayload } from "./searchRules";

export const browserTimers = {
  now: () => Date.now(),
  set: (run: () => void, ms: number): unknown => setTimeout(run, ms),
  clear: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const searchStore = new SearchStore({
  ...browserTimers,
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen<SearchBatchPayload>(event, (e) => handler(e.payload)),
  logError: (error) => recordError("search", error),
  print: (message, error) => console.error(message, error),
});
