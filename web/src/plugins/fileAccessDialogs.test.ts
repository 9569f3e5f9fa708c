// @vitest-environment jsdom
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";

import { installDialogFocus } from "../shared/dialogFocus";
import { installFake } from "../native/fake";
import { deliver } from "../native/events";
import type { WorkspaceStore } from "../workspace/store";
import type { WorkspaceState } from "../records/workspace";
import { FileAccessDialogs } from "./FileAccessDialogs";

// Renders, effects and the mutation watch all done.
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

const state = {
  tabs: [{ id: "1", title: "zsh", profile: "shell", sessionId: "s1", status: "running", openedAt: 0, groupId: "g1" }],
  groups: [{ id: "g1", name: "Proj", cwd: "/p" }],
} as unknown as WorkspaceState;
const store = { current: state, subscribe: () => () => undefined } as unknown as WorkspaceStore;

const request = (requestId: string, extra: object) => ({ requestId, terminal: "s1", projectId: "g1", rootPath: "/p", ...extra });

const focused = () => {
  const active = document.activeElement as HTMLButtonElement;
  return { label: active.textContent, disabled: active.disabled ?? null };
};

describe("queued file-access questions", () => {
  const cleanups: (() => void)[] = [];
  afterEach(() => {
    while (cleanups.length) cleanups.pop()!();
  });

  it("focuses the safe button of each dialog as it comes up, and Escape denies each approval", async () => {
    Element.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    // Each answer stays on its way until the test lets it arrive, as a slow reply would.
    const replies: { args: unknown; arrive: () => void }[] = [];
    const fake = installFake({
      "plugin:event|listen": () => null,
      "plugin:event|unlisten": () => null,
      plugins_sync_workspace: () => null,
      plugin_file_request_seen: () => null,
      plugin_file_permission_reply: (args) => new Promise<void>((arrive) => replies.push({ args, arrive })),
      plugin_file_consent_reply: (args) => new Promise<void>((arrive) => replies.push({ args, arrive })),
    });
    cleanups.push(fake.restore, installDialogFocus());
    const root = document.createElement("div");
    document.body.append(root);
    cleanups.push(() => render(null, root), () => root.remove());
    await act(() => render(h(FileAccessDialogs, { store }), root));

    await act(() => deliver([
      ["plugin-file-permission", request("r-1", { access: "read", path: "/srv/a", directory: false })],
      ["plugin-file-permission", request("r-2", { access: "read", path: "/srv/b", directory: true })],
      ["plugin-file-permission", request("c-1", { access: "consent", subject: "files" })],
      ["plugin-file-permission", request("c-2", { access: "consent", subject: "app:excel", label: "Excel" })],
    ]));
    await settle();

    const seen: { title: string | null; focused: ReturnType<typeof focused> }[] = [];
    for (const id of ["r-1", "r-2", "c-1", "c-2"]) {
      seen.push({ title: document.querySelector("h2")?.textContent ?? null, focused: focused() });
      // Escape answers an approval; a consent needs its button.
      if (id.startsWith("r")) document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      else (document.activeElement as HTMLElement).click();
      await settle();
      expect(replies.map((r) => r.args)).toContainEqual({ requestId: id, decision: "deny" });
      // Outside act: the page's own render timing, where the next question shows at once.
      replies.shift()!.arrive();
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    expect(seen).toEqual([
      { title: "Allow external file access?", focused: { label: "Deny", disabled: false } },
      { title: "Allow external file access?", focused: { label: "Deny", disabled: false } },
      { title: "Let agents use files here?", focused: { label: "Don't allow", disabled: false } },
      { title: "Let agents run commands as you through Excel?", focused: { label: "Don't allow", disabled: false } },
    ]);
    expect(document.querySelector("[data-testid=file-access-dialog]")).toBeNull();
  });
});
