// The records of this window: one terminal_state store, its terminal histories and the project
// records, all over the shared UI database and browser storage.

import { invoke } from "../native";
import { pageDatabase } from "./db";
import { ProjectRecords } from "./projects";
import { Scrollback } from "./scrollback";
import { markUnstored, PROJECT_MARK } from "./sessionMark";
import { StateStore } from "./stateStore";
import { browserStorage } from "./storage";

let store: StateStore | null = null;
let history: Scrollback | null = null;
let projects: ProjectRecords | null = null;

export function terminalState(): StateStore {
  store ??= new StateStore({
    db: pageDatabase,
    storage: browserStorage(),
    now: Date.now,
    setTimer: (run, ms) => setTimeout(run, ms),
    markUnstored,
  });
  return store;
}

export function scrollback(): Scrollback {
  history ??= new Scrollback(terminalState(), browserStorage());
  return history;
}

export function projectRecords(): ProjectRecords {
  projects ??= new ProjectRecords({
    db: pageDatabase,
    storage: browserStorage(),
    now: Date.now,
    uuid: () => crypto.randomUUID(),
    deleteScheduledTasks: (projectId) => invoke("scheduled_tasks_delete_project", { projectId }),
    markUnstored,
  });
  return projects;
}

// What of a value the last session named to its mark was found at this start (the stamp of its
// kept copy, 0: none), once this window has moved the copies it found into the database.
export async function keptAtStart(): Promise<(key: string) => number> {
  const store = terminalState();
  await store.copiesMoved();
  return (key) => (key.startsWith(PROJECT_MARK) ? projectRecords().copyAtStart(key) : store.copyAtStart(key));
}
