// The title bar's "AI usage" panel: the limits of every signed-in subscription, read when the panel
// opens and on "Refresh usage".

import { useEffect } from "preact/hooks";

import { clockTime } from "./usage";
import { usageStore, UsageLines, useShowRemaining, useUsage } from "./UsageBars";
import "./ai.css";

export function UsagePanel({ onOpenProviders }: { onOpenProviders(): void }) {
  const usage = useUsage();
  const [showRemaining] = useShowRemaining();
  useEffect(() => void usageStore.refresh(), []);
  const reports = usage.reports;
  return (
    <div class="menu ai-usage-panel" role="dialog" aria-label="AI usage">
      <header class="ai-usage-panel-head">
        <div>
          <h3>AI usage</h3>
          <div class="menu-muted">{usage.at !== null ? `Updated ${clockTime(new Date(usage.at))}` : "Subscription limits"}</div>
        </div>
        <button type="button" class="title-button" title="Refresh usage" aria-label="Refresh usage" disabled={usage.loading} onClick={() => void usageStore.refresh()}>
          <span class={usage.loading ? "ai-spin" : ""}>↻</span>
        </button>
      </header>
      {usage.error && <p class="ai-usage-error">{usage.error}</p>}
      {reports === null && usage.loading && <p class="menu-muted">Checking signed-in subscriptions…</p>}
      {reports?.map((r) => (
        <section class="ai-usage-block" data-service={r.id}>
          <div class="ai-usage-name">
            <strong>{r.name}</strong>
            {r.plan && <span class="badge">{r.plan}</span>}
          </div>
          <UsageLines report={r} showRemaining={showRemaining} />
        </section>
      ))}
      {reports?.length === 0 && (
        <p class="menu-muted">No subscription is signed in. Sign in to Codex, Claude Code or Gemini CLI with your ChatGPT, Claude or Google AI plan to see it here.</p>
      )}
      <button
        type="button"
        class="ai-usage-providers"
        onClick={() => {
          onOpenProviders();
          window.dispatchEvent(new CustomEvent("app-open-settings", { detail: "providers" }));
        }}
      >
        AI providers
      </button>
    </div>
  );
}
