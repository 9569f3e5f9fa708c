// The picture of an image tab, only ever through <img> (an SVG's scripts never run): fitted and
// centred, zoomed by wheel and buttons, dragged when larger than its place.

import { useEffect, useRef, useState } from "preact/hooks";

import { BUTTON_STEP, clampZoom, MAX_ZOOM, MIN_ZOOM, wheelZoom } from "./imageZoom";
import "./viewers.css";

export function ImageViewer({ src, alt }: { src: string; alt: string }) {
  const [zoom, setZoom] = useState(1);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const drag = useRef<{ x: number; y: number; ox: number; oy: number } | null>(null);
  const reset = () => {
    setZoom(1);
    setOffset({ x: 0, y: 0 });
  };
  useEffect(() => {
    reset();
    setFailed(false);
  }, [src]);
  useEffect(() => {
    if (zoom <= 1) setOffset({ x: 0, y: 0 });
  }, [zoom]);

  if (failed) {
    return (
      <div class="image-viewer viewer-notice" data-testid="image-viewer">
        <strong>Failed to load image</strong>
        <button
          type="button"
          onClick={() => {
            reset();
            setFailed(false);
            setAttempt((n) => n + 1);
          }}
        >
          Retry
        </button>
      </div>
    );
  }
  return (
    <div class="image-viewer" data-testid="image-viewer">
      <div class="image-viewer-bar">
        <button type="button" title="Zoom out" aria-label="Zoom out" disabled={zoom <= MIN_ZOOM} onClick={() => setZoom((z) => clampZoom(z - BUTTON_STEP))}>
          −
        </button>
        <span class="image-viewer-zoom">{Math.round(zoom * 100)}%</span>
        <button type="button" title="Zoom in" aria-label="Zoom in" disabled={zoom >= MAX_ZOOM} onClick={() => setZoom((z) => clampZoom(z + BUTTON_STEP))}>
          +
        </button>
        <button type="button" onClick={reset}>
          Reset
        </button>
      </div>
      <div
        class={`image-viewer-stage${zoom > 1 ? " image-viewer-draggable" : ""}`}
        onWheel={(e) => {
          e.preventDefault();
          setZoom((z) => wheelZoom(z, e.deltaY));
        }}
        onMouseDown={(e) => {
          if (zoom <= 1 || e.button !== 0) return;
          e.preventDefault();
          drag.current = { x: e.clientX, y: e.clientY, ox: offset.x, oy: offset.y };
        }}
        onMouseMove={(e) => {
          const d = drag.current;
          if (d) setOffset({ x: d.ox + e.clientX - d.x, y: d.oy + e.clientY - d.y });
        }}
        onMouseUp={() => (drag.current = null)}
        onMouseLeave={() => (drag.current = null)}
      >
        <img
          key={attempt}
          class="file-image image-viewer-picture"
          src={src}
          alt={alt}
          draggable={false}
          style={{ transform: `translate(${offset.x}px, ${offset.y}px) scale(${zoom})` }}
          onError={() => setFailed(true)}
        />
      </div>
    </div>
  );
}
