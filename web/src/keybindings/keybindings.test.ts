import { describe, expect, it } from "vitest";

import { memoryStorage } from "../records/storage";
import { ACTIONS, actionById } from "./actions";
import { matches, type KeyScene } from "./matcher";
import { alreadyAssigned, INVALID_SHORTCUT, Keybindings, KEYBINDINGS_KEY, SAVE_FAILED } from "./registry";
import { displayShortcut, normalizeShortcut, readKeyPress, withShortcut, type KeyPress } from "./shortcut";

const press = (key: string, mods = "", extra: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: mods.includes("c"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
  metaKey: mods.includes("m"),
  ...extra,
});

describe("shortcut texts", () => {
  it.each([
    ["Ctrl+B", "Ctrl+B"],
    ["Shift+Ctrl+b", null], // modifiers out of order are not the canonical text, but still parse
    ["Ctrl+Shift+=", "Ctrl+="],
    ["Ctrl+Shift+-", "Ctrl+-"],
    ["F5", "F5"],
    ["Shift+F24", "Shift+F24"],
    ["F25", null],
    ["B", null],
    ["Shift+B", null],
    ["Ctrl+Ctrl+B", null],
    ["Meta+B", null],
    ["Ctrl+PageDown", "Ctrl+PageDown"],
    ["Ctrl+Escape", null],
    ["Ctrl+C", null],
    ["Ctrl+Shift+V", null],
    ["Alt+F4", null],
    ["Ctrl+Insert", null],
    ["Ctrl+\\", "Ctrl+\\"],
  ])("%s normalises to %s", (text, expected) => {
    const normal = normalizeShortcut(text);
    if (text === "Shift+Ctrl+b") expect(normal).toBe("Ctrl+Shift+B");
    else expect(normal).toBe(expected);
  });

  it.each<[KeyPress, string | null]>([
    [press("t", "cs"), "Ctrl+Shift+T"],
    [press("T", "cs"), "Ctrl+Shift+T"],
    [press("+", "cs"), "Ctrl+="],
    [press("_", "cs"), "Ctrl+-"],
    [press("|", "cs"), "Ctrl+Shift+\\"],
    [press("@", "cs"), "Ctrl+Shift+2"],
    [press(" ", "c"), "Ctrl+Space"],
    [press("b", "m"), "Ctrl+B"],
    [press("c", "c"), null],
    [press("Control", "c"), null],
    [press("b", "c", { isComposing: true }), null],
    [press("b", "ca", { getModifierState: (m: string) => m === "AltGraph" }), null],
    [press("ArrowLeft", "a"), "Alt+ArrowLeft"],
    [press("F2", ""), "F2"],
    [press("x", ""), null],
  ])("key press %o reads as %s", (e, expected) => {
    expect(readKeyPress(e)).toBe(expected);
  });

  it("shows = as + and arrows, PgUp and PgDn", () => {
    expect(displayShortcut("Ctrl+=")).toBe("Ctrl++");
    expect(displayShortcut("Alt+ArrowLeft")).toBe("Alt+←");
    expect(displayShortcut("Ctrl+Alt+PageUp")).toBe("Ctrl+Alt+PgUp");
  });

  it("names the current shortcut in a tooltip, and none for a disabled action", () => {
    const k = new Keybindings(memoryStorage());
    const tooltip = () => withShortcut("New terminal", k.shortcut("newTerminalInPane"));
    expect(tooltip()).toBe("New terminal (Ctrl+Shift+T)");
    expect(k.set("newTerminalInPane", "Ctrl+Alt+=")).toBeNull();
    expect(tooltip()).toBe("New terminal (Ctrl+Alt++)");
    expect(k.set("newTerminalInPane", null)).toBeNull();
    expect(tooltip()).toBe("New terminal");
  });
});

