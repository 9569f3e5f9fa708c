// The settings page "Documents": adding an editor after reviewing what it declares, which
// provider opens each file type, the installed editors with removal, and the editors included
// with Quillmark.

import { useEffect, useState } from "preact/hooks";

import { confirmDialog } from "../shared/confirm";
import { onEscape } from "../shared/dialogFocus";
import { errorText, invoke, openDialog } from "../native";
import { PageHeader, Section } from "./parts";
import { canEdit, fromManifest, isIncluded, type Provider } from "../documents/providers";
import { onRegistry, registry, reloadRegistry, remembered, rememberChoice } from "../documents/registry";
import { onSettings } from "../records/settings";
import { canText, extensionRows, formatSize, opensText } from "../documents/settingsRules";
import "../documents/documents.css";

interface Inspection {
  manifest: unknown;
  approvalHash: string;
  replaces: string | null;
  files: number;
  bytes: number;
}

interface Bundled {
  name: string;
  manifest: unknown;
  installed: boolean;
}

function Review({ path, review, onClose, onInstalled }: { path: string; review: Inspection; onClose(): void; onInstalled(): void }) {
  const provider = fromManifest(review.manifest)!;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const verb = review.replaces ? "Update" : "Install";
  const install = async () => {
    setBusy(true);
    try {
      await invoke("document_provider_install", { path, approvalHash: review.approvalHash });
      onInstalled();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  const rows: [string, string][] = [
    ["Provider", review.replaces ? `${provider.id} · ${review.replaces} → ${provider.version}` : `${provider.id} · ${provider.version}`],
    ["About", provider.description],
    ["Opens", opensText(provider)],
    ["Can", canText(provider)],
    ...(provider.operations.length ? [["Agents can", `${provider.operations.map((o) => o.name).join(", ")}, on documents already open in Quillmark`] as [string, string]] : []),
    ["Cannot", "Read other files, run commands or save changes. Its scripts can only fetch its own files."],
    ["Files", `${review.files} files, ${formatSize(review.bytes)} · up to ${formatSize(provider.maxBytes)} per document`],
    ["From", path],
  ];
  return (
    <div class="modal-backdrop" role="presentation">
      <div class="modal document-review" role="dialog" aria-modal="true" aria-labelledby="document-review-title" onKeyDown={onEscape(() => !busy && onClose())}>
        <h2 id="document-review-title">
          {verb} {provider.name}?
        </h2>
        <p class="muted">Review what this document provider declares before it runs.</p>
        <dl class="document-review-rows">
          {rows.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
        <p class="muted">
          The folder is copied into Quillmark. Later changes to the original folder have no effect until you install it again. Install only providers you trust.
        </p>
        {error && <p role="alert" class="document-settings-error">{error}</p>}
        <div class="modal-actions">
          <button type="button" onClick={onClose} disabled={busy}>
            Cancel
          </button>
          <button type="button" class="primary" onClick={() => void install()} disabled={busy}>
            {busy ? "Installing…" : verb}
          </button>
        </div>
      </div>
    </div>
  );
}

export function DocumentsPage() {
  const [, redraw] = useState(0);
  const [error, setError] = useState("");
  const [review, setReview] = useState<{ path: string; review: Inspection } | null>(null);
  const [bundled, setBundled] = useState<Bundled[]>([]);
  const [adding, setAdding] = useState<string | null>(null);
  const reg = registry();

  const loadBundled = () =>
    invoke<Bundled[]>("document_providers_bundled").then(
      (list) => setBundled(list),
      (e) => setError(errorText(e)),
    );
  useEffect(() => {
    const a = onRegistry(() => {
      redraw((n) => n + 1);
      void loadBundled();
    });
    const b = onSettings(() => redraw((n) => n + 1));
    void loadBundled();
    return () => {
      a();
      b();
    };
  }, []);

  const addEditor = async () => {
    setError("");
    try {
      const folder = await openDialog({ directory: true });
      if (typeof folder !== "string" || !folder) return;
      setReview({ path: folder, review: await invoke<Inspection>("document_provider_inspect", { path: folder }) });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const remove = async (id: string, name: string) => {
    if (!(await confirmDialog(`Remove ${name}?`, "Open panes using it close their view. You can install it again later.", "Remove"))) return;
    try {
      await invoke("document_provider_remove", { id });
      await reloadRegistry();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const addBundled = async (item: Bundled) => {
    setAdding(item.name);
    setError("");
    try {
      const manifest = fromManifest(await invoke("document_provider_install_bundled", { name: item.name }));
      for (const ext of manifest?.fileTypes.flatMap((t) => t.extensions) ?? []) await rememberChoice(ext, manifest!.id);
      await reloadRegistry();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAdding(null);
    }
  };

  const choices = remembered();
  const installed = reg.providers.filter((p) => p.source === "installed");
  const waiting = bundled.filter((b) => !b.installed).map((b) => ({ item: b, provider: fromManifest(b.manifest) })).filter((b) => b.provider);

  return (
    <div class="documents-page" data-testid="documents-settings">
      <PageHeader
        title="Documents"
        description="Files Quillmark opens in its own panes, and what opens them. Each editor runs isolated and only sees the documents you open with it."
        actions={
          <button type="button" onClick={() => void addEditor()}>
            Add an editor…
          </button>
        }
      />
      {(error || reg.error) && (
        <p role="alert" class="document-settings-error">
          {error || reg.error}
        </p>
      )}
      <Section title="File types">
        {extensionRows(reg.providers, choices).map((row) => (
          <div class="settings-row document-type-row" key={row.extension}>
            <span class="document-ext">.{row.extension}</span>
            <span>{row.chosen ? row.chosen.name : "Asks which to use"}</span>
            {row.chosen && <span class="badge">{canEdit(row.chosen) ? "Edit" : "View only"}</span>}
            {row.chosen && row.chosen.operations.length > 0 && <span class="badge">Agents</span>}
            {row.candidates.length >= 2 && (
              <select
                aria-label={`Open .${row.extension} with`}
                value={row.remembered ? choices[row.extension] : ""}
                onChange={(e) => void rememberChoice(row.extension, e.currentTarget.value || undefined)}
              >
                <option value="" disabled={!row.remembered}>
                  {row.remembered ? "Use the default" : "Choose…"}
                </option>
                {row.candidates.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
            )}
          </div>
        ))}
      </Section>
      <Section title="Editors">
        {installed.length === 0 && reg.broken.length === 0 && <p class="muted">No editors added. Add one to open more file types inside Quillmark.</p>}
        {installed.map((p: Provider) => (
          <div class="settings-row document-editor-row" key={p.id}>
            <div>
              <strong>{p.name}</strong> <span class="muted">{p.version}</span> <span class="badge">{canEdit(p) ? "Can edit" : "Read-only"}</span>
              {isIncluded(p) && <span class="badge">Included</span>}
              <div class="muted">
                {p.fileTypes.flatMap((t) => t.extensions.map((e) => "." + e)).join(", ")}
                {!isIncluded(p) && ` · ${p.id}`}
              </div>
            </div>
            <button type="button" aria-label={`Remove ${p.name}`} onClick={() => void remove(p.id, p.name)}>
              Remove
            </button>
          </div>
        ))}
        {reg.broken.map((b) => (
          <div class="settings-row document-editor-row" key={b.id}>
            <div>
              <strong>{b.id}</strong>
              <div class="document-settings-error">{b.error}</div>
            </div>
            <button type="button" aria-label={`Remove ${b.id}`} onClick={() => void remove(b.id, b.id)}>
              Remove
            </button>
          </div>
        ))}
      </Section>
      {waiting.length > 0 && (
        <Section title="Included with Quillmark">
          {waiting.map(({ item, provider }) => (
            <div class="settings-row document-editor-row" key={item.name}>
              <div>
                <strong>{provider!.name}</strong> {canEdit(provider!) && <span class="badge">Can edit</span>}
                <div class="muted">{provider!.description}</div>
                <div class="muted">
                  {provider!.fileTypes.flatMap((t) => t.extensions.map((e) => "." + e)).join(", ")}
                  {provider!.operations.length > 0 && " · agent actions"}
                </div>
              </div>
              <button type="button" disabled={adding !== null} onClick={() => void addBundled(item)}>
                {adding === item.name ? "Adding…" : "Add"}
              </button>
            </div>
          ))}
        </Section>
      )}
      {review && (
        <Review
          path={review.path}
          review={review.review}
          onClose={() => setReview(null)}
          onInstalled={() => {
            setReview(null);
            void reloadRegistry();
          }}
        />
      )}
    </div>
  );
}
