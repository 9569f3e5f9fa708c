// The settings page "Skills": the personal skills of the agent CLIs on this machine, with a switch,
// a preview, copy path, show in folder, open in editor, and the "New skill" dialog.

import { useEffect, useState } from "preact/hooks";

import { onEscape } from "../shared/dialogFocus";
import { errorText, invoke } from "../native";
import { PageHeader, Switch } from "./parts";
import {
  countText,
  defaultFolder,
  folderTabs,
  inTab,
  linkedText,
  matchesFilter,
  NAME_PATTERN,
  NAME_RULE,
  toolLabel,
  type Skill,
  type SkillRoot,
} from "../skills/skills";
import { ToolIcon } from "../skills/ToolIcon";
import "../skills/skills.css";

const COPIED_FOR_MS = 1200;

export function SkillsPage() {
  const [skills, setSkills] = useState<Skill[] | null>(null);
  const [roots, setRoots] = useState<SkillRoot[]>([]);
  const [loading, setLoading] = useState(false);
  const [filter, setFilter] = useState("");
  const [tab, setTab] = useState("all");
  const [alert, setAlert] = useState<string | null>(null);
  const [switching, setSwitching] = useState(false);
  const [preview, setPreview] = useState<Skill | null>(null);
  const [creating, setCreating] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);

  const load = async () => {
    setLoading(true);
    try {
      const [list, folders] = await Promise.all([invoke<Skill[]>("skills_list"), invoke<SkillRoot[]>("skills_roots")]);
      setSkills(list);
      setRoots(folders);
    } catch (e) {
      setAlert(errorText(e));
      setSkills((current) => current ?? []);
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => void load(), []);

  const tabs = folderTabs(skills ?? []);
  const activeTab = tabs.some((t) => t.id === tab) ? tab : "all"; // a tab that disappears falls back to "All"
  const shown = (skills ?? []).filter((s) => inTab(s, activeTab) && matchesFilter(s, filter));

  const toggle = async (skill: Skill, enabled: boolean) => {
    setSwitching(true);
    try {
      setSkills(await invoke<Skill[]>("skills_set_enabled", { dir: skill.dir, enabled }));
    } catch (e) {
      setAlert(`${skill.name}: ${errorText(e)}`);
    } finally {
      setSwitching(false);
    }
  };
  const run = (cmd: string, path: string) => invoke(cmd, { path }).catch((e) => setAlert(errorText(e)));
  const copy = (skill: Skill) =>
    navigator.clipboard
      .writeText(skill.file)
      .then(() => {
        setCopied(skill.file);
        setTimeout(() => setCopied((c) => (c === skill.file ? null : c)), COPIED_FOR_MS);
      })
      .catch((e) => setAlert(errorText(e)));

  return (
    <section class="skills-page" data-testid="skills-page">
      <PageHeader
        title="Skills"
        badge="CLI agents only"
        badgeTitle="For agent CLIs you run in terminals, such as Claude Code or Codex. The Quillmark agent does not use this."
        description="Personal skills for the agent CLIs on this machine, such as Claude Code or Codex. The Quillmark agent's own engine does not load them. Turning one off renames its SKILL.md so no CLI loads it; turning it on restores it."
        actions={
          <>
            <button type="button" aria-label="Refresh skills" title="Refresh skills" disabled={loading} onClick={() => void load()}>
              <span class={loading ? "skills-spin" : ""}>↻</span>
            </button>
            <button type="button" onClick={() => setCreating(true)}>
              New skill
            </button>
          </>
        }
      />
      <div class="skills-filter">
        <input placeholder="Filter skills" aria-label="Filter skills" value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
        <span class="skills-muted">{countText(skills ?? [])}</span>
      </div>
      {tabs.length > 0 && (
        <div class="skills-tabs" role="tablist" aria-label="Skill folders">
          {tabs.map((t) => (
            <button key={t.id} type="button" role="tab" aria-selected={t.id === activeTab} onClick={() => setTab(t.id)}>
              {t.label} <span class="skills-muted">{t.count}</span>
            </button>
          ))}
        </div>
      )}
      {alert && (
        <p class="skills-alert" role="alert">
          {alert}
        </p>
      )}
      {skills === null && <p class="skills-muted">Looking for skills…</p>}
      {skills !== null && skills.length === 0 && (
        <p class="skills-muted">No personal skills yet. Create one, or add a folder with a SKILL.md to ~/.agents/skills.</p>
      )}
      {skills !== null && skills.length > 0 && shown.length === 0 && <p class="skills-muted">No skills match “{filter}”.</p>}
      <ul class="skills-list">
        {shown.map((skill) => (
          <li class="skill-row" key={skill.dir} data-testid="skill-row">
            <div class="skill-main">
              <div class="skill-title">
                <strong>{skill.name}</strong>
                <span class="skills-badge">
                  <ToolIcon tool={skill.harness} />
                  {skill.harnessName}
                </span>
                {skill.linkedFrom.length > 0 && <span class="skills-muted">{linkedText(skill)}</span>}
              </div>
              <p class="skill-description">{skill.description || "No description in SKILL.md"}</p>
              <p class="skills-muted skill-path">{skill.file}</p>
              <div class="skill-buttons">
                <button type="button" onClick={() => setPreview(skill)}>
                  Preview SKILL.md
                </button>
                <button type="button" onClick={() => void copy(skill)}>
                  {copied === skill.file ? "Copied" : "Copy path"}
                </button>
                <button type="button" onClick={() => void run("fs_reveal", skill.file)}>
                  Show in folder
                </button>
                <button type="button" onClick={() => void run("fs_open_default", skill.file)}>
                  Open in default editor
                </button>
              </div>
            </div>
            <Switch
              on={skill.enabled}
              label={`${skill.enabled ? "Disable" : "Enable"} ${skill.name}`}
              disabled={switching}
              onToggle={() => void toggle(skill, !skill.enabled)}
            />
          </li>
        ))}
      </ul>
      {preview && <SkillPreview skill={preview} onClose={() => setPreview(null)} />}
      {creating && (
        <NewSkillDialog
          roots={roots}
          onClose={() => setCreating(false)}
          onCreated={async () => {
            await load();
            setCreating(false);
          }}
        />
      )}
    </section>
  );
}

