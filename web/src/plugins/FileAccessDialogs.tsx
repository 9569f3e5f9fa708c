// The main window's file-access questions: keeps the native side told about the terminals and
// their project folders, queues the "plugin-file-permission" requests and shows the first one.

import { useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke, listen, type UnlistenFn } from "../native";
import type { WorkspaceStore } from "../workspace/store";
import {
  afterAnswer,
  afterGranted,
  dialogText,
  dirtyPathsOf,
  enqueue,
  namesFor,
  parseRequest,
  scopesOf,
  serialSender,
  upkeep,
  type ApprovalDecision,
  type ConsentDecision,
  type FileRequest,
  type TerminalScope,
} from "./fileAccess";
import "./fileAccess.css";

const UPKEEP_MS = 1000;

export function FileAccessDialogs({ store }: { store: WorkspaceStore }) {
  const [queue, setQueue] = useState<FileRequest[]>([]);
  // The request whose answer is on its way: only its buttons wait, so the next question in the
  // queue appears ready, its safe button focused.
  const [answering, setAnswering] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const scopes = useRef<TerminalScope[]>(scopesOf(store.current));

  useEffect(() => {
    const sync = serialSender((args: { terminals: TerminalScope[]; dirtyPaths: string[] }) =>
      invoke("plugins_sync_workspace", args).catch((cause) => {
        console.error("[plugins] Could not synchronize file scopes", cause);
      }),
    );
    let last = "";
    const follow = () => {
      const terminals = scopesOf(store.current);
      const dirtyPaths = dirtyPathsOf(store.current);
      const key = JSON.stringify([terminals, dirtyPaths]);
      if (key === last) return;
      last = key;
      scopes.current = terminals;
      setQueue((q) => upkeep(q, terminals, Date.now()));
      sync({ terminals, dirtyPaths });
    };
    follow();
    const stop = store.subscribe(follow);
    const timer = setInterval(() => setQueue((q) => upkeep(q, scopes.current, Date.now())), UPKEEP_MS);

    const unlisten: Promise<UnlistenFn>[] = [
      listen("plugin-file-permission", (event) => {
        const request = parseRequest(event.payload, Date.now());
        if (!request) return;
        if (request.access === "consent")
          invoke("plugin_file_request_seen", { requestId: request.requestId }).catch(() => undefined);
        setQueue((q) => upkeep(enqueue(q, request), scopes.current, Date.now()));
      }),
      listen("plugin-file-access-changed", (event) => {
        if (event.payload === false) setQueue([]);
      }),
      listen("plugin-file-consent-granted", (event) => setQueue((q) => afterGranted(q, event.payload))),
    ];
    return () => {
      stop();
      clearInterval(timer);
      for (const pending of unlisten) void pending.then((off) => off()).catch(() => undefined);
    };
  }, [store]);

  const first = queue[0] ?? null;
  const firstId = first?.requestId ?? null;
  useEffect(() => setError(null), [firstId]);

  if (!first) return null;
  const dialog = dialogText(first, namesFor(store.current, first));
  const busy = answering === first.requestId;

  const answer = (decision: ConsentDecision | ApprovalDecision) => {
    if (busy) return;
    setAnswering(first.requestId);
    const sent =
      first.access === "consent"
        ? invoke("plugin_file_consent_reply", { requestId: first.requestId, decision })
        : invoke("plugin_file_permission_reply", { requestId: first.requestId, decision });
    sent
      .then(() => setQueue((q) => afterAnswer(q, first, decision, true)))
      .catch((cause) => {
        setQueue((q) => afterAnswer(q, first, decision, false));
        if (decision !== "deny") setError(errorText(cause));
      })
      .finally(() => setAnswering((id) => (id === first.requestId ? null : id)));
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    if (dialog.closable) answer("deny");
  };

  return (
    <div class="modal-backdrop" role="presentation" data-testid="file-access-dialog">
      <div
        class="modal file-access-modal"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="file-access-title"
        onKeyDown={onKeyDown}
      >
        <h2 id="file-access-title">{dialog.title}</h2>
        {dialog.lines.map((line) =>
          line.kind === "path" ? (
            <p class="modal-text file-access-path">{line.text}</p>
          ) : line.kind === "script" ? (
            <pre class="file-access-script">{line.text}</pre>
          ) : (
            <p class="modal-text">{line.text}</p>
          ),
        )}
        {error && <p class="modal-error">{error}</p>}
        <div class="modal-actions">
          {dialog.buttons.map((button, index) => (
            <button
              key={`${firstId}-${button.decision}`}
              type="button"
              disabled={busy || button.disabled}
              autoFocus={index === 0}
              onClick={() => answer(button.decision)}
            >
              {button.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
