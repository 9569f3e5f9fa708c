// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { installDialogFocus, onEscape } from "./dialogFocus";

// The mutation watch reports after the current task's microtasks.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const el = (id: string) => document.getElementById(id) as HTMLElement;
const activeId = () => document.activeElement?.id || document.activeElement?.tagName;
const key = (target: EventTarget, k: string, shift = false) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey: shift, bubbles: true, cancelable: true }));

// The page behind, and a Settings-like modal with a button that opens a confirmation inside it.
const PAGE = `<button id="behind">behind</button>
  <div id="settings" role="dialog" aria-modal="true"><input id="search"><button id="open">Connect agents</button></div>`;
const CONFIRM = `<div id="confirm" role="dialog" aria-modal="true">
  <button id="cancel" autofocus>Cancel</button><button id="ok">Connect agents</button></div>`;

describe("the keyboard while dialogs are open", () => {
  let uninstall: () => void;
  let closed: string[];
  const closeSettings = (ev: KeyboardEvent) => ev.key === "Escape" && !ev.defaultPrevented && closed.push("settings");

  beforeEach(async () => {
    // jsdom lays nothing out; every element counts as shown.
    Element.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    closed = [];
    uninstall = installDialogFocus();
    window.addEventListener("keydown", closeSettings);
    document.body.innerHTML = PAGE;
    await settle();
    el("open").focus();
    el("settings").insertAdjacentHTML("beforeend", CONFIRM);
    el("confirm").addEventListener("keydown", onEscape(() => (closed.push("confirm"), el("confirm").remove())));
    await settle();
  });
  afterEach(() => {
    window.removeEventListener("keydown", closeSettings);
    uninstall();
    document.body.innerHTML = "";
  });

  it("gives a confirmation the focus and keeps Tab inside it", () => {
    expect(activeId()).toBe("cancel");
    const moves: string[] = [];
    for (const [from, shift] of [["ok", false], ["cancel", true]] as const) {
      el(from).focus();
      const browserMoves = key(document.activeElement!, "Tab", shift);
      // A Tab the browser may carry on is one that stays inside (the two buttons are neighbours).
      moves.push(browserMoves ? "browser" : activeId()!);
    }
    expect(moves).toEqual(["cancel", "ok"]);
    el("cancel").focus();
    expect(key(el("cancel"), "Tab")).toBe(true);
  });

  it("brings back focus that lands behind the confirmation, and Tab from nowhere goes into it", () => {
    el("behind").focus();
    expect(activeId()).toBe("cancel");
    el("search").focus();
    expect(activeId()).toBe("cancel");
    (document.activeElement as HTMLElement).blur();
    key(document.body, "Tab");
    expect(activeId()).toBe("cancel");
  });

  it("closes only the confirmation on Escape, wherever the focus is, and gives the focus back", async () => {
    (document.activeElement as HTMLElement).blur();
    key(document.body, "Escape");
    expect(closed).toEqual(["confirm"]);
    await settle();
    expect(activeId()).toBe("open");
    key(el("open"), "Escape");
    expect(closed).toEqual(["confirm", "settings"]);
  });

  it("focuses a mark that appears disabled once it is enabled", async () => {
    el("confirm").remove();
    await settle();
    el("settings").insertAdjacentHTML("beforeend", `<div id="next" role="alertdialog" aria-modal="true"><button id="deny" autofocus disabled>Deny</button></div>`);
    await settle();
    expect(activeId()).not.toBe("deny");
    el("deny").removeAttribute("disabled");
    await settle();
    expect(activeId()).toBe("deny");
  });
});
