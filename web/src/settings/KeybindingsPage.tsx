// The Keybindings page: search, per-group lists with recording, Disable and Reset, and "Restore
// all defaults". Recording takes the next key press: Tab alone ends it, Escape cancels, bare
// modifiers are ignored, an invalid press shows the error and keeps recording.

import { useEffect, useState } from "preact/hooks";

import { ACTIONS, CONTEXT_TEXT } from "../keybindings/actions";
import { keybindings } from "../keybindings/current";
import { blockKeybindings } from "../keybindings/handlers";
import { INVALID_SHORTCUT } from "../keybindings/registry";
import { displayShortcut, readKeyPress } from "../keybindings/shortcut";
import { PageHeader } from "./parts";

const MODIFIERS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "OS"]);

export function KeybindingsPage() {
  const [, setTick] = useState(0);
  const [query, setQuery] = useState("");
  const [recording, setRecording] = useState<string | null>(null);
  const [error, setError] = useState<{ id: string; text: string } | null>(null);
  useEffect(() => keybindings.subscribe(() => setTick((t) => t + 1)), []);
  useEffect(() => (recording ? blockKeybindings() : undefined), [recording]);

  useEffect(() => {
    if (!recording) return;
    const onKey = (ev: KeyboardEvent) => {
      if (MODIFIERS.has(ev.key)) return;
      ev.preventDefault();
      ev.stopImmediatePropagation();
      if (ev.key === "Escape" && !ev.ctrlKey && !ev.altKey && !ev.shiftKey && !ev.metaKey) return setRecording(null);
      if (ev.key === "Tab" && !ev.ctrlKey && !ev.altKey && !ev.shiftKey && !ev.metaKey) return setRecording(null);
      const shortcut = readKeyPress(ev);
      if (!shortcut) return setError({ id: recording, text: INVALID_SHORTCUT });
      const failure = keybindings.set(recording, shortcut);
      if (failure) return setError({ id: recording, text: failure });
      setError(null);
      setRecording(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording]);

  const q = query.trim().toLowerCase();
  const shown = ACTIONS.filter((a) => {
    if (!q) return true;
    const keys = keybindings.shortcut(a.id);
    return [a.label, a.group, keys ? displayShortcut(keys) : "disabled", keys ?? ""].some((t) => t.toLowerCase().includes(q));
  });
  const customized = ACTIONS.filter((a) => keybindings.isCustomized(a.id)).length;
  const act = (id: string, value: string | null | undefined) => {
    const failure = keybindings.set(id, value);
    setError(failure ? { id, text: failure } : null);
  };
  const groups = [...new Set(shown.map((a) => a.group))];
  return (
    <div class="keybindings-page">
      <PageHeader
        title="Keybindings"
        description="Click a shortcut to record a new combination. Esc cancels; Tab leaves recording. Ctrl also accepts ⌘ on macOS. Clipboard and undo are reserved; shell control keys and editor commands take priority."
        actions={
          <button type="button" disabled={!keybindings.anyCustomized()} onClick={() => {
              const failure = keybindings.restoreDefaults();
              setError(failure ? { id: "", text: failure } : null);
            }}>
            Restore all defaults
          </button>
        }
      />
      <label class="search-field">
        <span class="visually-hidden">Search keybindings</span>
        <input type="search" aria-label="Search keybindings" placeholder="Search actions or shortcuts…" value={query} onInput={(ev) => setQuery((ev.currentTarget as HTMLInputElement).value)} />
      </label>
      <p class="muted">
        {ACTIONS.length} actions · {customized} customized
      </p>
      {error && error.id === "" && <p class="settings-error" role="alert">{error.text}</p>}
      {!shown.length && <p class="muted">No keybindings match your search.</p>}
      {groups.map((group) => (
        <section class="settings-section">
          <h4>{group}</h4>
          {shown
            .filter((a) => a.group === group)
            .map((a) => {
              const keys = keybindings.shortcut(a.id);
              const isRecording = recording === a.id;
              return (
                <div class="settings-row keybinding-row" data-action={a.id}>
                  <div class="row-label">
                    <span>
                      {a.label}
                      {keybindings.isCustomized(a.id) && <span class="badge">Modified</span>}
                    </span>
                    <span class="muted row-hint">When: {CONTEXT_TEXT[a.context]}</span>
                    {error && error.id === a.id && (
                      <span class="settings-error" role="alert">
                        {error.text}
                      </span>
                    )}
                  </div>
                  <div class="row-control">
                    <button
                      type="button"
                      class={`shortcut-button ${isRecording ? "recording" : ""}`}
                      aria-label={`Shortcut for ${a.label}`}
                      onClick={() => {
                        setError(null);
                        setRecording(isRecording ? null : a.id);
                      }}
                      onBlur={() => isRecording && setRecording(null)}
                    >
                      {isRecording ? "Press keys…" : keys ? <kbd>{displayShortcut(keys)}</kbd> : "Unassigned"}
                    </button>
                    <button type="button" disabled={keys === null && keybindings.isCustomized(a.id)} onClick={() => act(a.id, null)}>
                      Disable
                    </button>
                    <button type="button" disabled={!keybindings.isCustomized(a.id)} onClick={() => act(a.id, undefined)}>
                      Reset
                    </button>
                  </div>
                </div>
              );
            })}
        </section>
      ))}
    </div>
  );
}
