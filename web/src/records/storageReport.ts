// What the native side tells at start about the stored data: a damaged, emptied or removed database
// that was mended (its rows copied into a new file, a kept copy restored, its workspace taken from a
// copy) or could not be, and the values the last session's database refused. A refused value whose
// browser copy (a project's write-ahead entry) was on disk at this start was not lost, so only the
// others are named. Each becomes a part of the header's storage notice.

import { errorText, invoke } from "../native";
import { addNoticePart, listed, type NoticePart } from "./db";
import { MARKED_NAMES, markedName } from "./sessionMark";

export interface MendedReport {
  how: "rowsCopied" | "restored" | "workspace" | "failed";
  found: "damaged" | "missing" | "empty" | "workspace";
  cause: string;
  file: string;
  aside: string;
  copyTime: number;
  fromCopy: string[];
  readWhole: number;
  failures: string[];
  kept: string[];
}

export interface StorageReport {
  mended: MendedReport | null;
  lastSession: {
    at: number;
    cause: string;
    unstored: Array<{ key: string; stamp: number }>;
    more: number;
    // the kinds of the keys counted in `more` (the part before ':'); null: unknown
    moreOf?: string[] | null;
  } | null;
}

// Local time to the minute: "2026-12-17 09:41".
export function clockTime(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

const bare = (text: string) => text.trim().replace(/\.$/, "");

const TABLE_NAMES: Record<string, string> = {
  projects: "the project list",
  terminal_state: "the workspace and terminal history",
  calendar_events: "the calendar",
};
const tableName = (table: string) => TABLE_NAMES[table] ?? `the ${table} table`;

function mendedPart(m: MendedReport): NoticePart | null {
  const kept = `The damaged file is kept as ${m.aside}.`;
  const copy = `the copy kept at ${clockTime(m.copyTime)}`;
  switch (m.how) {
    case "rowsCopied":
      return {
        label: "Database repaired",
        text: `Quillmark's database ${m.file} was damaged (${bare(m.cause)}) and has been repaired: every row it still held was copied into a new file. ${kept}`,
      };
    case "restored":
      if (m.found === "missing" || m.found === "empty") {
        return {
          label: "Database restored",
          text: `Quillmark's database ${m.file} was ${m.found}, so ${copy} was restored; changes made after then are lost.${m.found === "empty" ? ` The empty file is kept as ${m.aside}.` : ""}`,
        };
      }
      if (m.readWhole > 0) {
        const names = m.fromCopy.map(tableName);
        return {
          label: "Database restored",
          text: `Quillmark's database ${m.file} was damaged (${bare(m.cause)}). Everything it could still read whole was kept; only ${listed(names).replace(/^T/, "t")} ${names.length > 1 ? "were" : "was"} taken from ${copy}, so changes to ${names.length > 1 ? "them" : "it"} made after then are lost. ${kept}`,
        };
      }
      return {
        label: "Database restored",
        text: `Quillmark's database ${m.file} was damaged (${bare(m.cause)}), so ${copy} was restored; changes made after then are lost. ${kept}`,
      };
    case "workspace":
      return m.copyTime
        ? {
            label: "Workspace restored",
            text: `The workspace stored in Quillmark's database ${m.file} could not be read (${bare(m.cause)}), so the workspace of ${copy} was restored; changes to tabs made after then are lost. The database as it was is kept as ${m.aside}.`,
          }
        : {
            label: "Workspace not restored",
            text: `The workspace stored in Quillmark's database ${m.file} could not be read (${bare(m.cause)}) and no kept copy holds one that can, so the workspace starts empty. The database as it was, with that workspace, is kept as ${m.aside}.`,
          };
    case "failed": {
      const files = listed(m.kept);
      if (m.found === "missing" || m.found === "empty") {
        return {
          label: "Database not restored",
          lead: true,
          text: `Quillmark's database ${m.file} was ${m.found} and no kept copy could be restored (${bare(m.failures.join("; "))}), so Quillmark starts with a new database. The copies are kept as ${files}.`,
        };
      }
      const [rows, copies] = m.failures;
      return {
        label: "Database not repaired",
        lead: true,
        text: `Quillmark's database ${m.file} is damaged (${bare(m.cause)}) and could not be repaired: its rows could not be copied (${bare(rows ?? "")}) and no kept copy could be restored (${bare(copies ?? "")}). Projects, tabs and terminal history may be missing and changes may not be saved. The files are kept as they were: ${files}.`,
      };
    }
  }
  return null;
}

export function reportParts(report: StorageReport, copyAtStart: (key: string) => number): NoticePart[] {
  const parts: NoticePart[] = [];
  const mended = report.mended && mendedPart(report.mended);
  if (mended) parts.push(mended);
  const last = report.lastSession;
  if (last) {
    const lost = last.unstored.filter((entry) => copyAtStart(entry.key) < entry.stamp);
    const what = new Set<string>(lost.map((entry) => markedName(entry.key)));
    if (last.more > 0) {
      // a mark of an earlier version counted only terminals; one whose kinds did not fit may hold any
      const kinds = last.moreOf === undefined ? ["fernwick-scrollback"] : last.moreOf;
      if (kinds) for (const kind of kinds) what.add(markedName(`${kind}:`));
      else MARKED_NAMES.forEach((name) => what.add(name));
    }
    const names = MARKED_NAMES.filter((name) => what.has(name));
    if (names.length) {
      parts.push({
        label: "Last session not saved",
        text: `When Quillmark last ran, ${listed(names).toLowerCase()} could not be saved (at ${clockTime(last.at)}: ${bare(last.cause)}). ${listed(names)} may be missing or out of date.`,
      });
    }
  }
  return parts;
}

let asked = false;

// Asked once, by the main window.
export async function showStorageReport(copyAtStart: (key: string) => number): Promise<void> {
  if (asked) return;
  asked = true;
  const report = await invoke<StorageReport>("storage_report");
  for (const part of reportParts(report, copyAtStart)) addNoticePart(part);
}

// The stored workspace that the page refused although the start check took it: the database as it is
// is kept aside before anything is written over it, and the notice names where. Fails when it could
// not be kept.
export async function keepRefusedWorkspace(cause: string): Promise<void> {
  let kept: { file: string; aside: string };
  try {
    kept = await invoke<{ file: string; aside: string }>("storage_workspace_refused");
  } catch (error) {
    addNoticePart({
      label: "Workspace not restored",
      text: `The workspace stored in Quillmark's database could not be read (${bare(cause)}) and could not be kept aside (${bare(errorText(error))}), so it is left as it was: the workspace starts empty and is not saved until Quillmark restarts.`,
    });
    throw error;
  }
  addNoticePart({
    label: "Workspace not restored",
    text: `The workspace stored in Quillmark's database ${kept.file} could not be read (${bare(cause)}), so the workspace starts empty. The database as it was, with that workspace, is kept as ${kept.aside}.`,
  });
}
