// A text tab over a save that was stopped midway: the file may hold only part of that save, and
// the native side kept the text the save was writing. The tab takes that text back as its unsaved
// text, however late its own text was kept, unless its own kept text is at least as new: the tab
// was saving that very text, or took it back at an earlier start, and its text was kept with that
// mark (a text kept in a file of its own that turns out lost gives way to it as well).

import type { DiskText } from "../files/textFile";
import type { Tab } from "../records/workspace";

// Whether the tab's own unsaved text is at least as new as the stopped save's text of `version`.
export const keepsItsOwnText = (tab: Tab, version: string | undefined): boolean => !!tab.isDirty && !!version && tab.savingVersion === version;

// The tab holding the stopped save's text, unsaved, in the file's own line ending.
export function withStoppedText(tab: Tab, text: DiskText): Tab {
  const next: Tab = { ...tab, content: text.content, isDirty: true, savingVersion: text.diskVersion };
  delete next.keptText;
  if (text.lineEnding) next.lineEnding = text.lineEnding;
  else delete next.lineEnding;
  return next;
}
