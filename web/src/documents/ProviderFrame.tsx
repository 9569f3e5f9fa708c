// An installed provider's frame and its host session. The frame may run scripts on its own
// loopback origin only; it has no referrer, and the session answers nothing but that frame's
// window on that origin.

import { useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke } from "../native";
import { HostSession, LOAD_TIMEOUT_TEXT, type DocumentMetadata, type HostContext } from "./hostSession";
import type { Provider } from "./providers";
import type { Snapshot } from "./types";

export interface ProviderFrameProps {
  provider: Provider;
  scope: string;
  snapshot: Snapshot;
  canEdit: boolean;
  onSession(session: HostSession | null): void;
  onReady(): void;
  onError(message: string): void;
  onDirty(dirty: boolean): void;
  onSaveRequest(): void;
}

export const metadataOf = (s: Snapshot): DocumentMetadata => ({
  name: s.name,
  extension: s.extension,
  mimeType: s.mimeType,
  size: s.bytes.length,
  version: s.version,
  unsavedEdits: !!s.keptEdits,
});

function colour(style: CSSStyleDeclaration, name: string): string {
  const value = style.getPropertyValue(name).trim();
  return value ? `hsl(${value})` : "";
}

export function themeContext(): HostContext {
  const style = getComputedStyle(document.documentElement);
  return {
    theme: document.documentElement.classList.contains("dark") ? "dark" : "light",
    colors: {
      background: colour(style, "--background"),
      foreground: colour(style, "--foreground"),
      muted: colour(style, "--muted"),
      mutedForeground: colour(style, "--muted-foreground"),
      border: colour(style, "--border"),
      accent: colour(style, "--primary"),
    },
  };
}

export function ProviderFrame(props: ProviderFrameProps) {
  const { provider, scope, canEdit } = props;
  const frame = useRef<HTMLIFrameElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  const session = useRef<HostSession | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    let live = true;
    setUrl(null);
    invoke<string>("document_view_url", { provider: provider.id, scope }).then(
      (address) => {
        if (!live) return;
        const origin = new URL(address).origin;
        const s = new HostSession({
          frame: () => frame.current?.contentWindow ?? null,
          origin,
          canEdit,
          document: () => ({ metadata: metadataOf(latest.current.snapshot), bytes: latest.current.snapshot.bytes }),
          context: () => ({
            ...themeContext(),
            containerDimensions: { width: frame.current?.clientWidth ?? 0, height: frame.current?.clientHeight ?? 0 },
            locale: navigator.language,
          }),
          listen: (receive) => {
            const handler = (e: MessageEvent) => receive({ source: e.source, origin: e.origin, data: e.data });
            window.addEventListener("message", handler);
            return () => window.removeEventListener("message", handler);
          },
          onReady: () => latest.current.onReady(),
          onError: (m) => latest.current.onError(m),
          onDirty: (d) => latest.current.onDirty(d),
          onSaveRequest: () => latest.current.onSaveRequest(),
          onLoadTimeout: () => latest.current.onError(LOAD_TIMEOUT_TEXT),
        });
        session.current = s;
        latest.current.onSession(s);
        setUrl(address);
      },
      (e) => live && latest.current.onError(`Could not start ${provider.name}: ${errorText(e)}`),
    );
    return () => {
      live = false;
      session.current?.dispose();
      session.current = null;
      latest.current.onSession(null);
    };
  }, [provider.id, scope, canEdit]);

  useEffect(() => session.current?.documentChanged(), [props.snapshot.version]);

  useEffect(() => {
    const el = frame.current;
    if (!el) return;
    const observer = new ResizeObserver(() => session.current?.resized(el.clientWidth, el.clientHeight));
    observer.observe(el);
    const theme = new MutationObserver(() => session.current?.contextChanged(themeContext()));
    theme.observe(document.documentElement, { attributes: true, attributeFilter: ["class", "style"] });
    return () => {
      observer.disconnect();
      theme.disconnect();
    };
  }, [url]);

  if (!url) return null;
  return (
    <iframe
      ref={frame}
      class="document-frame"
      title={provider.name}
      src={url}
      sandbox="allow-scripts allow-same-origin"
      referrerpolicy="no-referrer"
    />
  );
}
