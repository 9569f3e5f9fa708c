// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";

import { focusDocumentPane, offerFocus } from "./paneFocus";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A view that takes the keyboard when asked, if it can.
function view(can = true) {
  const asked: number[] = [];
  return { asked, focus: () => (asked.push(1), can) };
}

describe("the keyboard for a document pane after a move", () => {
  const stops: Array<() => void> = [];
  afterEach(() => {
    stops.splice(0).forEach((stop) => stop());
    document.body.innerHTML = "";
  });

  it("goes to a ready pane at once, and to a loading one when it becomes ready, once", async () => {
    const ready = view();
    stops.push(offerFocus("a", ready.focus));
    focusDocumentPane("a");
    await settle();
    expect(ready.asked.length).toBe(1);

    focusDocumentPane("b");
    await settle();
    const late = view();
    stops.push(offerFocus("b", late.focus));
    expect(late.asked.length).toBe(1);
    // Ready again later (a reload): the request was answered and is not taken twice.
    stops.push(offerFocus("b", late.focus));
    expect(late.asked.length).toBe(1);
  });

  it("follows the latest request, keeps one a hidden view could not take, and yields to a field being typed in", async () => {
    focusDocumentPane("a");
    focusDocumentPane("b");
    const a = view();
    stops.push(offerFocus("a", a.focus));
    expect(a.asked).toEqual([]);

    const hidden = view(false);
    stops.push(offerFocus("b", hidden.focus));
    const shown = view();
    stops.push(offerFocus("b", shown.focus));
    expect([hidden.asked.length, shown.asked.length]).toEqual([1, 1]);

    focusDocumentPane("c");
    document.body.innerHTML = "<input id='field'>";
    (document.getElementById("field") as HTMLInputElement).focus();
    const c = view();
    stops.push(offerFocus("c", c.focus));
    expect(c.asked).toEqual([]);
  });
});
