// Back and forward over places (view, active group, active tab). At most 60 entries; a place
// recorded right after a step replaces the current entry instead of adding one.

export type View = "chat" | "calendar";

export interface Place {
  view: View;
  groupId: string | null;
  tabId: string | null;
}

export interface History {
  entries: Place[];
  index: number;
  stepped: boolean; // the last change was a back or forward step
}

export const MAX_ENTRIES = 60;
export const emptyHistory = (): History => ({ entries: [], index: -1, stepped: false });

const same = (a: Place, b: Place) => a.view === b.view && a.groupId === b.groupId && a.tabId === b.tabId;

export function record(h: History, place: Place): History {
  const current = h.entries[h.index];
  if (current && same(current, place)) return h;
  if (h.stepped && current) {
    const entries = [...h.entries];
    entries[h.index] = place;
    return { entries, index: h.index, stepped: false };
  }
  const entries = [...h.entries.slice(0, h.index + 1), place].slice(-MAX_ENTRIES);
  return { entries, index: entries.length - 1, stepped: false };
}

// The index a step lands on, skipping entries that can no longer be shown and ones equal to the
// current place; -1 when there is none.
export function stepTarget(h: History, direction: -1 | 1, usable: (p: Place) => boolean, here: Place): number {
  for (let i = h.index + direction; i >= 0 && i < h.entries.length; i += direction) {
    const p = h.entries[i];
    if (usable(p) && !same(p, here)) return i;
  }
  return -1;
}

export const stepTo = (h: History, index: number): History => ({ ...h, index, stepped: true });
