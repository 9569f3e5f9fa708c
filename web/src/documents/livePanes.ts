// The page-wide map of panes that show a provider, by pane id: what agent operations and the
// save action look up.

import type { Provider } from "./providers";

export interface LivePane {
  paneId: string;
  scope: string;
  path: string;
  title: string;
  provider: Provider;
  view(): { ready: boolean; operation(name: string, args: unknown): Promise<unknown> } | null;
  dirty(): boolean;
  canSave(): boolean;
  save(): Promise<boolean>;
  confirmSave(operation: string, deadline: number): Promise<boolean>;
}

const panes = new Map<string, LivePane>();

export function registerPane(pane: LivePane): () => void {
  panes.set(pane.paneId, pane);
  return () => {
    if (panes.get(pane.paneId) === pane) panes.delete(pane.paneId);
  };
}

export const livePanes = () => [...panes.values()];
export const livePane = (paneId: string) => panes.get(paneId);
