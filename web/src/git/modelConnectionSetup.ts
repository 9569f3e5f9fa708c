// The AI provider set-up that the AI summary's "Choose your model connection" dialog shows. The
// settings area registers it at start; the git panel only hosts it.

import type { ComponentType } from "preact";

export interface ModelConnectionSetupProps {
  // the button that ends the set-up, e.g. "Continue to AI summary"
  finishLabel: string;
  onFinish: () => void;
}

let registered: ComponentType<ModelConnectionSetupProps> | null = null;

export function registerModelConnectionSetup(setup: ComponentType<ModelConnectionSetupProps>): void {
  registered = setup;
}

export const modelConnectionSetup = (): ComponentType<ModelConnectionSetupProps> | null => registered;
