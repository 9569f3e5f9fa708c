import { describe, expect, it } from "vitest";

import type { WorkspaceState } from "../records/workspace";
import {
  afterAnswer,
  afterGranted,
  dialogText,
  dirtyPathsOf,
  enqueue,
  parseRequest,
  scopesOf,
  serialSender,
  upkeep,
  type FileRequest,
} from "./fileAccess";

const scope = { sessionId: "s1", projectId: "g1", rootPath: "/p" };

function request(id: string, extra: Partial<FileRequest> = {}): FileRequest {
  return { requestId: id, access: "consent", terminal: "s1", projectId: "g1", rootPath: "/p", subject: "files", receivedAt: 0, ...extra };
}

describe("the request filter and queue", () => {
  it("takes consents and approvals with a text id only", () => {
    const cases: [unknown, boolean][] = [
      [{ access: "consent", requestId: "a", terminal: "s1" }, true],
      [{ access: "read", requestId: "a", path: "/x", directory: true }, true],
      [{ access: "write", requestId: "a" }, false],
      [{ access: "consent", requestId: 5 }, false],
      ["consent", false],
      [null, false],
    ];
    for (const [payload, taken] of cases) expect(parseRequest(payload, 1) !== null, JSON.stringify(payload)).toBe(taken);
    expect(parseRequest({ access: "read", requestId: "r", path: "/x", directory: true, terminal: "t" }, 7)).toEqual({
      requestId: "r",
      access: "read",
      terminal: "t",
      projectId: "",
      rootPath: "",
      path: "/x",
      directory: true,
      receivedAt: 7,
    });
  });

  it("keeps 16 in arrival order and ignores duplicates", () => {
    let queue: FileRequest[] = [];
    for (let i = 0; i < 17; i++) queue = enqueue(queue, request(`r${i}`));
    queue = enqueue(queue, request("r0"));
    expect(queue.map((r) => r.requestId)).toEqual(Array.from({ length: 16 }, (_, i) => `r${i}`));
  });

  it("drops old requests and those whose terminal, project and folder no longer match", () => {
    const queue = [
      request("fresh", { receivedAt: 1000 }),
      request("old", { receivedAt: 0 }),
      request("other-terminal", { terminal: "s2", receivedAt: 1000 }),
      request("other-project", { projectId: "g2", receivedAt: 1000 }),
      request("other-folder", { rootPath: "/q", receivedAt: 1000 }),
    ];
    expect(upkeep(queue, [scope], 60_500).map((r) => r.requestId)).toEqual(["fresh"]);
    expect(upkeep(queue, [], 1000)).toEqual([]);
  });
});

describe("answers", () => {
  const queue = [
    request("a"),
    request("same-terminal"),
    request("other-terminal", { terminal: "s2" }),
    request("app", { subject: "app:excel" }),
    request("approval", { access: "read", path: "/x" }),
  ];
  const ids = (q: FileRequest[]) => q.map((r) => r.requestId);

  it("clears covered consents after session and always, and keeps the rest", () => {
    expect(ids(afterAnswer(queue, queue[0], "session", true))).toEqual(["other-terminal", "app", "approval"]);
    expect(ids(afterAnswer(queue, queue[0], "always", true))).toEqual(["app", "approval"]);
    expect(ids(afterAnswer(queue, queue[0], "deny", true))).toEqual(ids(queue.slice(1)));
  });

  it("removes a failed deny but keeps a request whose other answer failed", () => {
    expect(ids(afterAnswer(queue, queue[0], "deny", false))).toEqual(ids(queue.slice(1)));
    expect(afterAnswer(queue, queue[0], "always", false)).toBe(queue);
  });

  it("follows consent-granted objects and texts", () => {
    expect(ids(afterGranted(queue, { subject: "files", projectId: null }))).toEqual(["app", "approval"]);
    expect(ids(afterGranted(queue, "app:excel"))).toEqual(["a", "same-terminal", "other-terminal", "approval"]);
    expect(ids(afterGranted(queue, { subject: "app:excel", projectId: "g9" }))).toEqual(ids(queue));
    expect(ids(afterGranted(queue, {}))).toEqual(["app", "approval"]);
  });
});

describe("the workspace's file scopes", () => {
  const state = {
    tabs: [
      { id: "1", title: "zsh", profile: "shell", sessionId: "s1", status: "running", openedAt: 0, groupId: "g1" },
      { id: "2", title: "no folder", profile: "shell", sessionId: "s2", status: "running", openedAt: 0, groupId: "g2" },
      { id: "3", title: "a.ts", profile: "", kind: "file", sessionId: "", status: "idle", openedAt: 0, groupId: "g1", fullPath: "/p/a.ts", isDirty: true },
      { id: "4", title: "b.ts", profile: "", kind: "file", sessionId: "", status: "idle", openedAt: 0, fullPath: "/p/b.ts" },
    ],
    groups: [
      { id: "g1", name: "Proj", cwd: "/p" },
      { id: "g2", name: "Loose" },
    ],
  } as unknown as WorkspaceState;

  it("sends terminals of groups with a folder and the unsaved files", () => {
    expect(scopesOf(state)).toEqual([scope]);
    expect(dirtyPathsOf(state)).toEqual(["/p/a.ts"]);
  });

  it("sends one change at a time, the latest after the one in flight", async () => {
    const sent: number[] = [];
    const releases: (() => void)[] = [];
    const send = serialSender((value: number) => {
      sent.push(value);
      return new Promise<void>((resolve) => releases.push(resolve));
    });
    send(1);
    send(2);
    send(3);
    expect(sent).toEqual([1]);
    releases[0]();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([1, 3]);
  });
});

describe("dialog words", () => {
  const names = { terminal: "zsh", project: "Proj" };
  it("words the files consent, the application consent and a folder approval", () => {
    const files = dialogText(request("a"), names);
    expect(files.title).toBe("Let agents use files here?");
    expect(files.lines[0].text).toBe(
      "An agent in zsh wants to work with files in Proj: list folders, read text, create documents and open them in Quillmark panes.",
    );
    expect(files.buttons.map((b) => [b.label, b.decision])).toEqual([
      ["Don't allow", "deny"],
      ["Allow for this terminal", "session"],
      ["Always allow in all projects", "always"],
    ]);
    expect(files.closable).toBe(false);

    const app = dialogText(request("b", { subject: "app:excel", label: "", script: "x = 1" }), names);
    expect(app.title).toBe("Let agents run commands as you through this application?");
    expect(app.lines.map((l) => l.text)).toContain("x = 1");
    expect(app.buttons[2].label).toBe("Always allow in this project");

    const folder = dialogText(request("c", { access: "read", path: "/x", directory: true }), names);
    expect(folder.title).toBe("Allow external file access?");
    expect(folder.lines[0].text).toBe(
      "zsh in Proj requests access outside its project (read, open or run document actions; saving still asks you separately).",
    );
    expect(folder.lines[2].text.startsWith("Operation: List folder. ")).toBe(true);
    expect(folder.buttons.map((b) => [b.label, !!b.disabled])).toEqual([
      ["Deny", false],
      ["Allow this file", true],
      ["Allow this folder for this session", false],
    ]);
    expect(folder.closable).toBe(true);
  });
});
