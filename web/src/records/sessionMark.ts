// The page's side of the session mark ("storage-session.json", kept by the native side): every
// store write the database refused is named to it by a key and the stamp of the write, and taken
// off once that key is stored after all, so the next start can name what a session that ended
// meanwhile did not keep. Keys: terminal_state's own keys (the workspace, "fernwick-scrollback:…"),
// "project:{id}" for the project list and "calendar-event:{id}" for the calendar.

import { errorText, invoke } from "../native";
import { SCROLLBACK_PREFIX } from "./policy";

export type MarkUnstored = (unstored: Array<{ key: string; stamp: number }>, stored: string[], cause: string) => Promise<unknown>;

export const PROJECT_MARK = "project:";
export const CALENDAR_MARK = "calendar-event:";

export const markUnstored: MarkUnstored = (unstored, stored, cause) => invoke("storage_session_unstored", { unstored, stored, cause });

// What a marked key stands for in the next start's notice, in the order the notice names them.
export const MARKED_NAMES = ["the project list", "the workspace", "terminal output", "calendar events"] as const;
export type MarkedName = (typeof MARKED_NAMES)[number];

export function markedName(key: string): MarkedName {
  if (key.startsWith(PROJECT_MARK)) return "the project list";
  if (key.startsWith(CALENDAR_MARK)) return "calendar events";
  if (key.startsWith(SCROLLBACK_PREFIX)) return "terminal output";
  return "the workspace";
}

// The refused writes of one kind of record, told to the mark: a refusal at once, a key stored
// after all only when it was refused before.
export class RefusedWrites {
  private readonly refused = new Set<string>();

  constructor(private readonly mark: MarkUnstored | undefined) {}

  refusedNow(key: string, stamp: number, cause: unknown): void {
    this.refused.add(key);
    this.tell([{ key, stamp }], [], errorText(cause));
  }

  storedNow(key: string): void {
    if (this.refused.delete(key)) this.tell([], [key], "");
  }

  private tell(unstored: Array<{ key: string; stamp: number }>, stored: string[], cause: string): void {
    void this.mark?.(unstored, stored, cause).catch((error) => console.warn("[storage] the session mark was not updated", error));
  }
}
