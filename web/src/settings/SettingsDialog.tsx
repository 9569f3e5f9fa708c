// The Settings dialog: a page list in groups beside the chosen page. Opening with a known page id
// shows it; otherwise the last page stays (General at first). The body returns to the top when
// another page is chosen. Pages of areas not built yet join with their areas.

import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { topModal } from "../shared/dialogFocus";

import { DocumentsPage } from "./DocumentsPage";
import { SkillsPage } from "./SkillsPage";
import type { Launcher } from "../terminal/launcher";
import { AiProvidersPage } from "./ai/AiProvidersPage";
import { GeneralPage } from "./GeneralPage";
import { KeybindingsPage } from "./KeybindingsPage";
import { McpServersPage } from "./mcp/McpServersPage";
import { PluginsPage } from "./plugins/PluginsPage";
import { ThemesPage } from "./ThemesPage";
import { TransparencyPage } from "./TransparencyPage";

interface PageEntry {
  id: string;
  label: string;
  group: string;
  render(props: PageProps): ComponentChildren;
}

// The open projects as the pages name them, and the active project's folder.
export interface ProjectFacts {
  projects: { id: string; name: string }[];
  activeFolder: string | null;
}

interface PageProps extends ProjectFacts {
  launcher: Launcher;
}

const PAGES: PageEntry[] = [
  { id: "general", label: "General", group: "App", render: (p) => <GeneralPage launcher={p.launcher} /> },
  { id: "appearance", label: "Themes & colors", group: "App", render: () => <ThemesPage /> },
  { id: "transparency", label: "Transparency", group: "App", render: () => <TransparencyPage /> },
  { id: "keybindings", label: "Keybindings", group: "App", render: () => <KeybindingsPage /> },
  { id: "documents", label: "Documents", group: "App", render: () => <DocumentsPage /> },
  { id: "providers", label: "AI providers", group: "Quillmark agent", render: () => <AiProvidersPage /> },
  { id: "skills", label: "Skills", group: "Your CLI agents", render: () => <SkillsPage /> },
  { id: "mcp", label: "MCP servers", group: "Your CLI agents", render: (p) => <McpServersPage project={p.activeFolder} /> },
  { id: "plugins", label: "Plugins", group: "Your CLI agents", render: (p) => <PluginsPage projects={p.projects} /> },
];

let lastPage = "general";

export function SettingsDialog(p: { page: string | null; launcher: Launcher; onClose(): void } & Partial<ProjectFacts>) {
  const { page, launcher, onClose } = p;
  const [current, setCurrent] = useState(() => (page && PAGES.some((p) => p.id === page) ? page : lastPage));
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (page && PAGES.some((p) => p.id === page)) setCurrent(page);
  }, [page]);
  useEffect(() => {
    lastPage = current;
    body.current?.scrollTo(0, 0);
  }, [current]);
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // The keyboard moves into the dialog, out of whatever had it behind (a terminal keeps Escape).
    dialog.current?.querySelector<HTMLElement>(".nav-current")?.focus();
    // A dialog opened over Settings answers Escape itself; Settings closes only when it is on top.
    const esc = (ev: KeyboardEvent) => {
      if (ev.key === "Escape" && !ev.defaultPrevented && topModal() === dialog.current) onClose();
    };
    window.addEventListener("keydown", esc);
    return () => window.removeEventListener("keydown", esc);
  }, []);
  const shown = PAGES.find((p) => p.id === current) ?? PAGES[0];
  const groups = [...new Set(PAGES.map((p) => p.group))];
  return (
    <div class="modal-backdrop" role="presentation" onPointerDown={(ev) => ev.target === ev.currentTarget && onClose()}>
      <div class="settings-dialog" ref={dialog} role="dialog" aria-modal="true" aria-labelledby="settings-title" aria-describedby="settings-description">
        <header class="settings-header">
          <div>
            <h2 id="settings-title">Settings</h2>
            <p id="settings-description" class="muted">
              Preferences are saved on this machine.
            </p>
          </div>
          <button type="button" class="title-button" aria-label="Close settings" title="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div class="settings-main">
          <nav class="settings-nav" aria-label="Settings pages">
            {groups.map((g) => (
              <div class="settings-nav-group">
                <div class="menu-heading">{g}</div>
                {PAGES.filter((p) => p.group === g).map((p) => (
                  <button type="button" aria-current={p.id === shown.id ? "page" : undefined} class={p.id === shown.id ? "nav-current" : ""} onClick={() => setCurrent(p.id)}>
                    {p.label}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <div class="settings-body" ref={body} data-page={shown.id}>
            {shown.render({ launcher, projects: p.projects ?? [], activeFolder: p.activeFolder ?? null })}
          </div>
        </div>
      </div>
    </div>
  );
}
