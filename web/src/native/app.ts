// Facts about the application, and the user's folders.

import { invoke } from "./ipc";

export const getName = () => invoke<string>("plugin:app|name");
export const getVersion = () => invoke<string>("plugin:app|version");
export const getIdentifier = () => invoke<string>("plugin:app|identifier");
export const homeDir = () => invoke<string>("plugin:path|resolve_directory", { directory: "home" });
export const appDataDir = () => invoke<string>("plugin:path|resolve_directory", { directory: "appData" });
// Where crash and hang reports are written: "Quillmark/logs" in the user configuration folder.
export const logsDir = () => invoke<string>("plugin:path|resolve_directory", { directory: "config", path: "Quillmark/logs" });
export const joinPath = (...paths: string[]) => invoke<string>("plugin:path|join", { paths });
