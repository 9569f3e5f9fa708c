// A document tab's pane: which provider shows the file (or the chooser), the snapshot it shows,
// the header with status, Save, Open with, Open in new window and Reload from disk, and the
// built-in viewer or the installed provider's frame under a cover until the view is ready.

import type { ComponentType } from "preact";
import { lazy, Suspense } from "preact/compat";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { chooseDialog, confirmDialog, DISCARD_QUESTION, dismissConfirm } from "../shared/confirm";
import { FileIcon, useIconStyle } from "../files/icons/FileIcon";
import { errorText, invoke } from "../native";
import { onSettings } from "../records/settings";
import type { Tab } from "../records/workspace";
import { bytesToDataUrl } from "./dataUrl";
import type { HostSession } from "./hostSession";
import { keptDocuments } from "./keptDocuments";
import { documentViewReady } from "./frameKeys";
import { registerPane } from "./livePanes";
import { canEdit as providerEdits, extensionKey, fileTypeFor, type Provider } from "./providers";
import { metadataOf, ProviderFrame } from "./ProviderFrame";
import { choose, onRegistry, registry, rememberChoice } from "./registry";
import { readSnapshot, sha256Hex, snapshotOf } from "./snapshot";
import type { BuiltinViewerProps, Snapshot } from "./types";
import "./documents.css";

const BUILTIN_VIEWERS: Record<string, ComponentType<BuiltinViewerProps>> = {
  "quillmark.docx-preview": lazy(() => import("./viewers/DocxView")),
  "quillmark.spreadsheet-preview": lazy(() => import("./viewers/SpreadsheetView")),
  "quillmark.pdf-viewer": lazy(() => import("./viewers/PdfView")),
};

export interface DocumentPaneProps {
  tab: Tab;
  paneId: string;
  scope: string;
  update(fields: Partial<Tab>): void;
  openWindow?(): void;
}

function useRegistryState() {
  const [, redraw] = useState(0);
  const seen = registry();
  useEffect(() => {
    const a = onRegistry(() => redraw((n) => n + 1));
    // A load that ended between this render and the subscription is not missed.
    if (registry() !== seen) redraw((n) => n + 1);
    const b = onSettings(() => redraw((n) => n + 1));
    return () => {
      a();
      b();
    };
  }, []);
  return registry();
}

// Edits are kept against a crash once typing has paused this long.
const KEEP_QUIET_MS = 400;
export const KEPT_CHANGED_TEXT =
  "The file changed on disk since your unsaved edits to it were kept. Keep my edits shows them; saving then writes them over the change made on disk. Reload shows the file as it is on disk and loses your unsaved edits. Cancel shows your edits and keeps both.";

// What a save asks when the file is not the version the pane knows, as a text tab's save does.
// The native save's answer when the file changed on disk since it was read.
export const CHANGED_CONFLICT = "The file changed on disk since it was opened. Reload it before saving; your edits were not written.";
export const CHANGED_QUESTION =
  "The file changed on disk since you opened it. Overwrite saves your edits over the file and loses the change made on disk. Reload shows the file as it is on disk and loses your unsaved edits. Cancel keeps both.";
export const GONE_TEXT = "The file is no longer on disk: it was moved or deleted. Your unsaved edits to it are kept here.";
export const goneQuestion = (path: string) =>
  `The file is no longer on disk: it was moved or deleted. Saving writes the document with your unsaved edits again at ${path}.`;
type DiskTrouble = "changed" | "gone";

const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((x, i) => x === b[i]);

const confirmDiscard = (dirty: boolean) => (dirty ? confirmDialog(...DISCARD_QUESTION) : Promise.resolve(true));

export function DocumentPane(props: DocumentPaneProps) {
  const reg = useRegistryState();
  const ext = extensionKey(props.tab.extension ?? "");
  const choice = choose(ext, props.tab.document?.providerId);
  const shell = (body: preact.ComponentChildren) => (
    <div class="document-pane" data-testid="document-pane" data-scope={props.scope} data-path={props.tab.fullPath ?? ""}>
      {body}
    </div>
  );
  // Until the installed providers are known, only the tab's own pick can be trusted to stand.
  const picked = choice.kind === "use" && choice.provider.id === props.tab.document?.providerId;
  if (!reg.loaded && !picked) return shell(<div class="document-note">Loading document…</div>);
  if (choice.kind === "none") {
    return shell(
      <div class="document-note">
        <strong>No provider for .{ext || "unknown"} files</strong>
        <p>Quillmark needs a document provider that understands this format. Install one from Settings.</p>
        <button type="button" onClick={() => window.dispatchEvent(new CustomEvent("app-open-settings", { detail: "documents" }))}>
          Document providers
        </button>
      </div>,
    );
  }
  if (choice.kind === "choose") return shell(<Chooser ext={ext} candidates={choice.candidates} pick={(id) => props.update({ document: { ...props.tab.document, providerId: id } })} />);
  return shell(<ProviderPane key={choice.provider.id} {...props} provider={choice.provider} />);
}

