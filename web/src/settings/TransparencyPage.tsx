// The "Transparency" page: the window's translucency, its material, and the opacity of the whole
// window or of each part.

import { OVERALL_MINIMUM, partMinimum, type Material, type Part } from "../theme/appearance";
import { currentTransparency, onScheme, resetTransparencyLevels, setTransparency } from "../theme/current";
import { Choice, useTick } from "./GeneralPage";
import { PageHeader, Row, Section, Switch } from "./parts";

const MATERIALS: Array<[Material, string, string]> = [
  ["blur", "Frosted", "Blurs the windows behind (Acrylic). Windows may lag while dragging or resizing."],
  ["mica", "Mica", "Tints with the wallpaper (Windows 11)"],
  ["clear", "Clear", "Plain glass, no blur"],
];

const PART_SLIDERS: Array<[Part, string]> = [
  ["header", "Title bar"],
  ["sidebar", "Sidebar"],
  ["tabs", "Tab bar"],
  ["terminal", "Terminals"],
  ["panels", "Editor & panels"],
  ["overlays", "Menus & dialogs"],
];

const onLinux = () => typeof navigator !== "undefined" && /Linux/.test(navigator.userAgent);

function Level({ label, value, min, disabled, onSet }: { label: string; value: number; min: number; disabled: boolean; onSet(v: number): void }) {
  return (
    <Row label={label}>
      <input type="range" aria-label={label} min={min} max={100} value={value} disabled={disabled} onInput={(e) => onSet(Number(e.currentTarget.value))} />
      <span class="value">{value}%</span>
    </Row>
  );
}

export function TransparencyPage() {
  useTick(onScheme);
  const t = currentTransparency();
  const off = !t.enabled;
  return (
    <div class="transparency-page">
      <PageHeader
        title="Transparency"
        description="See your desktop through Quillmark. Choose global or per-part opacity; 100% is solid."
        actions={
          <button type="button" onClick={resetTransparencyLevels}>
            Reset levels
          </button>
        }
      />
      <Section title="Window">
        <Row label="Transparent window" hint="Applies to every Quillmark window.">
          <Switch on={t.enabled} label="Transparent window" onToggle={() => setTransparency({ enabled: !t.enabled })} />
        </Row>
        <Row label="Material" hint={onLinux() ? "Linux shows the desktop without blur." : "What shows behind the glass."}>
          <div class="material-options" role="radiogroup" aria-label="Material">
            {MATERIALS.map(([id, name, hint]) => (
              <button type="button" role="radio" aria-checked={t.material === id} disabled={off} title={hint} onClick={() => setTransparency({ material: id })}>
                <span>{name}</span>
                <small class="muted">{hint}</small>
              </button>
            ))}
          </div>
        </Row>
        <Row label="Transparency priority" hint="Global uses one opacity everywhere. By part ignores global opacity. Switching keeps both sets of levels.">
          <fieldset class="plain-fieldset" disabled={off}>
            <Choice<"global" | "parts">
              label="Transparency priority"
              value={t.priority}
              options={[
                ["global", "Global"],
                ["parts", "By part"],
              ]}
              onPick={(priority) => setTransparency({ priority })}
            />
          </fieldset>
        </Row>
        <Level label="Global opacity" value={t.overall} min={OVERALL_MINIMUM} disabled={off} onSet={(overall) => setTransparency({ overall })} />
      </Section>
      <Section title="Opacity by part">
        <Row label="Title bar matches sidebar" hint="The title bar uses the sidebar's opacity. Over a top dock, both read as one bar.">
          <Switch on={t.headerFollowsSidebar} label="Title bar matches sidebar" disabled={off} onToggle={() => setTransparency({ headerFollowsSidebar: !t.headerFollowsSidebar })} />
        </Row>
        {PART_SLIDERS.map(([part, label]) => {
          const follows = part === "header" && t.headerFollowsSidebar;
          return (
            <Level
              label={follows ? `${label} (follows sidebar)` : label}
              value={t.surfaces[follows ? "sidebar" : part]}
              min={partMinimum(part)}
              disabled={off || t.priority === "global" || follows}
              onSet={(level) => setTransparency({ surfaces: { ...t.surfaces, [part]: level } })}
            />
          );
        })}
      </Section>
    </div>
  );
}
