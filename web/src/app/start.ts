// Start-up of every page window. This first script guards input, applies the appearance and sends
// the first commands (the settings file, the records) at once; the interface (./windows) is a second
// script, fetched and parsed while those commands run.

import { invoke } from "../native";
import { terminalState } from "../records";
import { pageDatabase } from "../records/db";
import { applyDataPolicy, SCROLLBACK_PREFIX } from "../records/policy";
import { startSettings } from "../records/settings";
import type { JoinUnread } from "../records/stateStore";
import { browserStorage } from "../records/storage";
import { askShellsEarly } from "../terminal/earlyShells";
import { terminalFontReady } from "../terminal/font";
import { installAppearance } from "../theme/current";
import { SAVED_KEY } from "../workspace/savedKey";
import { startHealthMonitor } from "../shared/health";
import { home } from "../shared/home";
import { installInputGuard } from "../shared/inputGuard";
import { installLinkHandler } from "../shared/links";
import { windowKindFromQuery } from "../shared/windowKind";

// Only the main window writes the workspace key; other windows only read it. The data policy is
// asked for at once, beside the preload, and applied after it. The main window joins the tabs of a
// session that could not read the database into the stored workspace (loaded only when needed).
const joinUnread: JoinUnread = (stored, copy) =>
  import("../workspace/unreadWorkspace").then(({ joinUnreadWorkspace }) => joinUnreadWorkspace(stored, copy));

async function prepareRecords(isMain: boolean): Promise<void> {
  const store = terminalState();
  const policy = invoke("get_data_policy");
  policy.catch(() => undefined); // reported where it is awaited
  await store.preload(SAVED_KEY, isMain ? joinUnread : undefined);
  await applyDataPolicy({
    fetchPolicy: () => policy,
    db: pageDatabase,
    usesDatabase: store.usesDatabase,
    storage: browserStorage(),
    now: Date.now,
  });
  if (isMain) void store.moveCopies(SCROLLBACK_PREFIX).catch((error) => console.warn("[storage] could not move history copies", error));
  const saved = store.readSync(SAVED_KEY);
  if (isMain && store.usesDatabase && saved !== null) {
    store.write(SAVED_KEY, saved);
    await store.flush().catch((error) => console.warn("[storage] could not write the workspace back", error));
  }
}

// A reload cuts off the commands a start-up awaits. That is no failure to report: an alert from a
// page that is going away blocks the engine, and with it the next page, until someone answers it.
let leaving = false;
for (const event of ["beforeunload", "pagehide"]) addEventListener(event, () => (leaving = true));

export async function start(mount: HTMLElement): Promise<void> {
  try {
    installInputGuard();
    const kind = windowKindFromQuery(location.search);
    const plainWindow = kind.kind === "main" || kind.kind === "broken-detached";
    // Every window but a detached terminal window with its payload or a document window may create
    // a missing settings file. The appearance applies, the records are prepared and the terminal face
    // loads (before any terminal measures its cell) while the file is read.
    const settingsRead = startSettings(plainWindow);
    // Independent of the settings and the records: asked now, not after the interface has loaded.
    if (kind.kind === "main" || kind.kind === "detached") {
      askShellsEarly();
      void home();
    }
    const ui = import("./windows");
    ui.catch(() => undefined); // reported where it is awaited
    if (location.protocol === "app:") installLinkHandler();
    installAppearance();
    const [health] = await Promise.all([
      settingsRead.then(() => (plainWindow ? startHealthMonitor() : { stuck: () => false })),
      prepareRecords(kind.kind === "main"),
      terminalFontReady(),
    ]);
    await (await ui).mountWindow(mount, kind, health.stuck);
  } catch (error) {
    console.error("[main] startup failed", error);
    if (!leaving) window.alert("Could not restore the workspace. See the application logs.");
  }
}
