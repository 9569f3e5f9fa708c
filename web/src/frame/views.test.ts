// @vitest-environment jsdom
import { type ComponentChildren, h, render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { View } from "./history";
import { KEEP_MOUNTED_MS, Views } from "./Views";

describe("the main area's views", () => {
  const root = document.createElement("div");
  afterEach(() => {
    render(null, root);
    vi.useRealTimers();
  });

  const mounted = () => [...root.querySelectorAll<HTMLElement>(".view")].map((v) => v.dataset.view);
  const show = (view: View, kept: View[] = []) =>
    act(() =>
      render(
        h(Views, {
          view,
          kept,
          render: { chat: () => h("p", {}, "workspace"), calendar: () => h("p", {}, "calendar") } as Record<View, () => ComponentChildren>,
        }),
        root,
      ),
    );

  // A hidden view goes after a while, unless it holds what cannot be built again (unsaved edits
  // of a document pane), which would go with it.
  it.each([
    { kept: [] as View[], left: ["calendar"] },
    { kept: ["chat"] as View[], left: ["chat", "calendar"] },
  ])("after a minute on another view, kept $kept leaves $left mounted", async ({ kept, left }) => {
    vi.useFakeTimers();
    await show("chat", kept);
    await show("calendar", kept);
    expect(mounted()).toEqual(["chat", "calendar"]);
    await act(() => {
      vi.advanceTimersByTime(KEEP_MOUNTED_MS + 1);
    });
    expect(mounted()).toEqual(left);
  });
});
