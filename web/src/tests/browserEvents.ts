// What browser tests show ("test-browser-<id>"): the pages a test drives, each the merged content of
// its frame and closed events, and the test's actions. Events that break the rules, that are older
// than what is kept, or that are for a page already closed are dropped.

export type BrowserName = "chromium" | "firefox" | "webkit";
export type ActionStatus = "running" | "completed" | "failed" | "interrupted";

export interface PageStream {
  pageId: string;
  type: "frame" | "closed";
  timestamp: number;
  receivedAt: number;
  browserName?: BrowserName;
  projectName?: string;
  url?: string;
  title?: string;
  testName?: string;
  width?: number;
  height?: number;
  imageId?: string;
  image?: string;
}

export interface BrowserAction {
  pageId: string;
  activityId: string;
  label: string;
  status: ActionStatus;
  startedAt: number;
  timestamp: number;
}

export const PAGES_KEPT = 12;
export const ACTIONS_KEPT = 200;
const MAX_IMAGE = 1_800_000;
const MAX_SIDE = 16_384;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const BROWSERS = new Set(["chromium", "firefox", "webkit"]);
const ACTION_STATUSES = new Set(["running", "completed", "failed", "interrupted"]);

const isText = (v: unknown, min: number, max: number): v is string => typeof v === "string" && v.length >= min && v.length <= max;
const isTime = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isSide = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= 1 && (v as number) <= MAX_SIDE;

export function validAction(e: Record<string, unknown>): BrowserAction | null {
  if (!ACTION_STATUSES.has(e.status as string)) return null;
  if (!isText(e.pageId, 1, 128) || !isText(e.activityId, 1, 128) || !isText(e.label, 1, 512)) return null;
  if (!isTime(e.timestamp) || !isTime(e.startedAt) || e.timestamp < e.startedAt) return null;
  return { pageId: e.pageId, activityId: e.activityId, label: e.label, status: e.status as ActionStatus, startedAt: e.startedAt, timestamp: e.timestamp };
}

// A frame or closed event's fields, or null when it breaks a rule.
export function validPageEvent(e: Record<string, unknown>, receivedAt: number): PageStream | null {
  if ((e.type !== "frame" && e.type !== "closed") || !isText(e.pageId, 1, 128) || !isTime(e.timestamp)) return null;
  if (e.browserName !== undefined && !BROWSERS.has(e.browserName as string)) return null;
  if (e.projectName !== undefined && !isText(e.projectName, 0, 512)) return null;
  const page: PageStream = { pageId: e.pageId, type: e.type, timestamp: e.timestamp, receivedAt };
  if (e.type === "frame") {
    const cached = typeof e.imageId === "string" && UUID.test(e.imageId);
    const inline = !cached && typeof e.image === "string" && e.image.length > 0 && e.image.length <= MAX_IMAGE && BASE64.test(e.image);
    if ((!cached && !inline) || !isSide(e.width) || !isSide(e.height)) return null;
    if (cached) page.imageId = e.imageId as string;
    else page.image = e.image as string;
    page.width = e.width;
    page.height = e.height;
  }
  if (e.browserName !== undefined) page.browserName = e.browserName as BrowserName;
  if (e.projectName !== undefined) page.projectName = e.projectName as string;
  for (const key of ["url", "title", "testName"] as const) if (typeof e[key] === "string") page[key] = e[key] as string;
  return page;
}

// The pages after one valid page event, or null when it is dropped. The newest 12 pages stay.
export function mergePage(pages: PageStream[], event: PageStream): PageStream[] | null {
  const at = pages.findIndex((p) => p.pageId === event.pageId);
  const old = at >= 0 ? pages[at] : undefined;
  if (!old && event.type === "closed") return null;
  if (old && (old.type === "closed" || event.timestamp < old.timestamp)) return null;
  let merged: PageStream = { ...old, ...event };
  if (event.type === "frame") {
    // one picture at a time: the new one replaces the other kind
    if (event.imageId) delete merged.image;
    else delete merged.imageId;
  } else if (old) {
    merged = { ...merged, imageId: old.imageId, image: old.image, width: old.width, height: old.height };
    if (!old.imageId) delete merged.imageId;
    if (!old.image) delete merged.image;
  }
  const rest = pages.filter((p) => p.pageId !== event.pageId);
  return [...rest, merged].slice(-PAGES_KEPT);
}

// The actions after one valid action, or null when it changes nothing: a kept action of the same
// ids is replaced only by a newer one and only while it runs. Sorted by start, the newest 200 kept.
export function mergeAction(actions: BrowserAction[], action: BrowserAction): BrowserAction[] | null {
  const at = actions.findIndex((a) => a.pageId === action.pageId && a.activityId === action.activityId);
  if (at >= 0) {
    const old = actions[at];
    if (old.status !== "running" || action.timestamp < old.timestamp) return null;
  }
  const next = at >= 0 ? actions.map((a, i) => (i === at ? action : a)) : [...actions, action];
  next.sort((a, b) => a.startedAt - b.startedAt);
  return next.slice(-ACTIONS_KEPT);
}

// A closed page's (or, with null, every page's) running actions end as interrupted, stamped now
// but never before their start.
export function interruptActions(actions: BrowserAction[], pageId: string | null, now: number): BrowserAction[] {
  return actions.map((a) =>
    a.status === "running" && (pageId === null || a.pageId === pageId) ? { ...a, status: "interrupted", timestamp: Math.max(now, a.startedAt) } : a,
  );
}

export const frameSource = (page: PageStream): string | null =>
  page.imageId ? `test-frame://localhost/${page.imageId}?t=${page.timestamp}` : page.image ? `data:image/jpeg;base64,${page.image}` : null;
