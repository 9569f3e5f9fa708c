// The General page: the settings file, display options, terminal options with launch profiles,
// the detected shells and diagnostics.

import { useEffect, useState } from "preact/hooks";

import { openDroppedPath } from "../files/drops";
import { SIDES, onSide, readSide, setSide, type Side } from "../sidebar/sidebarPrefs";
import { keybindings } from "../keybindings/current";
import { displayShortcut } from "../keybindings/shortcut";
import { errorText, getVersion, logsDir } from "../native";
import { Emblem } from "../projects/Emblem";
import { currentMotion, onMotion, setMotion } from "../theme/motion";
import {
  keepRunning,
  onSettings,
  resetTerminalPreferences,
  settings,
  settingsError,
  settingsPath,
  terminalSettings,
  writeKeepRunning,
  writeTerminalPreferences,
} from "../records/settings";
import { readJson, writeItem } from "../records/storage";
import { changeFontSize, fontSize, onFontSize } from "../terminal/fontSize";
import { DEFAULT_FONT_SIZE, MAX_FONT_SIZE, MIN_FONT_SIZE } from "../terminal/keys";
import type { Launcher } from "../terminal/launcher";
import { LaunchProfiles } from "./LaunchProfiles";
import { PageHeader, Row, Section, Switch } from "./parts";

const SIDE_LABEL: Record<Side, string> = { left: "Left", right: "Right", top: "Top", bottom: "Bottom" };

export function useTick(subscribe: (l: () => void) => () => void): void {
  const [, setTick] = useState(0);
  useEffect(() => subscribe(() => setTick((t) => t + 1)), []);
}

