// The AI providers page with a button that completes the set-up (shown by ./AiSetup).

import { useState } from "preact/hooks";

import type { ModelConnectionSetupProps } from "../../git/modelConnectionSetup";
import { errorText, invoke } from "../../native";
import { AiProvidersPage } from "./AiProvidersPage";

export function ProviderSetup({ finishLabel, onFinish }: ModelConnectionSetupProps) {
  const [finishing, setFinishing] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const finish = async () => {
    setFinishing(true);
    setFailure(null);
    try {
      await invoke("finish_ai_setup", { useApi: false });
      onFinish();
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setFinishing(false);
    }
  };
  return (
    <AiProvidersPage
      footer={
        <div class="ai-setup-footer">
          {failure && (
            <span class="ai-alert" role="alert">
              {failure}
            </span>
          )}
          <button type="button" class="primary" disabled={finishing} onClick={() => void finish()}>
            {finishLabel}
          </button>
        </div>
      }
    />
  );
}
