// The launch menus: the new-terminal menu of the "+" button, the launch context menu (right-click on
// the tab bar and the empty workspace) and the empty workspace's entries. Every entry starts its
// terminal through the launcher, with the chosen shell's own arguments.

import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { keybindings } from "../keybindings/current";
import { displayShortcut } from "../keybindings/shortcut";
import { useShortcut } from "../keybindings/useShortcut";
import { ApplicationsMenu } from "../plugins/ApplicationsMenu";
import { Emblem } from "../projects/Emblem";
import type { Project } from "../records/projects";
import { colorOf } from "../sidebar/ProjectCards";
import { escapeCloses, useInsideWindow, useOpenerTooltipHidden } from "../shared/Menu";
import type { Launcher, LaunchEntries } from "../terminal/launcher";

const openModule = (module: "files" | "git") => window.dispatchEvent(new CustomEvent("app-open-module", { detail: module }));

function useLaunchEntries(launcher: Launcher): LaunchEntries {
  const [entries, setEntries] = useState(() => launcher.entries());
  useEffect(() => {
    const update = () => setEntries(launcher.entries());
    const stop = launcher.subscribe(update);
    update();
    return stop;
  }, [launcher]);
  return entries;
}

// A launch menu detects the agent tools when it opens and closes on a click outside it or Escape;
// `run` closes it before acting.
function useLaunchMenu(launcher: Launcher, onClose: () => void) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void launcher.detectTools();
    const away = (ev: PointerEvent) => {
      if (ref.current && !ref.current.contains(ev.target as Node)) onClose();
    };
    const escape = escapeCloses(onClose);
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", escape, true);
    return () => {
      window.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", escape, true);
    };
  }, []);
  const run = (action: () => void) => () => {
    onClose();
    action();
  };
  return { ref, run };
}

export function LaunchMenu({ launcher, onClose }: { launcher: Launcher; onClose: () => void }) {
  const e = useLaunchEntries(launcher);
  const { ref, run } = useLaunchMenu(launcher, onClose);
  useOpenerTooltipHidden();
  return (
    <div class="menu" role="menu" ref={ref}>
      {e.shells.length === 0 ? (
        <button type="button" role="menuitem" onClick={run(() => launcher.openShell(null))}>
          Default shell
        </button>
      ) : (
        e.shells.map((shell) => (
          <button type="button" role="menuitem" onClick={run(() => launcher.openShell(shell))}>
            {shell.name}
            {shell === e.markedShell && <span class="menu-note">default</span>}
          </button>
        ))
      )}
      <div class="menu-separator" role="separator" />
      <div class="menu-heading">Agent CLIs</div>
      {e.tools.length ? (
        e.tools.map((tool) => (
          <button type="button" role="menuitem" disabled={e.launching} onClick={run(() => void launcher.launchTool(tool))}>
            {tool.name}
          </button>
        ))
      ) : (
        <div class="menu-muted">{e.detectingTools ? "Detecting CLIs…" : "No installed CLIs detected"}</div>
      )}
      {e.profiles.length > 0 && (
        <>
          <div class="menu-heading">Launch profiles</div>
          {e.profiles.map((profile) => (
            <button type="button" role="menuitem" disabled={e.launching} onClick={run(() => void launcher.launchProfile(profile))}>
              {profile.name}
            </button>
          ))}
        </>
      )}
      <button type="button" role="menuitem" disabled={e.detectingTools} onClick={() => void launcher.detectTools(true)}>
        Detect CLIs again
      </button>
      {e.toolError && <div class="menu-error">{e.toolError}</div>}
      <ApplicationsMenu run={run} />
      <div class="menu-separator" role="separator" />
      <button type="button" role="menuitem" disabled={e.agentStarting} onClick={run(() => void launcher.startOwnAgent())}>
        {e.agentStarting ? "Starting Quillmark agent…" : <>Quillmark agent<span class="menu-note">built-in</span></>}
      </button>
    </div>
  );
}

