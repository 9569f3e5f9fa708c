// The "Themes & colors" page: the theme library with search and mode filters, a live preview,
// custom colours, the contrast and brightness sliders, and the file tree's icon style.

import { useEffect, useRef, useState } from "preact/hooks";

import { ExplorerIconsSection } from "../files/icons/ExplorerIcons";
import { ADJUSTMENT_RANGES, isHexColor, type Adjustment, type ColorSlot } from "../theme/appearance";
import { applyPreset, currentAppearance, currentScheme, onScheme, resetAdjustments, setAppearance } from "../theme/current";
import { presets, presetById, type Preset } from "../theme/presets";
import { Choice, useTick } from "./GeneralPage";
import { PageHeader, Row, Section, Switch } from "./parts";

type Filter = "all" | "light" | "dark";

export function matchingPresets(query: string, filter: Filter): Preset[] {
  const q = query.trim().toLowerCase();
  return presets().filter((p) => (filter === "all" || p.mode === filter) && p.name.toLowerCase().includes(q));
}

const COLOR_ROWS: Array<[ColorSlot, string, keyof Preset]> = [
  ["background", "Background", "background"],
  ["foreground", "Text", "foreground"],
  ["accent", "Accent", "accent"],
  ["icons", "Icons & ticks", "foreground"],
  ["border", "Borders & lines", "border"],
];

const SLIDERS: Array<[Adjustment, string]> = [
  ["contrast", "UI contrast"],
  ["surfaceBrightness", "Background brightness"],
  ["textBrightness", "Text brightness"],
  ["iconBrightness", "Icon & tick brightness"],
  ["borderVisibility", "Border & line visibility"],
];

function Swatch({ preset, checked }: { preset: Preset; checked: boolean }) {
  return (
    <button type="button" class="theme-swatch" data-preset={preset.id} aria-pressed={checked} title={preset.name} onClick={() => applyPreset(preset.id)}>
      <span class="theme-swatch-colors" style={{ background: preset.background, borderColor: preset.border }}>
        <span style={{ background: preset.card }} />
        <span style={{ background: preset.foreground }} />
        <span style={{ background: preset.accent }} />
      </span>
      <span class="theme-swatch-name">{preset.name}</span>
    </button>
  );
}

function Preview() {
  return (
    <div class="theme-preview" aria-label="Preview">
      <div class="theme-preview-bar">
        <span class="theme-preview-dot" />
        Quillmark
      </div>
      <div class="theme-preview-body">
        <div class="theme-preview-side">
          <span class="theme-preview-item theme-preview-current">Project</span>
          <span class="theme-preview-item">Files</span>
        </div>
        <div class="theme-preview-main">
          <p>Text on the page</p>
          <p class="muted">Muted hints and labels</p>
          <code>
            <span style={{ color: "var(--syntax-keyword)" }}>const</span> <span style={{ color: "var(--syntax-function)" }}>greet</span> ={" "}
            <span style={{ color: "var(--syntax-string)" }}>"hello"</span>; <span style={{ color: "var(--syntax-number)" }}>42</span>
          </code>
          <button type="button" class="theme-preview-button" tabIndex={-1}>
            Accent
          </button>
        </div>
      </div>
    </div>
  );
}

// A colour picker with its hex field: a valid value applies at once, an invalid one is put back
// when the field is left.
function ColorRow({ slot, label, themeColor }: { slot: ColorSlot; label: string; themeColor: string }) {
  const custom = currentAppearance().colors[slot];
  const shown = custom ?? themeColor;
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (field.current && document.activeElement !== field.current) field.current.value = shown;
  }, [shown]);
  const set = (value: string | undefined) => setAppearance({ colors: { ...currentAppearance().colors, [slot]: value } });
  return (
    <Row label={label}>
      <input type="color" aria-label={`${label} color`} value={shown} onInput={(e) => set(e.currentTarget.value)} />
      <input
        ref={field}
        type="text"
        class="hex-field"
        aria-label={`${label} hex`}
        maxLength={7}
        spellcheck={false}
        defaultValue={shown}
        onInput={(e) => {
          const value = e.currentTarget.value;
          if (isHexColor(value)) set(value.toLowerCase());
        }}
        onBlur={(e) => (e.currentTarget.value = shown)}
      />
      <button type="button" disabled={!custom} title={`Use the theme's ${label.toLowerCase()} color`} onClick={() => set(undefined)}>
        Theme color
      </button>
    </Row>
  );
}

export function ThemesPage() {
  useTick(onScheme);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const a = currentAppearance();
  const theme = presetById(currentScheme().themeId);
  const matches = matchingPresets(query, filter);
  return (
    <div class="themes-page">
      <PageHeader
        title="Themes & colors"
        description={`Current theme: ${theme.name}. Changes apply to every window instantly.`}
        actions={
          <>
            <label class="inline-switch">
              <Switch on={a.mode === "system"} label="Follow system" onToggle={() => setAppearance({ mode: a.mode === "system" ? "preset" : "system" })} />
              Follow system
            </label>
            <button type="button" onClick={resetAdjustments}>
              Reset adjustments
            </button>
          </>
        }
      />
      <Section title="Theme library">
        <p class="muted">
          <span class="badge theme-count">{presets().length} presets</span> Applying a preset resets your color and visibility adjustments.
        </p>
        <div class="theme-tools">
          <input type="search" placeholder="Search themes…" aria-label="Search themes" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
          <Choice<Filter>
            label="Theme mode"
            value={filter}
            options={[
              ["all", "All"],
              ["light", "Light"],
              ["dark", "Dark"],
            ]}
            onPick={setFilter}
          />
          <span class="muted theme-matches" aria-live="polite">
            {matches.length} themes
          </span>
        </div>
        {matches.length === 0 ? (
          <p class="muted">No themes match your search.</p>
        ) : (
          <div class="theme-grid">
            {matches.map((p) => (
              <Swatch preset={p} checked={a.mode === "preset" && p.id === a.preset} />
            ))}
          </div>
        )}
        <Preview />
      </Section>
      <Section title="Colors">
        {COLOR_ROWS.map(([slot, label, field]) => (
          <ColorRow slot={slot} label={label} themeColor={theme[field] as string} />
        ))}
      </Section>
      <Section title="Contrast & brightness">
        {SLIDERS.map(([key, label]) => (
          <Row label={label}>
            <input
              type="range"
              aria-label={label}
              min={ADJUSTMENT_RANGES[key][0]}
              max={ADJUSTMENT_RANGES[key][1]}
              value={a[key]}
              onInput={(e) => setAppearance({ [key]: Number(e.currentTarget.value) })}
            />
            <span class="value">{a[key]}%</span>
          </Row>
        ))}
      </Section>
      <ExplorerIconsSection />
    </div>
  );
}
