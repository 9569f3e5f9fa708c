// What the native side tells at start about the stored data: a damaged database that was mended
// (its rows copied into a new file, or the kept copy restored) and the values the last session's
// database refused. A refused value whose browser copy was on disk at this start was not lost, so
// only the others are named. Each becomes a part of the header's storage notice.

import { invoke } from "../native";
import { addNoticePart, listed, type NoticePart } from "./db";
import { SCROLLBACK_PREFIX } from "./policy";

export interface StorageReport {
  mended: { how: "rowsCopied" | "restored"; cause: string; file: string; aside: string; copyTime: number } | null;
  lastSession: { at: number; cause: string; unstored: Array<{ key: string; stamp: number }>; more: number } | null;
}

// Local time to the minute: "2026-12-17 09:41".
export function clockTime(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

const bare = (text: string) => text.trim().replace(/\.$/, "");

export function reportParts(report: StorageReport, copyAtStart: (key: string) => number): NoticePart[] {
  const parts: NoticePart[] = [];
  const mended = report.mended;
  if (mended?.how === "rowsCopied") {
    parts.push({
      label: "Database repaired",
      text: `Quillmark's database ${mended.file} was damaged (${bare(mended.cause)}) and has been repaired: every row it still held was copied into a new file. The damaged file is kept as ${mended.aside}.`,
    });
  } else if (mended?.how === "restored") {
    parts.push({
      label: "Database restored",
      text: `Quillmark's database ${mended.file} could not be read (${bare(mended.cause)}), so the copy kept at ${clockTime(mended.copyTime)} was restored; changes made after then are lost. The damaged file is kept as ${mended.aside}.`,
    });
  }
  const last = report.lastSession;
  if (last) {
    const lost = last.unstored.filter((entry) => copyAtStart(entry.key) < entry.stamp);
    const what = new Set<string>();
    for (const entry of lost) what.add(entry.key.startsWith(SCROLLBACK_PREFIX) ? "terminal output" : "the workspace");
    if (last.more > 0) what.add("terminal output");
    const names = ["the workspace", "terminal output"].filter((name) => what.has(name));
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
