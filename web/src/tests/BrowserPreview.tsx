// The Browser view: an address of the user's own, shown by a child web view that the native side
// places over this surface. The surface is measured again in the next animation frame whenever it
// may have moved, been covered by a menu or dialog, or changed size.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { invoke, listen } from "../native";
import { normalizeAddress, startAddress } from "./address";
import { clipToWindow, PreviewCalls, type Placement } from "./previewCalls";

const OVERLAYS = '[role="dialog"], [role="alertdialog"], [role="menu"], dialog[open]';
const MEASURE_KEYS = new Set(["Escape", "Tab", "Enter", " "]);
const WINDOW_TRIGGERS = ["resize", "scroll", "wheel", "blur", "contextmenu", "mousedown", "click"] as const;

const inDesktopShell = () => typeof location !== "undefined" && location.protocol === "app:";

function placement(el: HTMLElement): Placement {
  const rect = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  const visible =
    rect.width > 0 && rect.height > 0 && document.visibilityState !== "hidden" && style.visibility !== "hidden" && style.display !== "none" && style.opacity !== "0" && !document.querySelector(OVERLAYS);
  return { visible, bounds: clipToWindow(rect, window.innerWidth, window.innerHeight) };
}

export function BrowserPreview({ pageUrl, onLive }: { pageUrl: string | undefined; onLive: () => void }) {
  const previewId = useMemo(() => crypto.randomUUID(), []);
  const surface = useRef<HTMLDivElement>(null);
  const [address, setAddress] = useState(() => startAddress(pageUrl));
  const [loading, setLoading] = useState(false);
  const [opened, setOpened] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const desktop = inDesktopShell();

  const calls = useMemo(() => {
    if (!desktop) return null;
    const ready = listen<{ url?: unknown; loading?: unknown }>(`test-preview-${previewId}`, (e) => {
      if (typeof e.payload?.url === "string") setAddress(e.payload.url);
      if (typeof e.payload?.loading === "boolean") setLoading(e.payload.loading);
    });
    const calls = new PreviewCalls(ready, (args) => invoke("test_preview", { previewId, ...args }), setError);
    return Object.assign(calls, { ready });
  }, [previewId]);

  useEffect(() => {
    if (!calls) return;
    return () => {
      void calls.close();
      void calls.ready.then((stop) => stop(), () => undefined);
    };
  }, [calls]);

  // Re-measuring after anything that may move or cover the surface.
  useEffect(() => {
    const el = surface.current;
    if (!calls || !el) return;
    let frame = 0;
    const measure = () => {
      if (frame || !calls.hasOpened) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (surface.current) calls.layout(placement(surface.current));
      });
    };
    const onKey = (ev: KeyboardEvent) => MEASURE_KEYS.has(ev.key) && measure();
    const resize = new ResizeObserver(measure);
    resize.observe(el);
    const children = new MutationObserver(measure);
    children.observe(document.body, { childList: true });
    const root = document.getElementById("app");
    if (root) children.observe(root, { childList: true, subtree: false });
    for (const name of WINDOW_TRIGGERS) window.addEventListener(name, measure, true);
    window.addEventListener("keydown", onKey, true);
    document.addEventListener("visibilitychange", measure);
    return () => {
      cancelAnimationFrame(frame);
      resize.disconnect();
      children.disconnect();
      for (const name of WINDOW_TRIGGERS) window.removeEventListener(name, measure, true);
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("visibilitychange", measure);
    };
  }, [calls]);

  const go = (ev?: Event) => {
    ev?.preventDefault();
    const el = surface.current;
    if (!calls || !el) return;
    const target = normalizeAddress(address);
    if (!target.ok) {
      setError(target.error);
      return;
    }
    setAddress(target.url);
    calls.go(target.url, placement(el));
    if (calls.hasOpened) setOpened(true);
  };

  return (
    <div class="test-preview">
      <form class="test-preview-bar" onSubmit={go}>
        <button type="button" title="Go back" aria-label="Go back" disabled={!opened} onClick={() => calls?.step("back")}>
          ←
        </button>
        <button type="button" title="Go forward" aria-label="Go forward" disabled={!opened} onClick={() => calls?.step("forward")}>
          →
        </button>
        <button type="button" title="Reload page" aria-label="Reload page" disabled={!opened} onClick={() => calls?.step("reload")}>
          ↻
        </button>
        <input class="test-preview-address" aria-label="Address" spellcheck={false} value={address} onInput={(e) => setAddress((e.target as HTMLInputElement).value)} />
        <button type="submit" disabled={loading || !desktop}>
          {loading ? <span class="test-spinner" aria-label="Loading" /> : "Go"}
        </button>
        <button type="button" onClick={onLive}>
          Live tests
        </button>
      </form>
      {error && (
        <p class="test-error-text" role="alert">
          {error}
        </p>
      )}
      <div class="test-preview-surface" ref={surface}>
        {!desktop ? (
          <div class="test-empty">
            <strong>Browser preview is available in the desktop app</strong>
            <p>Use Live tests to follow your test runner's pages here.</p>
          </div>
        ) : (
          !opened && (
            <div class="test-empty">
              <strong>Open your app in the browser</strong>
              <p>Enter your app's address and press Go. This preview has its own session; live tests show the pages controlled by your test runner.</p>
            </div>
          )
        )}
      </div>
    </div>
  );
}
