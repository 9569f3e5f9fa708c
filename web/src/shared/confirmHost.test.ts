// @vitest-environment jsdom
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";

import { confirmDialog } from "./confirm";
import { installDialogFocus } from "./dialogFocus";
import { ConfirmHost } from "./Dialogs";

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

describe("the shared confirmation", () => {
  const cleanups: (() => void)[] = [];
  afterEach(() => {
    while (cleanups.length) cleanups.pop()!();
  });

  it("focuses Cancel, the choice that loses nothing, and answers no on Escape", async () => {
    Element.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    const root = document.createElement("div");
    document.body.append(root);
    cleanups.push(installDialogFocus(), () => render(null, root), () => root.remove());
    await act(() => render(h(ConfirmHost, {}), root));

    const answer = confirmDialog("Discard unsaved changes?", "Your edits to this document have not been saved.", "Discard");
    await settle();
    expect(document.activeElement?.textContent).toBe("Cancel");
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    expect(await answer).toBe(false);
  });
});
