// Document providers as the page knows them: the three built-in viewers, listed first, and the
// installed providers with their manifests. A provider is "included" when it is installed and
// its id begins with "app.quillmark.".

export interface FileType {
  label: string;
  extensions: string[];
  mimeTypes: string[];
}

// As the manifest declares it (name, description, input schema); agents are told these.
export interface Operation {
  name: string;
  [member: string]: unknown;
}

export interface Provider {
  id: string;
  name: string;
  version: string;
  description: string;
  fileTypes: FileType[];
  capabilities: string[];
  operations: Operation[];
  maxBytes: number;
  source: "builtin" | "installed";
}

const MIB = 1024 * 1024;
const builtin = (id: string, name: string, description: string, fileTypes: FileType[], maxBytes: number): Provider => ({
  id,
  name,
  version: "1.0.0",
  description,
  fileTypes,
  capabilities: ["view"],
  operations: [],
  maxBytes,
  source: "builtin",
});

export const BUILTIN_PROVIDERS: Provider[] = [
  builtin(
    "quillmark.docx-preview",
    "Word document preview",
    "Read-only DOCX rendering. Works without Microsoft Word.",
    [{ label: "DOCX document", extensions: ["docx"], mimeTypes: ["application/vnd.openxmlformats-officedocument.wordprocessingml.document"] }],
    25 * MIB,
  ),
  builtin(
    "quillmark.spreadsheet-preview",
    "Spreadsheet preview",
    "First worksheet of XLSX workbooks and delimited text tables.",
    [
      { label: "Workbook", extensions: ["xlsx", "xls"], mimeTypes: ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "application/vnd.ms-excel"] },
      { label: "CSV table", extensions: ["csv"], mimeTypes: ["text/csv"] },
      { label: "TSV table", extensions: ["tsv"], mimeTypes: ["text/tab-separated-values"] },
    ],
    25 * MIB,
  ),
  builtin("quillmark.pdf-viewer", "PDF viewer", "The webview's built-in PDF viewer.", [{ label: "PDF document", extensions: ["pdf"], mimeTypes: ["application/pdf"] }], 32 * MIB),
];

export const isIncluded = (p: Provider) => p.source === "installed" && p.id.startsWith("app.quillmark.");
export const canEdit = (p: Provider) => p.capabilities.includes("edit");

// An extension key: trimmed, lower case, without leading dots.
export const extensionKey = (extension: string) => extension.trim().toLowerCase().replace(/^\.+/, "");

export const fileTypeFor = (p: Provider, key: string) => p.fileTypes.find((t) => t.extensions.includes(key));
export const mimeTypeFor = (p: Provider, key: string) => fileTypeFor(p, key)?.mimeTypes[0] ?? "application/octet-stream";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

// An installed provider from its manifest as `document_providers_list` answers it.
export function fromManifest(manifest: unknown): Provider | null {
  if (!isObject(manifest) || typeof manifest.id !== "string" || typeof manifest.name !== "string") return null;
  return {
    id: manifest.id,
    name: manifest.name,
    version: typeof manifest.version === "string" ? manifest.version : "",
    description: typeof manifest.description === "string" ? manifest.description : "",
    fileTypes: (Array.isArray(manifest.fileTypes) ? manifest.fileTypes : []).filter(isObject).map((t) => ({
      label: typeof t.label === "string" ? t.label : "",
      extensions: texts(t.extensions).map(extensionKey),
      mimeTypes: texts(t.mimeTypes),
    })),
    capabilities: texts(manifest.capabilities),
    operations: (Array.isArray(manifest.operations) ? manifest.operations : [])
      .filter(isObject)
      .filter((o): o is Operation => typeof o.name === "string"),
    maxBytes: typeof manifest.maxBytes === "number" ? manifest.maxBytes : 16 * MIB,
    source: "installed",
  };
}
