// External links: a left or middle click on an anchor of another origin opens the address with
// the system's handler when the opener's rule allows it (http or https, a host, no user name or
// password, at most 8,192 characters); otherwise the click does nothing.

import { openUrl } from "../native";

export function openExternal(address: string): void {
  openUrl(address).catch((error) => console.warn("[links] Could not open browser", error));
}

export function installLinkHandler(): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.button !== 0 && event.button !== 1) return;
    const target = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!(target instanceof HTMLAnchorElement)) return;
    let url: URL;
    try {
      url = new URL(target.href, location.href);
    } catch {
      event.preventDefault();
      return;
    }
    if (url.origin === location.origin) return;
    event.preventDefault();
    openExternal(target.href);
  };
  document.addEventListener("click", onClick, true);
  document.addEventListener("auxclick", onClick, true);
  return () => {
    document.removeEventListener("click", onClick, true);
    document.removeEventListener("auxclick", onClick, true);
  };
}
