// The problem notice of a failed own-agent start, above the workspace: what went wrong in words
// for its kind of failure, what to do, and the raw error under Details.

import { useEffect, useState } from "preact/hooks";

import { agentProblem, type AgentStarter } from "./agentStart";
import "./chat.css";

export function AgentNotice({ starter }: { starter: AgentStarter }) {
  const [state, setState] = useState(starter.state);
  useEffect(() => {
    const update = () => setState(starter.state);
    update();
    return starter.subscribe(update);
  }, [starter]);
  if (state.status !== "error") return null;
  const problem = agentProblem(state.error);
  return (
    <div class="agent-notice" role="alert">
      <h3>{problem.title}</h3>
      <p>{problem.text}</p>
      <div class="agent-notice-actions">
        {problem.openSettings && (
          <button type="button" onClick={() => window.dispatchEvent(new CustomEvent("app-open-settings", { detail: "providers" }))}>
            Open Settings
          </button>
        )}
        <button type="button" onClick={() => void starter.start()}>
          Retry
        </button>
        <button type="button" onClick={() => starter.dismiss()}>
          Dismiss
        </button>
      </div>
      <details>
        <summary>Details</summary>
        <pre>{state.error}</pre>
      </details>
    </div>
  );
}