describe("registry", () => {
  it("holds 27 actions with valid, distinct defaults", () => {
    expect(ACTIONS).toHaveLength(27);
    const defaults = ACTIONS.map((a) => normalizeShortcut(a.default));
    expect(defaults).toEqual(ACTIONS.map((a) => a.default));
    expect(new Set(defaults).size).toBe(27);
  });

  it("answers the reserved, assigned and invalid texts and stores only changes", () => {
    const storage = memoryStorage();
    const k = new Keybindings(storage);
    expect(k.set("toggleFiles", "Ctrl+C")).toBe(INVALID_SHORTCUT);
    expect(k.set("toggleFiles", "Ctrl+Shift+=")).toBe(alreadyAssigned("Increase terminal & chat font"));
    expect(k.set("toggleFiles", "Ctrl+Shift+B")).toBeNull();
    expect(k.shortcut("toggleFiles")).toBe("Ctrl+Shift+B");
    expect(JSON.parse(storage.getItem(KEYBINDINGS_KEY)!)).toEqual({ toggleFiles: "Ctrl+Shift+B" });
    expect(k.set("toggleFiles", "Ctrl+B")).toBeNull(); // back to the default: the entry goes
    expect(storage.getItem(KEYBINDINGS_KEY)).toBeNull();
    expect(k.set("saveFile", null)).toBeNull();
    expect(k.shortcut("saveFile")).toBeNull();
    expect(k.isCustomized("saveFile")).toBe(true);
    expect(k.set("openFile", "Ctrl+S")).toBeNull(); // free now that saveFile is disabled
    expect(k.restoreDefaults()).toBeNull();
    expect(k.shortcut("saveFile")).toBe("Ctrl+S");
    expect(k.anyCustomized()).toBe(false);
  });

  it("keeps the previous bindings when storage refuses", () => {
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new Error("quota");
    };
    const k = new Keybindings(storage);
    expect(k.set("toggleFiles", "Ctrl+Shift+B")).toBe(SAVE_FAILED);
    expect(k.shortcut("toggleFiles")).toBe("Ctrl+B");
  });

  it.each<[string, Record<string, string | null>]>([
    ["not json", {}],
    ['["Ctrl+B"]', {}],
    ['{"toggleFiles": "Ctrl+C", "nope": "Ctrl+K", "calendar": 3}', {}],
    ['{"openFile": "Ctrl+S"}', { openFile: "Ctrl+S", saveFile: null }],
    ['{"settings": "Ctrl+B"}', { settings: "Ctrl+B", toggleFiles: null }],
    ['{"workspace": null}', { workspace: null }],
  ])("stored %s gives %o", (text, expected) => {
    const k = new Keybindings(memoryStorage({ [KEYBINDINGS_KEY]: text }));
    for (const action of ACTIONS) {
      const want = action.id in expected ? expected[action.id] : action.default;
      expect([action.id, k.shortcut(action.id)]).toEqual([action.id, want]);
    }
  });
});

describe("matcher", () => {
  const plain: KeyScene = {
    handled: false,
    repeat: false,
    blocked: false,
    capture: false,
    inTerminal: false,
    inEditor: false,
    inTextField: false,
  };
  const rows: Array<[string, string, KeyPress, Partial<KeyScene>, boolean]> = [
    ["toggleFiles", "Ctrl+B", press("b", "c"), {}, true],
    ["toggleFiles", "Ctrl+B", press("b", "c"), { inTerminal: true }, false],
    ["newTerminalInPane", "Ctrl+Shift+T", press("T", "cs"), { inTerminal: true }, true],
    ["back", "Alt+ArrowLeft", press("ArrowLeft", "a"), { inTextField: true }, false],
    ["back", "Alt+ArrowLeft", press("ArrowLeft", "a"), {}, true],
    ["settings", "Ctrl+,", press(",", "c"), { blocked: true }, false],
    ["settings", "Ctrl+,", press(",", "c"), { handled: true }, false],
    ["settings", "Ctrl+,", press(",", "c"), { repeat: true }, false],
    ["settings", "Ctrl+,", press(",", "c"), { capture: true, inEditor: true }, false],
    ["settings", "Ctrl+,", press(",", "c"), { inEditor: true }, true],
    ["fontIncrease", "Ctrl+=", press("+", "cs"), { inTerminal: true }, true],
    // a workspace action moved onto a shell key stays with the shell inside a terminal
    ["newAgent", "Ctrl+K", press("k", "c"), { inTerminal: true }, false],
    ["newAgent", "Ctrl+Shift+2", press("@", "cs"), { inTerminal: true }, false],
    ["newAgent", "Ctrl+Shift+K", press("K", "cs"), { inTerminal: true }, true],
    ["nextTab", "Ctrl+Tab", press("Tab", "c"), { inTerminal: true }, true],
    ["saveFile", "Ctrl+S", press("s", "ca"), {}, false],
  ];
  it.each(rows)("%s on %s", (id, current, e, scene, expected) => {
    expect(matches(actionById(id)!, current, e, { ...plain, ...scene })).toBe(expected);
  });
});