function Chooser({ ext, candidates, pick }: { ext: string; candidates: Provider[]; pick(id: string): void }) {
  const [selected, setSelected] = useState(candidates[0].id);
  const [always, setAlways] = useState(true);
  return (
    <form
      class="document-chooser"
      onSubmit={(e) => {
        e.preventDefault();
        if (always) void rememberChoice(ext, selected);
        pick(selected);
      }}
    >
      <h3>Choose how to open .{ext} files</h3>
      <p>Several installed providers can show this file.</p>
      {candidates.map((p) => (
        <label class="document-choice" key={p.id}>
          <input type="radio" name="provider" checked={selected === p.id} onChange={() => setSelected(p.id)} />
          <span>{p.name}</span>
          <small>{p.source === "builtin" ? "Built in" : `Installed · ${p.id}`}</small>
        </label>
      ))}
      <label class="document-always">
        <input type="checkbox" role="switch" checked={always} onChange={(e) => setAlways(e.currentTarget.checked)} />
        Always use this for .{ext} files
      </label>
      <button type="submit">Open</button>
    </form>
  );
}

function ProviderPane({ tab, paneId, scope, update, openWindow, provider }: DocumentPaneProps & { provider: Provider }) {
  const ext = extensionKey(tab.extension ?? "");
  const editable = provider.source === "installed" && providerEdits(provider) && !!tab.fullPath && !tab.binarySrc;
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [viewError, setViewError] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [reading, setReading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [viewKey, setViewKey] = useState(0);
  // The file is gone from disk; the view shows the unsaved edits kept of it.
  const [gone, setGone] = useState(false);
  const [reloads, setReloads] = useState(0);
  const useTicket = useRef(true);
  const readSeq = useRef(0);
  const session = useRef<HostSession | null>(null);
  const edits = useRef(0);
  // What the provider last said of its own edits (the tab's mark follows only after a render).
  const reportedDirty = useRef(false);
  const savingNow = useRef(false);
  // The shown document is edits kept from an earlier session: unsaved until saved or discarded.
  const restored = useRef(false);
  const restoreTried = useRef(false);
  // Raised when the edits are saved or discarded, so that a keep still under way writes nothing.
  const keepEpoch = useRef(0);
  const keptHere = useRef(false);
  const keepTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef({ tab, snapshot, ready, editable });
  live.current = { tab, snapshot, ready, editable };

  // Edits kept by an earlier session come back over the file's snapshot (and again on Try again
  // while they are shown); when the file changed on disk since, the user chooses.
  const withKeptEdits = async (next: Snapshot): Promise<Snapshot> => {
    if ((restoreTried.current && !restored.current) || !editable) return next;
    restoreTried.current = true;
    const kept = await keptDocuments.read(tab.id);
    if (!kept) return next;
    let version = kept.version;
    if (kept.version !== next.version) {
      const choice = await chooseDialog(tab.title, KEPT_CHANGED_TEXT, ["Keep my edits", "Reload"]);
      if (choice === "Reload") {
        void keptDocuments.drop(tab.id);
        return next;
      }
      if (choice === "Keep my edits") version = next.version;
    }
    restored.current = true;
    keptHere.current = true;
    if (!live.current.tab.isDirty) update({ isDirty: true });
    return { ...next, bytes: kept.bytes, version, keptEdits: true };
  };

  // Edits kept of a file that is no longer on disk are shown as they were, so that they can be
  // saved at its path again; null when the file is there or nothing is kept.
  const keptOfGoneFile = async (): Promise<Snapshot | null> => {
    const path = tab.fullPath;
    if (!editable || !path || (restoreTried.current && !restored.current)) return null;
    if (await invoke<boolean>("fs_exists", { path }).catch(() => true)) return null;
    restoreTried.current = true;
    const kept = await keptDocuments.read(tab.id);
    if (!kept) return null;
    restored.current = true;
    keptHere.current = true;
    if (!live.current.tab.isDirty) update({ isDirty: true });
    return { ...snapshotOf(tab, provider, kept.bytes, kept.version), keptEdits: true };
  };

  useEffect(() => {
    const seq = ++readSeq.current;
    setReading(true);
    const shown = (next: Snapshot, fileGone: boolean) => {
      setReading(false);
      setReadError(null);
      setGone(fileGone);
      // Kept edits and the file's bytes share a version: a change between them always shows.
      setSnapshot((old) => (old && !old.keptEdits && !next.keptEdits && old.version === next.version ? old : next));
    };
    readSnapshot(tab, provider, useTicket.current)
      .then((read) => (seq === readSeq.current ? withKeptEdits(read) : read))
      .then(
        (next) => {
          if (seq === readSeq.current) shown(next, false);
        },
        async (e: Error) => {
          const kept = seq === readSeq.current ? await keptOfGoneFile() : null;
          if (seq !== readSeq.current) return;
          if (kept) return shown(kept, true);
          setReading(false);
          setReadError(e.message);
        },
      );
  }, [provider.id, tab.fullPath, tab.binarySrc?.length, tab.documentTicket, reloads]);

  // `discard`: the user threw the edits away, wherever they were kept from. Resolves once the
  // kept copy is gone.
  const dropKept = (discard = false): Promise<void> => {
    keepEpoch.current++;
    if (keepTimer.current) clearTimeout(keepTimer.current);
    keepTimer.current = null;
    const dropped = keptHere.current || discard ? keptDocuments.drop(tab.id) : Promise.resolve();
    keptHere.current = false;
    return dropped;
  };

  // The provider hands over the document as it stands; bytes equal to the file's are not kept.
  // The end of the session asks every pane, with or without a keep waiting: a provider reports
  // its edits before it answers, so an edit made just before the end is seen then.
  const keepNow = async () => {
    if (keepTimer.current) clearTimeout(keepTimer.current);
    keepTimer.current = null;
    const { snapshot: snap, editable: canKeep } = live.current;
    const view = session.current;
    if (!canKeep || !snap || !view?.ready) return;
    const epoch = keepEpoch.current;
    const generation = await keptDocuments.generation(tab.id);
    let bytes: Uint8Array | null = null;
    try {
      bytes = await view.keep();
    } catch (e) {
      console.warn("[documents] the provider did not hand over its unsaved edits", e);
    }
    if (epoch !== keepEpoch.current || !(reportedDirty.current || restored.current)) return;
    if (!bytes) {
      keptHere.current = true;
      void keptDocuments.lost(tab.id, generation);
    } else if (!restored.current && sameBytes(bytes, snap.bytes)) {
      void dropKept();
    } else {
      keptHere.current = true;
      void keptDocuments.keep(tab.id, { version: snap.version, bytes }, generation);
    }
  };

  const scheduleKeep = () => {
    if (!live.current.editable) return;
    if (keepTimer.current) clearTimeout(keepTimer.current);
    keepTimer.current = setTimeout(() => void keepNow(), KEEP_QUIET_MS);
  };

  useEffect(() => {
    const off = keptDocuments.onFlush(keepNow);
    return () => {
      off();
      // A keep answered after the pane went (a closed tab) must not mark its edits lost.
      keepEpoch.current++;
      if (keepTimer.current) clearTimeout(keepTimer.current);
    };
  }, []);

  // Edits kept from an earlier session stay unsaved whatever the provider says of its own.
  const setDirty = (dirty: boolean) => {
    reportedDirty.current = dirty;
    if (dirty) edits.current++;
    if (dirty || restored.current) scheduleKeep();
    else if (keptHere.current) void dropKept();
    const shown = dirty || restored.current;
    if (!!live.current.tab.isDirty !== shown) update({ isDirty: shown });
  };

  // The bytes go to the file the pane knows; `overwrite` is the user's answer to a file changed
  // on disk (written over what is there now) or gone (written again at its path).
  const writeDocument = async (bytes: Uint8Array, known: string, overwrite: DiskTrouble | null): Promise<string> => {
    const { tab: now } = live.current;
    const path = now.fullPath ?? "";
    if (overwrite === "gone") {
      await invoke("fs_write_file", bytes, { headers: { "x-file-path": encodeURIComponent(path) } });
      return sha256Hex(bytes);
    }
    const version = overwrite === "changed" ? (await readSnapshot(now, provider, false)).version : known;
    return invoke<string>("document_save", bytes, { headers: { "x-document-path": encodeURIComponent(path), "x-document-version": version } });
  };

  // `ask`: a save the user asked for, which asks in turn when the file changed or went away on
  // disk; an agent's save reports the refusal instead.
  const save = async (ask = true, overwrite: DiskTrouble | null = null): Promise<boolean> => {
    const { snapshot: snap, editable: canSave } = live.current;
    const view = session.current;
    if (!canSave || !snap || !view || savingNow.current) return false;
    savingNow.current = true;
    setSaving(true);
    const startedAt = edits.current;
    let trouble: DiskTrouble | null = null;
    try {
      const bytes = await view.save();
      const version = await writeDocument(bytes, snap.version, overwrite);
      const next = { ...snap, bytes, version, keptEdits: false };
      setSnapshot(next);
      setGone(false);
      view.saved(metadataOf(next));
      setSaveError(null);
      restored.current = false;
      if (edits.current === startedAt) {
        void dropKept();
        setDirty(false);
      } else {
        keepEpoch.current++;
        scheduleKeep();
      }
      return true;
    } catch (e) {
      const text = errorText(e);
      if (ask && !overwrite) trouble = text === CHANGED_CONFLICT ? "changed" : (await fileGone()) ? "gone" : null;
      setSaveError(trouble ? null : text);
      if (trouble === "gone") setGone(true);
      return false;
    } finally {
      savingNow.current = false;
      setSaving(false);
      if (trouble) void askAboutDisk(trouble);
    }
  };

  const fileGone = async () => {
    const path = live.current.tab.fullPath;
    return !!path && !(await invoke<boolean>("fs_exists", { path }).catch(() => true));
  };

  // Cancel, which loses nothing, has the focus.
  const askAboutDisk = async (trouble: DiskTrouble) => {
    const { tab: now } = live.current;
    if (trouble === "gone") {
      if (await chooseDialog(now.title, goneQuestion(now.fullPath ?? now.title), ["Save Anyway"])) await save(false, "gone");
      return;
    }
    const choice = await chooseDialog(now.title, CHANGED_QUESTION, ["Overwrite", "Reload"]);
    if (choice === "Overwrite") await save(false, "changed");
    else if (choice === "Reload") await reload(false);
  };

  // An agent's save waits for the user; a newer question answers the older one no, and so do
  // its deadline and closing the pane.
  const question = useRef<symbol | null>(null);
  const confirmAgentSave = (operation: string, deadline: number): Promise<boolean> => {
    if (question.current) dismissConfirm();
    const mine = Symbol("question");
    question.current = mine;
    const timer = setTimeout(() => question.current === mine && dismissConfirm(), Math.max(0, deadline - Date.now()));
    const text = `An agent ran "${operation}" on ${live.current.tab.title} and wants to save it. Saving writes every unsaved change in this document.`;
    return confirmDialog("Save changes from an agent?", text, "Save").finally(() => {
      clearTimeout(timer);
      if (question.current === mine) question.current = null;
    });
  };

  useEffect(() => {
    if (!tab.fullPath) return;
    return registerPane({
      paneId,
      scope,
      path: tab.fullPath,
      title: tab.title,
      provider,
      view: () => session.current,
      dirty: () => !!live.current.tab.isDirty,
      canSave: () => live.current.editable && !!live.current.snapshot,
      save: () => save(false),
      confirmSave: confirmAgentSave,
    });
  }, [paneId, scope, tab.fullPath, provider.id]);

  useEffect(
    () => () => {
      if (question.current) dismissConfirm();
    },
    [],
  );

  useEffect(() => {
    const onRequest = (e: Event) => {
      if ((e as CustomEvent).detail === paneId) void save();
    };
    window.addEventListener("document-save-request", onRequest);
    return () => window.removeEventListener("document-save-request", onRequest);
  }, [paneId]);

  const restartView = () => {
    setReady(false);
    setViewError(null);
    setViewKey((k) => k + 1);
  };
  // `ask`: whether unsaved edits need the question first (not when the user chose Reload already).
  const reload = async (ask = true) => {
    const dirty = !!live.current.tab.isDirty;
    if (ask && !(await confirmDiscard(dirty))) return;
    restored.current = false;
    // The kept copy goes before anything else: the program may end next.
    await dropKept(true);
    useTicket.current = false;
    if (dirty) update({ isDirty: false });
    restartView();
    setReloads((n) => n + 1);
  };

  const candidates = useMemo(() => registry().providers.filter((p) => fileTypeFor(p, ext)), [registry().providers, ext]);
  // Only the DOCX view reads a data URL; the others take the bytes, so a large PDF is never copied to Base64.
  const dataUrl = useMemo(() => (snapshot && provider.id === "quillmark.docx-preview" ? bytesToDataUrl(snapshot.bytes, snapshot.mimeType) : ""), [snapshot, provider.id]);
  const error = readError ?? viewError;
  const typeLabel = fileTypeFor(provider, ext)?.label || ext.toUpperCase();
  const Builtin = BUILTIN_VIEWERS[provider.id];
  useEffect(() => {
    if (!ready || Builtin) return;
    return documentViewReady(paneId, () => session.current?.focus());
  }, [ready, paneId, viewKey, provider.id]);
  const status = saving ? "Saving…" : tab.isDirty ? "Unsaved changes" : "Saved";

  return (
    <>
      <header class="document-header">
        <HeaderIcon name={tab.title} />
        <span class="document-title">{tab.title}</span>
        <span class="document-kind">
          {typeLabel} · {provider.name}
        </span>
        {editable ? (
          <>
            <span class="document-status">{status}</span>
            <button type="button" title="Save (Ctrl+S)" disabled={!tab.isDirty || saving || !ready} onClick={() => void save()}>
              Save
            </button>
          </>
        ) : (
          <span class="document-status">Read-only</span>
        )}
        <span class="document-actions">
          {candidates.length >= 2 && (
            <select
              aria-label="Open with"
              title="Open with"
              value={provider.id}
              onChange={async (e) => {
                const id = e.currentTarget.value;
                e.currentTarget.value = provider.id;
                if (!(await confirmDiscard(!!tab.isDirty))) return;
                restored.current = false;
                await dropKept(true);
                update({ document: { ...tab.document, providerId: id }, isDirty: false });
              }}
            >
              {candidates.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
          )}
          {openWindow && tab.fullPath && !tab.isDirty && (
            <button type="button" onClick={openWindow}>
              Open in new window
            </button>
          )}
          {tab.fullPath && (
            <button type="button" class={reading ? "document-spinning" : ""} onClick={() => void reload()}>
              Reload from disk
            </button>
          )}
        </span>
      </header>
      {saveError && (
        <div class="document-save-error" role="alert">
          {saveError}
        </div>
      )}
      {gone && editable && (
        <div class="document-gone" role="status">
          <span>{GONE_TEXT}</span>
          <button type="button" disabled={saving || !ready} onClick={() => void askAboutDisk("gone")}>
            Save again…
          </button>
        </div>
      )}
      <div class="document-body">
        {snapshot && !readError && (
          <div class="document-view" key={viewKey}>
            {Builtin ? (
              <Suspense fallback={null}>
                <Builtin snapshot={snapshot} dataUrl={dataUrl} title={tab.title} onReady={() => setReady(true)} onError={setViewError} />
              </Suspense>
            ) : (
              <ProviderFrame
                provider={provider}
                scope={scope}
                snapshot={snapshot}
                canEdit={editable}
                onSession={(s) => (session.current = s)}
                onReady={() => setReady(true)}
                onError={setViewError}
                onDirty={setDirty}
                onSaveRequest={() => void save()}
              />
            )}
          </div>
        )}
        {error ? (
          <div class="document-cover" role="alert">
            <strong>Could not open document</strong>
            <p>{error}</p>
            <button
              type="button"
              onClick={() => {
                useTicket.current = false;
                restartView();
                setReloads((n) => n + 1);
              }}
            >
              Try again
            </button>
          </div>
        ) : (
          !ready && <div class="document-cover">Opening with {provider.name}…</div>
        )}
      </div>
    </>
  );
}

// The file's icon in the explorer's icon style, as the file tree draws it.
function HeaderIcon({ name }: { name: string }) {
  return <FileIcon name={name} folder={false} style={useIconStyle()} />;
}
