// Which kind of window this page runs in, read once from the query string of its address.

export interface DetachedMember {
  id: string;
  sessionId: string;
  openedAt?: number;
  title: string;
  shellPath?: string;
  shellArgs?: string[];
  shellEnv?: Record<string, string>;
  cwd?: string;
  isAgent?: boolean;
  profile?: string;
}

export interface DetachedPayload {
  id: string;
  members: DetachedMember[];
  layout: unknown;
}

export interface DocumentPayload {
  tabId: string;
  title: string;
  path: string;
  scope: string;
  extension: string;
  providerId?: string;
  ticket?: string;
}

export type WindowKind =
  | { kind: "main" }
  | { kind: "detached"; payload: DetachedPayload }
  | { kind: "document"; payload: DocumentPayload }
  | { kind: "broken-detached" };

const nonEmptyText = (v: unknown): v is string => typeof v === "string" && v.length > 0;

function parseDocument(text: string | null): DocumentPayload | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (!nonEmptyText(v.tabId) || !nonEmptyText(v.title) || !nonEmptyText(v.path) || !nonEmptyText(v.scope)) return null;
  const payload: DocumentPayload = {
    tabId: v.tabId,
    title: v.title,
    path: v.path,
    scope: v.scope,
    extension: typeof v.extension === "string" ? v.extension : "",
  };
  if (nonEmptyText(v.providerId)) payload.providerId = v.providerId;
  if (nonEmptyText(v.ticket)) payload.ticket = v.ticket;
  return payload;
}

export function windowKindFromQuery(search: string): WindowKind {
  const query = new URLSearchParams(search);
  if (query.has("detached")) {
    const data = query.get("data");
    if (data === null) return { kind: "broken-detached" };
    let parsed: unknown;
    try {
      parsed = JSON.parse(data);
    } catch {
      return { kind: "broken-detached" };
    }
    const p = (parsed && typeof parsed === "object" ? parsed : {}) as Record<string, unknown>;
    return {
      kind: "detached",
      payload: {
        id: query.get("detached") ?? "",
        members: Array.isArray(p.members) ? (p.members as DetachedMember[]) : [],
        layout: p.layout ?? null,
      },
    };
  }
  const documentPayload = parseDocument(query.get("document"));
  if (documentPayload) return { kind: "document", payload: documentPayload };
  return { kind: "main" };
}
