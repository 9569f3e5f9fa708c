// Documents an agent hands over ("document-open-request"): a document tab when a provider serves
// the extension; else, from the ticket's bytes, an image tab, a text tab for strict UTF-8, or a
// document tab. Every outcome, failures included, is acknowledged.

import type { Choice } from "./choice";
import { extensionKey } from "./providers";
import { bytesToDataUrl } from "./dataUrl";

export interface OpenAnnouncement {
  ticket: string;
  project: string;
  terminal: string;
  path: string;
  name: string;
  size: number;
  sha256: string;
}

export interface OpenedTab {
  title: string;
  path: string;
  fullPath: string;
  extension: string;
  groupId: string;
  content: string;
  document?: { providerId?: string };
  documentTicket?: string;
  imageSrc?: string;
  isImage?: boolean;
}

export type Acknowledgement = { openedIn: "document" | "editor"; operations?: unknown[] } | { error: string };

export interface HandoverDeps {
  groupExists(project: string): boolean;
  choose(extension: string): Choice;
  readTicket(ticket: string): Promise<ArrayBuffer>;
  open(tab: OpenedTab): void;
  ack(ticket: string, ack: Acknowledgement): void;
}

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "svg", "webp", "bmp", "ico", "avif"]);
const IMAGE_MIME: Record<string, string> = { svg: "image/svg+xml", jpg: "image/jpeg", ico: "image/x-icon" };
const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

export async function handleOpenRequest(a: OpenAnnouncement, deps: HandoverDeps): Promise<void> {
  try {
    deps.ack(a.ticket, await open(a, deps));
  } catch (e) {
    deps.ack(a.ticket, { error: e instanceof Error ? e.message : String(e) });
  }
}

async function open(a: OpenAnnouncement, deps: HandoverDeps): Promise<Acknowledgement> {
  if (!deps.groupExists(a.project)) return { error: "The source terminal's project is no longer open in Quillmark." };
  const dot = a.name.lastIndexOf(".");
  const extension = dot > 0 ? extensionKey(a.name.slice(dot + 1)) : "";
  const base: OpenedTab = { title: a.name, path: a.name, fullPath: a.path, extension, groupId: a.project, content: "" };
  const choice = deps.choose(extension);
  if (choice.kind !== "none") {
    deps.open({ ...base, document: {}, documentTicket: a.ticket });
    return { openedIn: "document", operations: choice.kind === "use" ? choice.provider.operations : [] };
  }
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await deps.readTicket(a.ticket));
  } catch {
    return { error: "The authorized snapshot is no longer available." };
  }
  if (IMAGE_EXTENSIONS.has(extension)) {
    deps.open({ ...base, isImage: true, imageSrc: bytesToDataUrl(bytes, IMAGE_MIME[extension] ?? `image/${extension}`) });
    return { openedIn: "editor" };
  }
  let text: string | null = null;
  try {
    text = strictUtf8.decode(bytes);
  } catch {
    text = null;
  }
  if (text !== null) {
    deps.open({ ...base, content: text });
    return { openedIn: "editor" };
  }
  deps.open({ ...base, document: {}, documentTicket: a.ticket });
  return { openedIn: "document", operations: [] };
}
