// The system's file and message dialogs.

import { invoke } from "./ipc";

export interface FileFilter {
  name: string;
  extensions: string[];
}
export interface OpenOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
  defaultPath?: string;
}
export interface SaveOptions {
  title?: string;
  filters?: FileFilter[];
  defaultPath?: string;
}
export interface MessageOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

// The chosen path (or paths with `multiple`), or null when the dialog was cancelled.
export function openDialog(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { ...options });
}
export function saveDialog(options: SaveOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { ...options });
}
// True when the user pressed the OK button.
export function message(text: string, options: MessageOptions = {}): Promise<boolean> {
  return invoke("plugin:dialog|message", { message: text, ...options });
}
