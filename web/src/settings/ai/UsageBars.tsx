// The usage displays of this window: the one shared reading of the reports, the "show remaining"
// choice every display follows, and the bars of one report.

import { useEffect, useState } from "preact/hooks";

import { errorText, invoke } from "../../native";
import { readItem, writeItem } from "../../records/storage";
import { bar, lastSeenText, resetText, SHOW_REMAINING_KEY, USAGE_DISPLAY_SIGNAL, UsageStore, type UsageReport, type UsageState } from "./usage";

export const usageStore = new UsageStore(() => invoke<UsageReport[]>("read_ai_usage"), Date.now, errorText);

export function useUsage(): UsageState {
  const [state, setState] = useState(usageStore.current);
  useEffect(() => usageStore.subscribe(setState), []);
  return state;
}

const readShowRemaining = () => readItem(SHOW_REMAINING_KEY) === "1";

export function useShowRemaining(): [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(readShowRemaining);
  useEffect(() => {
    const reread = () => setOn(readShowRemaining());
    window.addEventListener(USAGE_DISPLAY_SIGNAL, reread);
    return () => window.removeEventListener(USAGE_DISPLAY_SIGNAL, reread);
  }, []);
  const change = (value: boolean) => {
    writeItem(SHOW_REMAINING_KEY, value ? "1" : "0");
    window.dispatchEvent(new CustomEvent(USAGE_DISPLAY_SIGNAL));
  };
  return [on, change];
}

// Bars with the warning and last-seen line, or the report's error or note.
export function UsageLines({ report, showRemaining }: { report: UsageReport; showRemaining: boolean }) {
  if (report.error) return <p class="ai-usage-error">{report.error}</p>;
  if (report.note) return <p class="muted ai-small">{report.note}</p>;
  const now = Date.now();
  const seen = lastSeenText(report, now);
  return (
    <div class="ai-usage-lines">
      {report.windows.map((w) => {
        const b = bar(w, showRemaining);
        const reset = resetText(w, now);
        return (
          <div class="ai-usage-window" data-level={b.level}>
            <div class="ai-usage-head">
              <span>{w.label}</span>
              <span class="ai-usage-value">{b.text}</span>
            </div>
            <div class="ai-bar" role="progressbar" aria-label={w.label} aria-valuenow={b.fill} aria-valuemin={0} aria-valuemax={100}>
              <div class={`ai-bar-fill ai-bar-${b.level}`} style={{ width: `${b.fill}%` }} />
            </div>
            {reset && <div class="muted ai-small">{reset}</div>}
          </div>
        );
      })}
      {report.warning && <p class="ai-usage-warning">{report.warning}</p>}
      {seen && <p class="muted ai-small">{seen}</p>}
    </div>
  );
}
