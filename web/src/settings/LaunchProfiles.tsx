// The launch-profile editor of the General page: the saved profiles with Edit and Delete, one
// "Add {tool} profile" per detected tool, and the "Launch profile" dialog.

import { useEffect, useState } from "preact/hooks";

import { errorText } from "../native";
import { writeTerminalPreferences } from "../records/settings";
import { isHostShell, sameShell, type LaunchProfile } from "../terminal/launch";
import type { Launcher } from "../terminal/launcher";

const NAME_MAX = 128;

function ProfileDialog({ profile, launcher, onSave, onClose }: { profile: LaunchProfile; launcher: Launcher; onSave(p: LaunchProfile): void; onClose(): void }) {
  const [draft, setDraft] = useState(profile);
  const hosts = launcher.entries().shells.filter((s) => isHostShell(s.path));
  const hostIndex = draft.shell ? hosts.findIndex((s) => sameShell(s, draft.shell!)) : -1;
  const ready = !!draft.name.trim() && !!draft.program.trim();
  const setArg = (i: number, value: string | null) =>
    setDraft({ ...draft, args: value === null ? draft.args.filter((_, j) => j !== i) : draft.args.map((a, j) => (j === i ? value : a)) });
  return (
    <div class="modal-backdrop" role="presentation" onKeyDown={(ev) => ev.key === "Escape" && (ev.stopPropagation(), onClose())}>
      <form
        class="modal profile-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="profile-title"
        onSubmit={(ev) => {
          ev.preventDefault();
          if (ready) onSave({ ...draft, name: draft.name.trim() });
        }}
      >
        <h2 id="profile-title">Launch profile</h2>
        <label class="field">
          <span>Name</span>
          <input required maxLength={NAME_MAX} value={draft.name} autoFocus onInput={(ev) => setDraft({ ...draft, name: (ev.currentTarget as HTMLInputElement).value })} />
        </label>
        <label class="field">
          <span>Executable</span>
          <input required placeholder="Absolute path or command on PATH" value={draft.program} onInput={(ev) => setDraft({ ...draft, program: (ev.currentTarget as HTMLInputElement).value })} />
        </label>
        <fieldset class="field">
          <legend>Arguments</legend>
          {draft.args.map((arg, i) => (
            <div class="arg-row">
              <input aria-label={`Argument ${i + 1}`} value={arg} onInput={(ev) => setArg(i, (ev.currentTarget as HTMLInputElement).value)} />
              <button type="button" onClick={() => setArg(i, null)}>
                Remove
              </button>
            </div>
          ))}
          <button type="button" onClick={() => setDraft({ ...draft, args: [...draft.args, ""] })}>
            Add argument
          </button>
        </fieldset>
        <label class="field">
          <span>Shell</span>
          <select
            value={String(hostIndex)}
            onChange={(ev) => {
              const i = Number((ev.currentTarget as HTMLSelectElement).value);
              setDraft({ ...draft, shell: i >= 0 ? { path: hosts[i].path, args: hosts[i].args } : null });
            }}
          >
            <option value="-1">Direct</option>
            {hosts.map((s, i) => (
              <option value={String(i)}>{s.name}</option>
            ))}
          </select>
        </label>
        <p class="muted">
          Do not put API keys here. Use your CLI's credential configuration. Direct launches close when the CLI exits; supported shell hosts remain open.
        </p>
        <div class="modal-actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" disabled={!ready}>
            Save profile
          </button>
        </div>
      </form>
    </div>
  );
}

export function LaunchProfiles({ launcher }: { launcher: Launcher }) {
  const [editing, setEditing] = useState<LaunchProfile | null>(null);
  const [error, setError] = useState("");
  const [, setTick] = useState(0);
  useEffect(() => launcher.subscribe(() => setTick((t) => t + 1)), []);
  useEffect(() => void launcher.detectTools(), []);
  const e = launcher.entries();
  const save = (profiles: LaunchProfile[]) =>
    writeTerminalPreferences({ launchProfiles: profiles })
      .then(() => setError(""))
      .catch((err) => setError(errorText(err)));
  const blank = (): LaunchProfile => ({ id: crypto.randomUUID(), name: "", program: "", args: [], shell: null });
  return (
    <div class="launch-profiles">
      <div class="settings-row">
        <div class="row-label">
          <span>Launch profiles</span>
          <span class="muted row-hint">Named CLI launches. Arguments are literal values, not shell commands. Existing terminals are never changed.</span>
        </div>
        <div class="row-control">
          <button type="button" onClick={() => setEditing(blank())}>
            Add profile
          </button>
        </div>
      </div>
      {e.profiles.map((p) => (
        <div class="profile-row">
          <span>{p.name}</span>
          <span class="muted">{p.program}</span>
          <button type="button" aria-label={`Edit ${p.name}`} onClick={() => setEditing(p)}>
            Edit
          </button>
          <button type="button" aria-label={`Delete ${p.name}`} onClick={() => void save(e.profiles.filter((x) => x.id !== p.id))}>
            Delete
          </button>
        </div>
      ))}
      <div class="profile-tools">
        <button type="button" disabled={e.detectingTools} onClick={() => void launcher.detectTools(true)}>
          {e.detectingTools ? "Detecting CLIs…" : "Detect CLIs again"}
        </button>
        {e.tools.map((tool) => (
          <button type="button" onClick={() => setEditing({ id: crypto.randomUUID(), name: tool.name, program: tool.program, args: [...tool.args], shell: null })}>
            Add {tool.name} profile
          </button>
        ))}
      </div>
      {e.toolError && (
        <p class="settings-error" role="alert">
          {e.toolError}
        </p>
      )}
      {error && (
        <p class="settings-error" role="alert">
          {error}
        </p>
      )}
      {editing && (
        <ProfileDialog
          profile={editing}
          launcher={launcher}
          onClose={() => setEditing(null)}
          onSave={(p) => {
            setEditing(null);
            const list = e.profiles.some((x) => x.id === p.id) ? e.profiles.map((x) => (x.id === p.id ? p : x)) : [...e.profiles, p];
            void save(list);
          }}
        />
      )}
    </div>
  );
}
