import { afterEach, describe, expect, it } from "vitest";

import { installFake } from "../native/fake";
import {
  editedText,
  loadSettings,
  resetSettingsClient,
  settings,
  settingsError,
  SYNTAX_ERROR,
  writeKeepRunning,
  writeSetting,
  writeTerminalPreferences,
} from "./settings";

const FILE = `// my settings
{
  // shells first
  "shells": { "hide": ["zsh"] }, // keep zsh out
  "terminal": {
    "scrollback": 5000,
  },
}
`;

function fakeFile(initial: string | null) {
  const file = { text: initial };
  const fake = installFake({
    config_read: () => ({ path: "/cfg/quillmark.json", text: file.text }),
    config_write: (args) => {
      file.text = (args as { text: string }).text;
    },
  });
  return { file, fake };
}

let restore: (() => void) | null = null;
afterEach(() => {
  restore?.();
  restore = null;
  resetSettingsClient();
});

describe("settings edits", () => {
  it.each<[string, string[], unknown, string | null]>([
    ["replaces one value", ["terminal", "scrollback"], 100, FILE.replace("5000", "100")],
    ["deletes nothing that is absent", ["app", "keepRunning"], undefined, null],
  ])("%s and keeps comments", async (_name, keys, value, expected) => {
    expect(await editedText(FILE, keys, value)).toBe(expected);
  });

  it("adds nested keys with two spaces and keeps every comment", async () => {
    const text = (await editedText(FILE, ["app", "keepRunning"], false))!;
    for (const comment of ["// my settings", "// shells first", "// keep zsh out"]) expect(text).toContain(comment);
    expect(text).toContain('\n  "app": {\n    "keepRunning": false\n  }');
  });

  it("writes through the file, keeps comments, and turning keep-running on removes the key", async () => {
    const { file, fake } = fakeFile(FILE);
    restore = fake.restore;
    await loadSettings(null);
    await writeKeepRunning(false);
    expect(file.text).toContain('"keepRunning": false');
    expect(file.text).toContain("// keep zsh out");
    await writeKeepRunning(true);
    expect(file.text).not.toContain("keepRunning");
    await writeTerminalPreferences({ scrollback: 250_000, clipboard: "windows" });
    expect(file.text).toContain('"scrollback": 100000');
    expect(fake.calls.filter((c) => c.cmd === "config_write")).toHaveLength(3);
    expect(settings()).toMatchObject({ terminal: { scrollback: 100_000 } });
  });

  it("refuses every write while the file has a syntax error, until it loads again", async () => {
    const { file, fake } = fakeFile('{ "terminal": { ');
    restore = fake.restore;
    await loadSettings(null);
    expect(settingsError()).toBe(SYNTAX_ERROR);
    await expect(writeSetting(["terminal", "clipboard"], "ctrl-shift")).rejects.toThrow(SYNTAX_ERROR);
    expect(fake.calls.some((c) => c.cmd === "config_write")).toBe(false);
    file.text = FILE;
    await loadSettings(null);
    expect(settingsError()).toBe("");
    await writeSetting(["terminal", "clipboard"], "ctrl-shift");
    expect(file.text).toContain('"clipboard": "ctrl-shift"');
  });

  it("reports a failed save with the file's error sentence", async () => {
    const fake = installFake({
      config_read: () => ({ path: "/cfg/quillmark.json", text: "{}" }),
      config_write: () => {
        throw "disk full";
      },
    });
    restore = fake.restore;
    await expect(writeSetting(["terminal", "clipboard"], "ctrl-shift")).rejects.toThrow("quillmark.json could not be saved: disk full");
    expect(settingsError()).toBe("quillmark.json could not be saved: disk full");
    // the optimistic value stays until the next load
    expect(settings()).toMatchObject({ terminal: { clipboard: "ctrl-shift" } });
  });
});
