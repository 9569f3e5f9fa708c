// The AI provider set-up outside the settings: the page with a button that completes the set-up
// (the AI summary's connection picker hosts it), and the first-start dialog that shows it after the
// splash until the set-up is completed once. The page itself loads when one of them first shows it.

import { lazy, Suspense } from "preact/compat";
import { useEffect, useState } from "preact/hooks";

import { afterSplash } from "../../shared/Dialogs";
import type { ModelConnectionSetupProps } from "../../git/modelConnectionSetup";
import { blockKeybindings } from "../../keybindings/handlers";
import { invoke } from "../../native";

const ProviderSetup = lazy(() => import("./ProviderSetup").then((m) => ({ default: m.ProviderSetup })));

export function AiProviderSetup(props: ModelConnectionSetupProps) {
  return (
    <Suspense fallback={null}>
      <ProviderSetup {...props} />
    </Suspense>
  );
}

export function FirstStartSetup() {
  const [open, setOpen] = useState(false);
  useEffect(() =>
    afterSplash(() =>
      void invoke<boolean>("needs_ai_setup")
        .then((needed) => setOpen(needed === true))
        .catch((error) => console.warn("[integrations] setup status unavailable", error)),
    ),
  []);
  useEffect(() => {
    if (!open) return;
    const unblock = blockKeybindings();
    const esc = (ev: KeyboardEvent) => ev.key === "Escape" && !ev.defaultPrevented && setOpen(false);
    window.addEventListener("keydown", esc);
    return () => {
      unblock();
      window.removeEventListener("keydown", esc);
    };
  }, [open]);
  if (!open) return null;
  return (
    <div class="modal-backdrop" role="presentation">
      <div class="settings-dialog ai-setup-dialog" role="dialog" aria-modal="true" aria-labelledby="ai-setup-title" aria-describedby="ai-setup-description">
        <header class="settings-header">
          <div>
            <h2 id="ai-setup-title">Set up the Quillmark agent</h2>
            <p id="ai-setup-description" class="muted">
              Quillmark's own AI features (agent tabs, scheduled tasks, commit messages) need a provider first. Your terminals and CLIs such as Claude Code work without it.
              Close this to set it up later: those features stay off, and this opens again next launch.
            </p>
          </div>
          <button type="button" class="title-button" aria-label="Close" title="Close" onClick={() => setOpen(false)}>
            ×
          </button>
        </header>
        <div class="settings-body">
          <AiProviderSetup finishLabel="Continue to Quillmark" onFinish={() => setOpen(false)} />
        </div>
      </div>
    </div>
  );
}
