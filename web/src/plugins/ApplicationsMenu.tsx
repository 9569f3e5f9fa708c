// The launch menu's "Applications" section: the desktop applications the native side can dock,
// each opening an application tab beside the launch terminal.

import { useEffect, useState } from "preact/hooks";

import { invoke } from "../native";
import { openApplication } from "./pluginCalls";

interface App {
  id: string;
  name: string;
}

export function ApplicationsMenu({ run }: { run: (action: () => void) => () => void }) {
  const [apps, setApps] = useState<App[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke<App[]>("apps_list").then(
      (list) => live && setApps(Array.isArray(list) ? list : []),
      (e) => live && setError(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  const [refusal, setRefusal] = useState<string | null>(null);
  return (
    <>
      <div class="menu-separator" role="separator" />
      <div class="menu-heading">Applications</div>
      {apps?.map((app) => (
        <button
          type="button"
          role="menuitem"
          onClick={() => {
            const refused = openApplication({ appId: app.id, appName: app.name });
            if (refused) setRefusal(refused);
            else run(() => undefined)();
          }}
        >
          {app.name}
        </button>
      ))}
      {!apps && !error && <div class="menu-muted">Finding applications…</div>}
      {apps && apps.length === 0 && <div class="menu-muted">No applications found</div>}
      {(refusal ?? error) && <div class="menu-error">{refusal ?? error}</div>}
    </>
  );
}
