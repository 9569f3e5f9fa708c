// The settings pages' shared layout, apart from the dialog so the AI set-up outside the settings
// and the skills page use it without loading every page.

import type { ComponentChildren } from "preact";

// The shared page layout: a header, then sections of rows.
export function PageHeader(p: { title: string; badge?: string; badgeTitle?: string; description: string; actions?: ComponentChildren }) {
  const { title, badge, badgeTitle, description, actions } = p;
  return (
    <header class="page-header">
      <div>
        <h3>
          {title}
          {badge && (
            <span class="badge" title={badgeTitle}>
              {badge}
            </span>
          )}
        </h3>
        <p class="muted">{description}</p>
      </div>
      {actions && <div class="page-actions">{actions}</div>}
    </header>
  );
}

export function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="settings-section">
      <h4>{title}</h4>
      {children}
    </section>
  );
}

export function Row({ label, hint, children }: { label: string; hint?: ComponentChildren; children: ComponentChildren }) {
  return (
    <div class="settings-row">
      <div class="row-label">
        <span>{label}</span>
        {hint && <span class="muted row-hint">{hint}</span>}
      </div>
      <div class="row-control">{children}</div>
    </div>
  );
}

export function Switch({ on, label, onToggle, disabled }: { on: boolean; label: string; onToggle(): void; disabled?: boolean }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={label} class={`switch ${on ? "switch-on" : ""}`} disabled={disabled} onClick={onToggle}>
      <span class="switch-knob" />
    </button>
  );
}
