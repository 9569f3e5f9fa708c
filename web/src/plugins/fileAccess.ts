// Agent file-access questions in the main window: which requests are queued, when they leave, the
// terminal scopes the native side is told about, and the dialogs' words. Pure: no DOM, no native.

import { groupOf, isTerminal, type WorkspaceState } from "../records/workspace";

export const MAX_QUEUE = 16;
export const REQUEST_TTL_MS = 60_000;

export interface FileRequest {
  requestId: string;
  access: "consent" | "read";
  terminal: string;
  projectId: string;
  rootPath: string;
  subject?: string;
  label?: string;
  script?: string;
  path?: string;
  directory?: boolean;
  receivedAt: number;
}

export interface TerminalScope {
  sessionId: string;
  projectId: string;
  rootPath: string;
}

export type ConsentDecision = "deny" | "session" | "always";
export type ApprovalDecision = "deny" | "file" | "folder";

const text = (value: unknown) => (typeof value === "string" ? value : "");

// The event's payload as a request, or null unless `access` is "consent" or "read" and
// `requestId` is a text.
export function parseRequest(payload: unknown, now: number): FileRequest | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if ((p.access !== "consent" && p.access !== "read") || typeof p.requestId !== "string") return null;
  const request: FileRequest = {
    requestId: p.requestId,
    access: p.access,
    terminal: text(p.terminal),
    projectId: text(p.projectId),
    rootPath: text(p.rootPath),
    receivedAt: now,
  };
  if (typeof p.subject === "string") request.subject = p.subject;
  if (typeof p.label === "string") request.label = p.label;
  if (typeof p.script === "string") request.script = p.script;
  if (typeof p.path === "string") request.path = p.path;
  if (typeof p.directory === "boolean") request.directory = p.directory;
  return request;
}

// Arrival order; an id already queued is not added again, and nothing beyond the 16th.
export function enqueue(queue: FileRequest[], request: FileRequest): FileRequest[] {
  if (queue.length >= MAX_QUEUE || queue.some((r) => r.requestId === request.requestId)) return queue;
  return [...queue, request];
}

// Drops requests older than 60 s and those whose terminal, project and folder no longer match a
// terminal scope.
export function upkeep(queue: FileRequest[], scopes: TerminalScope[], now: number): FileRequest[] {
  const kept = queue.filter(
    (r) =>
      now - r.receivedAt <= REQUEST_TTL_MS &&
      scopes.some((s) => s.sessionId === r.terminal && s.projectId === r.projectId && s.rootPath === r.rootPath),
  );
  return kept.length === queue.length ? queue : kept;
}

const subjectOf = (r: FileRequest) => r.subject ?? "files";

// The queue after an answer to `answered`: it leaves on success, and so does a "deny" that failed;
// a consent granted for the session or always also clears the same subject's other consents (of
// the same terminal for "session", of every terminal for "always").
export function afterAnswer(
  queue: FileRequest[],
  answered: FileRequest,
  decision: ConsentDecision | ApprovalDecision,
  succeeded: boolean,
): FileRequest[] {
  if (!succeeded && decision !== "deny") return queue;
  return queue.filter((r) => {
    if (r.requestId === answered.requestId) return false;
    if (!succeeded || answered.access !== "consent" || r.access !== "consent") return true;
    if (subjectOf(r) !== subjectOf(answered)) return true;
    if (decision === "always") return false;
    if (decision === "session") return r.terminal !== answered.terminal;
    return true;
  });
}

// "plugin-file-consent-granted": {subject, projectId} or a subject text; consents of that subject
// (default "files"), and of that project when one is given, leave.
export function afterGranted(queue: FileRequest[], payload: unknown): FileRequest[] {
  let subject = "files";
  let projectId: string | null = null;
  if (typeof payload === "string") subject = payload;
  else if (payload && typeof payload === "object") {
    const p = payload as Record<string, unknown>;
    if (typeof p.subject === "string") subject = p.subject;
    if (typeof p.projectId === "string") projectId = p.projectId;
  }
  const kept = queue.filter(
    (r) => !(r.access === "consent" && subjectOf(r) === subject && (projectId === null || r.projectId === projectId)),
  );
  return kept.length === queue.length ? queue : kept;
}

