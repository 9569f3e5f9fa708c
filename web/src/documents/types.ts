// What a document pane hands its viewer: the snapshot of the file and the ready and error reports.

export interface Snapshot {
  name: string;
  extension: string;
  mimeType: string;
  bytes: Uint8Array;
  version: string;
  // The bytes are unsaved edits kept from an earlier session, not the file's.
  keptEdits?: boolean;
}

export interface BuiltinViewerProps {
  snapshot: Snapshot;
  dataUrl: string;
  title: string;
  onReady(): void;
  onError(message: string): void;
}