// The launch context menu (right-click on the tab bar or the empty workspace); `children` are the
// caller's own entries after the launch entries.
export function LaunchContextMenu({ launcher, at, onClose, children }: { launcher: Launcher; at: { x: number; y: number }; onClose: () => void; children?: ComponentChildren }) {
  const e = useLaunchEntries(launcher);
  const { ref, run } = useLaunchMenu(launcher, onClose);
  useInsideWindow(ref, at);
  return (
    <div class="menu menu-floating" role="menu" ref={ref} style={{ left: `${at.x}px`, top: `${at.y}px` }}>
      {e.shells.length === 0 ? (
        <button type="button" role="menuitem" onClick={run(() => launcher.openShell(null))}>
          New Terminal
        </button>
      ) : (
        e.shells.map((shell) => (
          <button type="button" role="menuitem" onClick={run(() => launcher.openShell(shell))}>
            New {shell.name}
          </button>
        ))
      )}
      {e.tools.length > 0 && <div class="menu-separator" role="separator" />}
      {e.tools.map((tool) => (
        <button type="button" role="menuitem" disabled={e.launching} onClick={run(() => void launcher.launchTool(tool))}>
          New {tool.name}
        </button>
      ))}
      {e.profiles.length > 0 && <div class="menu-separator" role="separator" />}
      {e.profiles.map((profile) => (
        <button type="button" role="menuitem" disabled={e.launching} onClick={run(() => void launcher.launchProfile(profile))}>
          New {profile.name}
        </button>
      ))}
      <div class="menu-separator" role="separator" />
      <button type="button" role="menuitem" onClick={run(() => window.dispatchEvent(new CustomEvent("app-open-file")))}>
        Open File…
      </button>
      <div class="menu-separator" role="separator" />
      <button type="button" role="menuitem" onClick={run(() => openModule("files"))}>
        Show Files<span class="menu-note">{displayShortcut(keybindings.shortcut("toggleFiles"))}</span>
      </button>
      <button type="button" role="menuitem" onClick={run(() => openModule("git"))}>
        Show Git
      </button>
      <div class="menu-separator" role="separator" />
      <button type="button" role="menuitem" disabled={e.agentStarting} onClick={run(() => void launcher.startOwnAgent())}>
        New Quillmark Agent
      </button>
      {children}
    </div>
  );
}

// Without a project the workspace shows the application's own emblem, as the About row does.
const APP_EMBLEM = { projectId: "quillmark", color: "#d9c4a8" };

export function EmptyWorkspace({ launcher, project }: { launcher: Launcher; project: Project | null }) {
  const e = useLaunchEntries(launcher);
  const keys = displayShortcut(useShortcut("newTerminalInPane"));
  // on the entry that opens what the shortcut opens (the single "Terminal" entry opens just that)
  const mark = <span class="menu-note">{keys ? `default · ${keys}` : "default"}</span>;
  const emblem = project ? { projectId: project.id, color: colorOf(project), cut: project.cut } : APP_EMBLEM;
  return (
    <div class="empty-workspace">
      {/* At rest: turning, it would cost the idle window a repaint at every frame, and beside the
          sidebar card's emblem one spanning both, as the engine paints a frame's changes as one area. */}
      <Emblem {...emblem} size={48} />
      <h2>{project?.name ?? "No project"}</h2>
      {e.agentStarting && (
        <p class="empty-hint" role="status">
          Starting the Quillmark agent…
        </p>
      )}
      <div class="empty-entries">
        {e.shells.length ? (
          e.shells.map((shell) => (
            <button type="button" title={`New ${shell.name}`} onClick={() => launcher.openShell(shell)}>
              {shell.name}
              {shell === e.markedShell && mark}
            </button>
          ))
        ) : (
          <button type="button" title="New terminal" onClick={() => launcher.openShell(null)}>
            Terminal{mark}
          </button>
        )}
        <button type="button" onClick={() => window.dispatchEvent(new CustomEvent("app-open-file"))}>
          Open file…
        </button>
      </div>
      <p class="empty-hint">Run Claude Code, Codex or another CLI in a terminal, or use Quillmark's own agent (set up in Settings › AI providers).</p>
      <div class="empty-entries">
        <button type="button" disabled={e.agentStarting} onClick={() => void launcher.startOwnAgent()}>
          Quillmark agent<span class="menu-note">built-in</span>
        </button>
      </div>
      <p class="empty-hint">Right-click here for Files and Git too.</p>
    </div>
  );
}