function SkillPreview({ skill, onClose }: { skill: Skill; onClose: () => void }) {
  const [text, setText] = useState("Loading…");
  useEffect(() => {
    invoke<string>("fs_read_file", { path: skill.file })
      .then(setText)
      .catch((e) => setText(`Could not read this file: ${errorText(e)}`));
  }, [skill.file]);
  return (
    <div class="modal-backdrop" role="presentation" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="modal skill-preview" role="dialog" aria-modal="true" aria-labelledby="skill-preview-title" onKeyDown={onEscape(onClose)}>
        <h2 id="skill-preview-title">{skill.name}</h2>
        <p class="modal-text skills-muted">{skill.file}</p>
        <pre>{text}</pre>
        <div class="modal-actions">
          <button type="button" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

function NewSkillDialog({ roots, onClose, onCreated }: { roots: SkillRoot[]; onClose: () => void; onCreated: () => Promise<void> }) {
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [folder, setFolder] = useState(defaultFolder(roots));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameValid = NAME_PATTERN.test(name);

  const create = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await invoke("skills_create", { harness: folder, name, description });
      await onCreated();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="modal-backdrop" role="presentation" onClick={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <form class="modal" role="dialog" aria-modal="true" aria-labelledby="new-skill-title" onSubmit={create} onKeyDown={onEscape(() => !busy && onClose())}>
        <h2 id="new-skill-title">New skill</h2>
        <div class="form-fields">
          <label>
            Name
            <input value={name} placeholder="review-migrations" autoFocus onInput={(e) => setName(e.currentTarget.value.toLowerCase())} />
          </label>
          {name && !nameValid && <p class="form-error">{NAME_RULE}</p>}
          <label>
            When should an agent use it?
            <textarea
              value={description}
              placeholder="Use when the user asks to review database migrations before release."
              onInput={(e) => setDescription(e.currentTarget.value)}
            />
          </label>
          <label>
            Folder
            <select value={folder} onChange={(e) => setFolder(e.currentTarget.value)}>
              {roots.map((r) => (
                <option key={r.id} value={r.id} title={r.path}>
                  {r.name || toolLabel(r.id)}
                </option>
              ))}
            </select>
          </label>
          <p class="skills-muted">"Agents" (~/.agents/skills) is read by harnesses that follow the shared skills folder.</p>
        </div>
        {error && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
        <div class="modal-actions">
          <button type="button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="submit" class="primary" disabled={busy || !nameValid || !description.trim()}>
            {busy ? "Creating…" : "Create skill"}
          </button>
        </div>
      </form>
    </div>
  );
}