export function Choice<T extends string>({ value, options, onPick, label }: { value: T; options: Array<[T, string]>; onPick(v: T): void; label: string }) {
  return (
    <div class="segmented" role="radiogroup" aria-label={label}>
      {options.map(([v, text]) => (
        <button type="button" role="radio" aria-checked={v === value} class={v === value ? "segment-on" : ""} onClick={() => onPick(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

function SettingsFile() {
  const [openError, setOpenError] = useState("");
  const path = settingsPath();
  return (
    <Section title="Settings file">
      <Row
        label="quillmark.json"
        hint={
          <>
            Shells, agent CLIs, applications, launch profiles, terminal options and “open with” choices in one file. Saved changes apply right away.
            Permissions are not stored here.
            <code class="settings-path">{path}</code>
          </>
        }
      >
        <button
          type="button"
          disabled={!path}
          onClick={() => {
            setOpenError("");
            openDroppedPath(path).catch((e) => setOpenError(errorText(e)));
          }}
        >
          Edit quillmark.json
        </button>
      </Row>
      {settingsError() && (
        <p class="settings-error" role="alert">
          {settingsError()}
        </p>
      )}
      {openError && (
        <p class="settings-error" role="alert">
          {openError}
        </p>
      )}
    </Section>
  );
}

function Display() {
  const [size, setSize] = useState(fontSize);
  const [side, setSideShown] = useState(readSide);
  const [splash, setSplash] = useState(() => readJson("show-splash") !== false);
  const [keep, setKeep] = useState(() => keepRunning());
  useEffect(() => onFontSize(setSize), []);
  useEffect(() => onSide(setSideShown), []);
  useEffect(() => onSettings(() => setKeep(keepRunning())), []);
  useTick(onMotion);
  const keys = (id: string) => displayShortcut(keybindings.shortcut(id));
  return (
    <Section title="Display">
      <Row label="Terminal & chat font size" hint="Shared by terminal and chat. Shortcuts are in Keybindings.">
        <button type="button" title={`Decrease font size (${keys("fontDecrease")})`} disabled={size <= MIN_FONT_SIZE} onClick={() => changeFontSize(-1)}>
          Smaller
        </button>
        <span class="value" aria-live="polite">
          {size}px
        </span>
        <button type="button" title={`Increase font size (${keys("fontIncrease")})`} disabled={size >= MAX_FONT_SIZE} onClick={() => changeFontSize(1)}>
          Bigger
        </button>
        <button type="button" title={`Reset font size (${keys("fontReset")})`} disabled={size === DEFAULT_FONT_SIZE} onClick={() => changeFontSize(0)}>
          Reset
        </button>
      </Row>
      <Row label="Animations" hint="Always: icons, transitions and the splash play even when the system reduces motion.">
        <Choice
          label="Animations"
          value={currentMotion().forceMotion ? "always" : "system"}
          options={[
            ["system", "System"],
            ["always", "Always"],
          ]}
          onPick={(v) => setMotion(v === "always" ? { forceMotion: true, frozen: false } : { frozen: false, forceMotion: false })}
        />
      </Row>
      <Row label="Sidebar position" hint="Also in the title bar's sidebar button.">
        <Choice label="Sidebar position" value={side} options={SIDES.map((s) => [s, SIDE_LABEL[s]] as [Side, string])} onPick={setSide} />
      </Row>
      <Row label="Show splash screen" hint="The Quillmark loader while the app starts.">
        <Switch
          label="Show splash screen"
          on={splash}
          onToggle={() => {
            writeItem("show-splash", JSON.stringify(!splash));
            setSplash(!splash);
          }}
        />
      </Row>
      <Row
        label="Keep running after closing"
        hint="While an agent or program runs, closing the window minimizes Quillmark instead. Turn this off to close them with the window."
      >
        <Switch
          label="Keep running after closing"
          on={keep}
          onToggle={() => {
            const next = !keep;
            setKeep(next);
            // A failed write puts the switch back to the file's value.
            writeKeepRunning(next).catch(() => setKeep(keepRunning()));
          }}
        />
      </Row>
    </Section>
  );
}

function Terminal({ launcher }: { launcher: Launcher }) {
  const entries = launcher.entries();
  const prefs = terminalSettings();
  const [scroll, setScroll] = useState(String(prefs.scrollback));
  const [menu, setMenu] = useState(false);
  useEffect(() => setScroll(String(terminalSettings().scrollback)), [prefs.scrollback]);
  const stored = settings().shells as { default?: unknown } | undefined;
  const savedDefault = stored?.default;
  const defaultName = entries.defaultShell?.name ?? (typeof savedDefault === "string" ? savedDefault : (savedDefault as { name?: string })?.name) ?? "System default";
  const fail = (e: unknown) => console.warn("[settings] quillmark.json", errorText(e));
  return (
    <Section title="Terminal">
      {settingsError() && (
        <p class="settings-error" role="alert">
          {settingsError()}
        </p>
      )}
      <Row
        label="Default shell"
        hint={entries.savedShellMissing ? "Saved shell not detected. Select another if it is no longer installed." : "Used for new terminals. Running sessions are not changed."}
      >
        <div class="menu-anchor">
          <button type="button" aria-haspopup="menu" disabled={!entries.shellsDetected} onClick={() => setMenu(!menu)}>
            {defaultName} ▾
          </button>
          {menu && (
            <div class="menu" role="menu">
              <button type="button" role="menuitemradio" aria-checked={!savedDefault} onClick={() => (setMenu(false), writeTerminalPreferences({ defaultShell: null }).catch(fail))}>
                System default
              </button>
              {entries.shells.map((s) => (
                <button
                  type="button"
                  role="menuitemradio"
                  aria-checked={entries.defaultShell?.path === s.path && entries.defaultShell?.name === s.name}
                  onClick={() => (setMenu(false), writeTerminalPreferences({ defaultShell: { name: s.name, path: s.path, args: s.args, env: s.env } }).catch(fail))}
                >
                  {s.name}
                </button>
              ))}
            </div>
          )}
        </div>
      </Row>
      <Row
        label="Clipboard shortcuts"
        hint={
          prefs.clipboard === "windows"
            ? "Ctrl+C copies a selection; without one, it interrupts. Ctrl+V pastes."
            : "Ctrl+C and Ctrl+V go to the program, even with text selected. Ctrl+Shift+C/V copy and paste."
        }
      >
        <Choice
          label="Clipboard shortcuts"
          value={prefs.clipboard}
          options={[
            ["windows", "Ctrl+C / Ctrl+V"],
            ["ctrl-shift", "Ctrl+Shift+C / V"],
          ]}
          onPick={(v) => writeTerminalPreferences({ clipboard: v }).catch(fail)}
        />
      </Row>
      <Row label="Scrollback lines" hint="100–100,000 per terminal. Lowering it discards older output.">
        <input
          type="number"
          aria-label="Scrollback lines"
          step={100}
          value={scroll}
          onInput={(ev) => setScroll((ev.currentTarget as HTMLInputElement).value)}
          onBlur={() => {
            const n = Number(scroll);
            if (scroll.trim() === "" || !Number.isFinite(n)) return setScroll(String(terminalSettings().scrollback));
            writeTerminalPreferences({ scrollback: n })
              .catch(fail)
              .finally(() => setScroll(String(terminalSettings().scrollback)));
            setScroll(String(Math.min(100_000, Math.max(100, Math.round(n)))));
          }}
        />
      </Row>
      <LaunchProfiles launcher={launcher} />
      <p class="muted">Shell shortcuts stay in the terminal. Ctrl+Shift+W closes a pane; drag its grip to move it without selecting text.</p>
      <button type="button" onClick={() => resetTerminalPreferences().catch(fail)}>
        Reset terminal preferences
      </button>
    </Section>
  );
}

function Shells({ launcher }: { launcher: Launcher }) {
  const [detected, setDetected] = useState(false);
  useTick((l) => launcher.subscribe(l));
  useEffect(() => {
    void launcher.detectShells().finally(() => setDetected(true));
  }, []);
  const { shells, markedShell } = launcher.entries();
  return (
    <Section title="Shells">
      {!detected ? (
        <p class="muted">Detecting…</p>
      ) : !shells.length ? (
        <p class="muted">None detected. New terminals use the platform default.</p>
      ) : (
        shells.map((s) => (
          <Row label={s.name} hint={s.path}>
            {s === markedShell && <span class="badge">default</span>}
          </Row>
        ))
      )}
    </Section>
  );
}

function Diagnostics() {
  const [version, setVersion] = useState("—");
  const [logs, setLogs] = useState<string | null>(null);
  useEffect(() => {
    getVersion()
      .then((v) => setVersion(v))
      .catch(() => undefined);
    logsDir()
      .then((path) => setLogs(path))
      .catch(() => undefined);
  }, []);
  return (
    <Section title="Diagnostics">
      <Row label="Crash and hang reports" hint="Native panics, page errors and watchdog hang dumps are written here.">
        <code data-testid="logs-folder">{logs ?? "—"}</code>
        <button type="button" disabled={logs === null} onClick={() => void (logs && navigator.clipboard.writeText(logs).catch(() => undefined))}>
          Copy path
        </button>
      </Row>
      <Row label="Version">
        <Emblem projectId="quillmark" color="#d9c4a8" size={24} />
        <span>{version}</span>
      </Row>
    </Section>
  );
}

export function GeneralPage({ launcher }: { launcher: Launcher }) {
  useTick(onSettings);
  useTick((l) => launcher.subscribe(l));
  return (
    <div class="general-page">
      <PageHeader title="General" description="Text size, motion, layout and terminal defaults." />
      <SettingsFile />
      <Display />
      <Terminal launcher={launcher} />
      <Shells launcher={launcher} />
      <Diagnostics />
    </div>
  );
}
