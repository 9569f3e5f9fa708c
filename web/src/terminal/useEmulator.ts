// The pane's emulator: xterm.js with its options, the add-ons (loaded on demand, the WebGL renderer
// when a slot is free), the settings it follows while it lives, and its disposal.

import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { useEffect, useState, type MutableRef } from "preact/hooks";

import { confirmDialog } from "../shared/confirm";
import { openExternal } from "../shared/links";
import { settings, terminalSettings, onSettings } from "../records/settings";
import { currentTransparency, onScheme, terminalColors } from "../theme/current";
import { FONT_FAMILY } from "./font";
import { fontSize, onFontSize } from "./fontSize";
import { liveTerminals, releaseWebglSlot, takeWebglSlot } from "./live";
import { skipEmptySelectionRedraws } from "./renderInternals";

// A pane mounted inside a container that is still being laid out has no width yet; one retry a
// moment later catches the common case, and the health check reopens it when that was not enough.
const OPEN_RETRY_MS = 100;
// The WebGL renderer waits until the first frames are drawn: creating its context costs more than
// the whole start of the pane, and a pane closed at once never needs it.
const WEBGL_DELAY_MS = 500;
const IMAGE_STORAGE_MB = 32;
const IMAGE_PIXEL_LIMIT = 4096 * 4096;

export class Emulator {
  readonly term: Terminal;
  readonly fit = new FitAddon();
  private opened = false;
  private gone = false;
  private serializer: { serialize(): string } | null = null;

  constructor(private readonly host: MutableRef<HTMLDivElement | null>) {
    this.term = new Terminal({
      cursorBlink: true,
      fontSize: fontSize(),
      fontFamily: FONT_FAMILY,
      theme: terminalColors(),
      allowTransparency: currentTransparency().enabled,
      scrollback: terminalSettings(settings()).scrollback,
      allowProposedApi: true,
      linkHandler: {
        activate: (_event, uri) => {
          void confirmDialog(
            "Open link",
            `Do you want to navigate to ${uri}?\n\nWARNING: This link could potentially be dangerous`,
            "Open",
          ).then((ok) => ok && openExternal(uri));
        },
      },
    });
    this.term.loadAddon(this.fit);
  }

  get disposed(): boolean {
    return this.gone;
  }

  get isOpen(): boolean {
    return this.opened;
  }

  hasWidth(): boolean {
    return (this.host.current?.clientWidth ?? 0) > 0;
  }

  // Opens the emulator in the pane once the pane has a width; answers whether it is open.
  open(): boolean {
    if (this.opened || this.gone || !this.host.current || !this.hasWidth()) return this.opened;
    this.term.open(this.host.current);
    skipEmptySelectionRedraws(this.term);
    this.opened = true;
    return true;
  }

  // The screen and history, once the serialize add-on has loaded.
  serialize(): string | null {
    return this.serializer?.serialize() ?? null;
  }

  focus(): void {
    if (!this.gone) this.term.focus();
  }

  // Add-ons that the first frame does not need load on demand.
  loadAddOns(): () => void {
    void import("@xterm/addon-unicode11").then(({ Unicode11Addon }) => {
      if (this.gone) return;
      this.term.loadAddon(new Unicode11Addon());
      this.term.unicode.activeVersion = "11";
    });
    void import("@xterm/addon-serialize").then(({ SerializeAddon }) => {
      if (this.gone) return;
      const addon = new SerializeAddon();
      this.term.loadAddon(addon);
      this.serializer = addon;
    });
    void import("@xterm/addon-web-links").then(({ WebLinksAddon }) => {
      if (!this.gone) this.term.loadAddon(new WebLinksAddon((_e, uri) => openExternal(uri)));
    });
    void import("@xterm/addon-image").then(({ ImageAddon }) => {
      if (!this.gone) this.term.loadAddon(new ImageAddon({ storageLimit: IMAGE_STORAGE_MB, pixelLimit: IMAGE_PIXEL_LIMIT }));
    });
    let releaseWebgl: (() => void) | null = null;
    const timer = setTimeout(() => {
      if (this.gone || !this.opened || !this.hasWidth() || !takeWebglSlot()) return;
      // The slot is freed exactly once, whichever comes first: a lost context or the pane's end.
      let held = true;
      const release = (webgl?: { dispose(): void }) => {
        if (!held) return;
        held = false;
        webgl?.dispose();
        releaseWebglSlot();
      };
      releaseWebgl = () => release();
      import("@xterm/addon-webgl")
        .then(({ WebglAddon }) => {
          if (this.gone) return release();
          // A preserved drawing buffer keeps the terminal in window snapshots.
          const webgl = new WebglAddon(true);
          webgl.onContextLoss(() => release(webgl));
          this.term.loadAddon(webgl);
          releaseWebgl = () => release(webgl);
        })
        .catch((error) => {
          release();
          console.warn("[terminal] WebGL renderer unavailable", error);
        });
    }, WEBGL_DELAY_MS);
    return () => {
      clearTimeout(timer);
      releaseWebgl?.();
    };
  }

  // Scrollback, colours and the font size follow their settings while the pane lives.
  followSettings(refit: () => void): () => void {
    // A face that arrives after the cell was measured changes the cell: refit then.
    const fontsArrived = () => refit();
    document.fonts.addEventListener("loadingdone", fontsArrived);
    const stops = [
      () => document.fonts.removeEventListener("loadingdone", fontsArrived),
      onFontSize((size) => {
        this.term.options.fontSize = size;
        refit();
      }),
      onScheme(() => {
        this.term.options.allowTransparency = currentTransparency().enabled;
        this.term.options.theme = terminalColors();
      }),
      onSettings(() => (this.term.options.scrollback = terminalSettings(settings()).scrollback)),
    ];
    return () => stops.forEach((stop) => stop());
  }

  dispose(): void {
    this.gone = true;
    // Disposing inside the unmount would tear the renderer down while Preact still removes nodes.
    setTimeout(() => this.term.dispose(), 0);
  }
}

// One emulator per mounted pane (a pane is keyed by its session id), registered as a live terminal.
export function useEmulator(host: MutableRef<HTMLDivElement | null>, sessionId: string): Emulator {
  const [emulator] = useState(() => new Emulator(host));
  useEffect(() => {
    liveTerminals.set(sessionId, emulator.term);
    if (!emulator.open()) setTimeout(() => emulator.open(), OPEN_RETRY_MS);
    const dropAddOns = emulator.loadAddOns();
    return () => {
      dropAddOns();
      if (liveTerminals.get(sessionId) === emulator.term) liveTerminals.delete(sessionId);
      emulator.dispose();
    };
  }, []);
  return emulator;
}