// Every terminal tab whose group has a folder.
export function scopesOf(state: WorkspaceState): TerminalScope[] {
  const folders = new Map(state.groups.map((g) => [g.id, g.cwd]));
  const scopes: TerminalScope[] = [];
  for (const tab of state.tabs) {
    if (!isTerminal(tab) || !tab.sessionId) continue;
    const rootPath = folders.get(groupOf(tab));
    if (rootPath) scopes.push({ sessionId: tab.sessionId, projectId: groupOf(tab), rootPath });
  }
  return scopes;
}

// Full paths of file tabs with unsaved changes.
export function dirtyPathsOf(state: WorkspaceState): string[] {
  return state.tabs.filter((t) => t.isDirty && t.fullPath).map((t) => t.fullPath as string);
}

export interface DialogButton {
  label: string;
  decision: ConsentDecision | ApprovalDecision;
  disabled?: boolean;
}

export interface DialogText {
  title: string;
  lines: { text: string; kind?: "path" | "script" | "label" }[];
  buttons: DialogButton[];
  closable: boolean; // closing answers "deny"
}

export interface Names {
  terminal: string; // the tab's title, else the session id
  project: string; // the project's name, else its id
}

export function namesFor(state: WorkspaceState, request: FileRequest): Names {
  const tab = state.tabs.find((t) => t.sessionId === request.terminal && isTerminal(t));
  const group = state.groups.find((g) => g.id === request.projectId);
  return { terminal: tab?.title || request.terminal, project: group?.name || request.projectId };
}

export function dialogText(request: FileRequest, names: Names): DialogText {
  if (request.access === "read") {
    return {
      title: "Allow external file access?",
      lines: [
        {
          text: `${names.terminal} in ${names.project} requests access outside its project (read, open or run document actions; saving still asks you separately).`,
        },
        { text: request.path ?? "", kind: "path" },
        {
          text:
            "Operation: " +
            (request.directory ? "List folder" : "Read or open file") +
            ". Folder approval includes descendant files for this terminal session only. Enabling other tools or plugins does not grant this access.",
        },
      ],
      buttons: [
        { label: "Deny", decision: "deny" },
        { label: "Allow this file", decision: "file", disabled: request.directory === true },
        { label: "Allow this folder for this session", decision: "folder" },
      ],
      closable: true,
    };
  }
  const subject = request.subject ?? "files";
  if (subject.length >= 4 && subject.startsWith("app:")) {
    const label = request.label || "this application";
    const lines: DialogText["lines"] = [
      {
        text: `An agent in ${names.terminal} wants to run commands as you through ${label}: scripts that use its automation features (open and change documents, add charts, export…).`,
      },
      {
        text: `A script is not limited to ${label}: it runs with your user account's permissions and can do anything you can, starting in ${request.rootPath}. Only allow agents you trust. “Always” applies to agents in ${names.project} only; other projects and applications ask separately. You can take it back in Settings ▸ Plugins.`,
      },
    ];
    if (request.script) {
      lines.push({ text: "Script this agent wants to run now:", kind: "label" });
      lines.push({ text: request.script, kind: "script" });
      lines.push({ text: "Later scripts are not shown again once you allow this terminal or project." });
    }
    return {
      title: `Let agents run commands as you through ${label}?`,
      lines,
      buttons: [
        { label: "Don't allow", decision: "deny" },
        { label: "Allow for this terminal", decision: "session" },
        { label: "Always allow in this project", decision: "always" },
      ],
      closable: false,
    };
  }
  return {
    title: "Let agents use files here?",
    lines: [
      {
        text: `An agent in ${names.terminal} wants to work with files in ${names.project}: list folders, read text, create documents and open them in Quillmark panes.`,
      },
      { text: request.rootPath, kind: "path" },
      {
        text: "Files outside this folder still ask separately, and every save an agent requests needs your approval in the document's pane. “Always” lets agents in every project use their own project's files without asking. You can change this in Settings ▸ Plugins.",
      },
    ],
    buttons: [
      { label: "Don't allow", decision: "deny" },
      { label: "Allow for this terminal", decision: "session" },
      { label: "Always allow in all projects", decision: "always" },
    ],
    closable: false,
  };
}

// Sends each new value after the previous send ended, one at a time; values that arrive meanwhile
// collapse into the latest.
export function serialSender<T>(send: (value: T) => Promise<unknown>): (value: T) => void {
  let running = false;
  let next: { value: T } | null = null;
  const run = (value: T) => {
    running = true;
    void send(value)
      .catch(() => undefined)
      .then(() => {
        running = false;
        if (next) {
          const { value: queued } = next;
          next = null;
          run(queued);
        }
      });
  };
  return (value: T) => {
    if (running) next = { value };
    else run(value);
  };
}
