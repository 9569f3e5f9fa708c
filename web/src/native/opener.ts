// Opening addresses with the system's handler. Only http(s) addresses with a host name, without a
// user name or password, of at most 8,192 characters (as written and as parsed); the shell checks
// the same rule again.

import { invoke } from "./ipc";

export const MAX_ADDRESS = 8192;

export function isOpenableUrl(address: string): boolean {
  if (address.length > MAX_ADDRESS) return false;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.href.length > MAX_ADDRESS) return false;
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  if (!url.hostname) return false;
  return !url.username && !url.password;
}

export async function openUrl(address: string): Promise<boolean> {
  if (!isOpenableUrl(address)) return false;
  await invoke("plugin:shell|open", { path: address });
  return true;
}
