// The browser preview's address field: a host without a scheme gets one (http for this machine,
// https otherwise); only http and https addresses with a host and without credentials open.

import { MAX_ADDRESS } from "../native/opener";

export const DEFAULT_ADDRESS = "http://localhost:3000";

const HOSTLIKE = /^(?:localhost|[^\s/:?#]+\.[^\s/:?#]+|\[[0-9a-fA-F:.]+\])(?::\d+)?(?:[/?#].*)?$/is;
const LOCAL = /^(?:localhost|127\.\d+\.\d+\.\d+|\[::1\])(?::\d+)?(?:[/?#]|$)/i;

export type Normalized = { ok: true; url: string } | { ok: false; error: string };

export function normalizeAddress(input: string): Normalized {
  const text = input.trim();
  if (!text || text.length > MAX_ADDRESS) return { ok: false, error: "Enter an HTTP or HTTPS address" };
  let address = text;
  if (HOSTLIKE.test(text)) address = (LOCAL.test(text) ? "http://" : "https://") + text;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return { ok: false, error: "Invalid browser address" };
  }
  if ((url.protocol !== "http:" && url.protocol !== "https:") || !url.hostname || url.username || url.password) {
    return { ok: false, error: "Only HTTP and HTTPS addresses without credentials are supported" };
  }
  return { ok: true, url: url.href };
}

// The field's first address: the shown page's when it is a web address.
export const startAddress = (pageUrl: string | undefined) => (pageUrl?.startsWith("http") ? pageUrl : DEFAULT_ADDRESS);
