// One catalog card: logo, name, description, the trust and availability lines, the action column,
// the editor button of a plugin with a document provider and the "More about" menu.

import { useEffect, useRef, useState } from "preact/hooks";

import { openUrl } from "../../native";
import { availabilityText, cardAction, editorLabel, removeLabel, termsLabel, untrustedText, type Busy, type PluginInfo } from "./plugins";

export interface BundledProvider {
  name: string;
  manifest: { name: string };
  installed: boolean;
}

export function PlugIcon() {
  return (
    <svg class="plugin-plug" viewBox="0 0 24 24" width="22" height="22" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">
      <path d="M9 2v5M15 2v5M6 7h12v4a6 6 0 0 1-12 0zM12 17v5" />
    </svg>
  );
}

function Logo({ plugin }: { plugin: PluginInfo }) {
  const [failed, setFailed] = useState(false);
  if (!plugin.logo || failed) return <PlugIcon />;
  return <img class="plugin-logo" src={plugin.logo} alt="" width={32} height={32} onError={() => setFailed(true)} />;
}

function Spinner() {
  return <span class="plugins-spinner" aria-label="Working" />;
}

interface CardProps {
  plugin: PluginInfo;
  busy: Busy | null;
  bundled: BundledProvider[] | null;
  installing: boolean;
  onEnable(enabled: boolean): void;
  onCancelSignIn(): void;
  onInstallEditor(name: string): void;
  onError(text: string): void;
}

export function PluginCard(p: CardProps) {
  const { plugin, busy } = p;
  const action = cardAction(plugin, busy);
  const untrusted = untrustedText(plugin);
  const availability = availabilityText(plugin);
  // The editor button shows only once the included providers are known.
  const provider = plugin.documentProvider ? p.bundled?.find((b) => b.name === plugin.documentProvider) : undefined;
  const label = editorLabel(plugin.name);
  return (
    <li class="plugin-card" data-testid="plugin-card" data-plugin={plugin.id}>
      <div class="plugin-logo-box">
        <Logo plugin={plugin} />
      </div>
      <div class="plugin-main">
        <strong>{plugin.name}</strong>
        <p class="plugin-description">{plugin.description}</p>
        {untrusted && <p class="plugins-muted">{untrusted}</p>}
        {availability && <p class="plugins-muted plugin-availability">{availability}</p>}
      </div>
      <div class="plugin-actions">
        {action.kind === "badge" && (
          <span class="plugins-badge" title={action.tooltip}>
            {action.label}
          </span>
        )}
        {action.kind === "browser" && (
          <>
            <span class="plugins-muted">
              <Spinner /> Finish in your browser
            </span>
            <button type="button" onClick={p.onCancelSignIn}>
              Cancel
            </button>
          </>
        )}
        {action.kind === "spinner" && <Spinner />}
        {action.kind === "sign-in" && (
          <button type="button" disabled={busy !== null} onClick={() => p.onEnable(true)}>
            Sign in
          </button>
        )}
        {action.kind === "added" && <span class="plugins-badge plugins-badge-ok">Added</span>}
        {action.kind === "add" && (
          <button type="button" class="primary" title={action.tooltip} aria-label={action.tooltip} disabled={busy !== null} onClick={() => p.onEnable(true)}>
            Add
          </button>
        )}
        {provider &&
          (provider.installed ? (
            <span class="plugins-badge" title={`${label} files open in ${provider.manifest.name}`}>
              Editor
            </span>
          ) : (
            <button type="button" title={`Open and edit ${label} files inside Quillmark with ${provider.manifest.name}`} disabled={p.installing} onClick={() => p.onInstallEditor(provider.name)}>
              {p.installing ? "Adding…" : "Add editor"}
            </button>
          ))}
        <CardMenu plugin={plugin} busy={busy} onRemove={() => p.onEnable(false)} onError={p.onError} />
      </div>
    </li>
  );
}

function CardMenu({ plugin, busy, onRemove, onError }: { plugin: PluginInfo; busy: Busy | null; onRemove(): void; onError(text: string): void }) {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (ev: PointerEvent) => {
      if (!anchor.current?.contains(ev.target as Node)) setOpen(false);
    };
    window.addEventListener("pointerdown", away);
    return () => window.removeEventListener("pointerdown", away);
  }, [open]);
  const visit = (address: string) => {
    setOpen(false);
    openUrl(address)
      .then((opened) => opened || onError(`This address cannot be opened: ${address}`))
      .catch((e) => onError(String(e)));
  };
  return (
    <div class="menu-anchor" ref={anchor}>
      <button type="button" class="plugin-more" aria-label={`More about ${plugin.name}`} title={`More about ${plugin.name}`} aria-expanded={open} onClick={() => setOpen(!open)}>
        ⋯
      </button>
      {open && (
        <div class="menu plugin-menu" role="menu">
          <button type="button" role="menuitem" onClick={() => visit(plugin.homepage)}>
            Website
          </button>
          <button type="button" role="menuitem" onClick={() => visit(plugin.terms)}>
            {termsLabel(plugin)}
          </button>
          {plugin.enabled && (
            <button
              type="button"
              role="menuitem"
              class="menu-danger"
              disabled={busy !== null}
              onClick={() => {
                setOpen(false);
                onRemove();
              }}
            >
              {removeLabel(plugin)}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
