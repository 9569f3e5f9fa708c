// A terminal tab's pane: an xterm.js emulator attached to the native session of the tab's session
// id. Mounted once per session id; a restart (new session id) mounts a new pane.

import { FitAddon } from "@xterm/addon-fit";
import { Terminal, type IDisposable } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { useEffect, useRef } from "preact/hooks";

import { confirmDialog } from "../app/confirm";
import { recordError } from "../app/crash";
import { openExternal } from "../app/links";
import { invoke } from "../native";
import { scrollback } from "../records";
import { settings, terminalSettings, onSettings } from "../records/settings";
import { currentScheme, onScheme } from "../theme/current";
import { terminalTheme } from "../theme/scheme";
import type { Tab, TabStatus } from "../workspace/types";
import { AgentLineEditor, stopLine } from "./agentInput";
import { attach, type Attachment } from "./attach";
import { fontSize, onFontSize } from "./fontSize";
import { InputQueue } from "./inputQueue";
import { clipboardAction } from "./keys";
import { liveTerminals, releaseWebglSlot, takeWebglSlot } from "./live";
import {
  AGENT_EXIT_WAIT_MS,
  HEALTH_CHECK_MS,
  MouseModes,
  RECONNECT_LIMIT,
  earlyExitText,
  exitText,
  historyToSave,
  launchProgram,
  programName,
  reconnectDelayMs,
  startFailureText,
  stuckText,
} from "./protocol";

export interface TerminalPaneProps {
  tab: Tab;
  active: boolean;
  home: () => Promise<string | null>;
  onStatus(status: TabStatus): void;
  onRestart(): void;
  onPermissionsOff(off: boolean): void;
}

const FONT_FAMILY = "'CaskaydiaCove NFM','Cascadia Code','JetBrains Mono','Consolas',monospace";
const utf8 = new TextDecoder();

// Device queries inside replayed or saved output must not be answered to the running program.
function writeHistorical(term: Terminal, data: Uint8Array | string): void {
  const swallow = () => true;
  const handlers: IDisposable[] = [
    term.parser.registerCsiHandler({ final: "c" }, swallow),
    term.parser.registerCsiHandler({ prefix: ">", final: "c" }, swallow),
    term.parser.registerCsiHandler({ prefix: "=", final: "c" }, swallow),
    term.parser.registerCsiHandler({ final: "n" }, swallow),
    term.parser.registerCsiHandler({ prefix: "?", final: "n" }, swallow),
  ];
  term.write(data, () => handlers.forEach((h) => h.dispose()));
}

const focusOnTabBar = () => document.activeElement?.getAttribute("role") === "tab";

export function TerminalPane(props: TerminalPaneProps) {
  const host = useRef<HTMLDivElement>(null);
  const live = useRef(props);
  live.current = props;
  const loading = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const { tab } = props;
    const sessionId = tab.sessionId;
    const isAgent = !!tab.isAgent;
    const name = programName(launchProgram(tab.shellPath, tab.shellArgs).shell);
    const status = (s: TabStatus) => live.current.onStatus(s);
    const scheme = currentScheme();
    const term = new Terminal({
      cursorBlink: true,
      fontSize: fontSize(),
      fontFamily: FONT_FAMILY,
      theme: terminalTheme(scheme),
      allowTransparency: false,
      scrollback: terminalSettings(settings()).scrollback,
      allowProposedApi: true,
      linkHandler: {
        activate: (_event, uri) => {
          void confirmDialog("Open link", `Do you want to navigate to ${uri}?\n\nWARNING: This link could potentially be dangerous`, "Open").then(
            (ok) => ok && openExternal(uri),
          );
        },
      },
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    liveTerminals.set(sessionId, term);

    const health = { disposed: false, dataReceived: false, alive: true, settled: false, retries: 0, timer: 0 as unknown as ReturnType<typeof setTimeout> };
    const modes = new MouseModes();
    const editor = new AgentLineEditor();
    const cleanups: Array<() => void> = [];
    let attachment: Attachment | null = null;
    let opened = false;
    let serialize: { serialize(o?: { scrollback?: number }): string } | null = null;

    const hasWidth = () => (host.current?.clientWidth ?? 0) > 0;
    const open = () => {
      if (opened || !host.current || !hasWidth()) return opened;
      term.open(host.current);
      opened = true;
      return true;
    };
    if (!open()) setTimeout(open, 100);

    // Add-ons that are not needed for the first frame load on demand.
    void import("@xterm/addon-unicode11").then(({ Unicode11Addon }) => {
      if (health.disposed) return;
      term.loadAddon(new Unicode11Addon());
      term.unicode.activeVersion = "11";
    });
    void import("@xterm/addon-serialize").then(({ SerializeAddon }) => {
      if (health.disposed) return;
      const addon = new SerializeAddon();
      term.loadAddon(addon);
      serialize = addon;
    });
    void import("@xterm/addon-web-links").then(({ WebLinksAddon }) => {
      if (!health.disposed) term.loadAddon(new WebLinksAddon((_e, uri) => openExternal(uri)));
    });
    void import("@xterm/addon-image").then(({ ImageAddon }) => {
      if (!health.disposed) term.loadAddon(new ImageAddon({ storageLimit: 32, pixelLimit: 4096 * 4096 }));
    });
    const webglTimer = setTimeout(() => {
      if (health.disposed || !opened || !hasWidth() || !takeWebglSlot()) return;
      import("@xterm/addon-webgl")
        .then(({ WebglAddon }) => {
          if (health.disposed) return releaseWebglSlot();
          // A preserved drawing buffer keeps the terminal in window snapshots.
          const webgl = new WebglAddon(true);
          webgl.onContextLoss(() => {
            webgl.dispose();
            releaseWebglSlot();
          });
          term.loadAddon(webgl);
          cleanups.push(() => {
            webgl.dispose();
            releaseWebglSlot();
          });
        })
        .catch((error) => {
          releaseWebglSlot();
          console.warn("[terminal] WebGL renderer unavailable", error);
        });
    }, 500);
    cleanups.push(() => clearTimeout(webglTimer));

    const refit = () => {
      if (!open()) return;
      try {
        fit.fit();
      } catch {
        // not laid out yet
      }
    };
    let fitTimer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      clearTimeout(fitTimer);
      fitTimer = setTimeout(refit, 50);
    });
    if (host.current) observer.observe(host.current);
    // Showing a pane changes its container's class or style, not always its size.
    const shown = new MutationObserver(() => {
      clearTimeout(fitTimer);
      fitTimer = setTimeout(refit, 50);
    });
    const container = host.current?.closest(".pane");
    if (container) shown.observe(container, { attributes: true, attributeFilter: ["class", "style"] });
    cleanups.push(() => {
      observer.disconnect();
      shown.disconnect();
      clearTimeout(fitTimer);
    });

    const hideLoading = () => {
      if (!loading.current) return;
      const buffer = term.buffer.active;
      for (let i = 0; i < term.rows; i++) {
        if (buffer.getLine(buffer.viewportY + i)?.translateToString(true).trim()) {
          loading.current.hidden = true;
          return;
        }
      }
    };
    const onOutput = (bytes: Uint8Array) => {
      health.dataReceived = true;
      modes.feed(utf8.decode(bytes, { stream: true }));
      term.write(bytes, hideLoading);
      status("running");
    };
    const sink = {
      write: (data: Uint8Array | string, historical: boolean) => {
        if (typeof data !== "string") modes.feed(utf8.decode(data));
        if (historical) writeHistorical(term, data);
        else term.write(data);
        term.write("", hideLoading);
      },
      hasWidth,
      fitSize: () => {
        refit();
        return opened ? { cols: term.cols, rows: term.rows } : null;
      },
      resize: (cols: number, rows: number) => term.resize(cols, rows),
    };

    const onExit = () => {
      if (isAgent) {
        health.retries = 0;
        if (!health.settled) {
          setTimeout(() => {
            if (!health.dataReceived && !health.settled && !health.disposed) attempt();
          }, AGENT_EXIT_WAIT_MS);
        }
        return;
      }
      health.alive = false;
      term.write(health.dataReceived ? exitText() : earlyExitText(name), hideLoading);
      status(health.dataReceived ? "idle" : "error");
    };

    const attempt = () => {
      health.retries++;
      if (health.retries > RECONNECT_LIMIT) {
        term.write(stuckText(), hideLoading);
        status("error");
        return;
      }
      status("reconnecting");
      setTimeout(() => {
        if (!health.dataReceived && !health.disposed) live.current.onRestart();
      }, reconnectDelayMs(health.retries));
    };
    health.timer = setTimeout(() => {
      if (health.disposed || health.dataReceived) return;
      if (!opened) open();
      if (!health.settled) attempt();
    }, HEALTH_CHECK_MS);
    cleanups.push(() => clearTimeout(health.timer));

    const input = new InputQueue(
      (data) => invoke("pty_write", { sessionId, data }),
      (error) => recordError("terminal", error),
    );
    const write = (data: string) => input.push(data);
    term.onData((data) => {
      if (isAgent) {
        for (const r of editor.feed(data)) {
          if (r.echo) term.write(r.echo);
          if (r.stop) write(stopLine());
          for (const line of r.prompts) {
            // The agent may have ended after its last answer: ensure it runs, then send the line.
            const { shell, args } = launchProgram(tab.shellPath, tab.shellArgs);
            void props
              .home()
              .then((home) =>
                invoke("pty_ensure", {
                  sessionId,
                  shell,
                  args,
                  cwd: tab.cwd || home || null,
                  env: Object.entries(tab.shellEnv ?? {}),
                  parseJsonl: true,
                  killOnAgentEnd: false,
                }),
              )
              .then(() => write(line))
              .catch((error) => recordError("terminal", error));
          }
        }
        return;
      }
      if (health.alive) write(data);
    });
    term.onResize(({ cols, rows }) => {
      if (health.settled) void invoke("pty_resize", { sessionId, cols, rows }).catch((error) => recordError("terminal", error));
    });

    term.attachCustomKeyEventHandler((e) => {
      if (e.type !== "keydown") return true;
      const action = clipboardAction(e, terminalSettings(settings()).clipboard, term.hasSelection());
      if (action === "copy") {
        navigator.clipboard.writeText(term.getSelection()).catch((error) => console.warn("[terminal] Copy failed", error));
        return false;
      }
      if (action === "paste") {
        navigator.clipboard
          .readText()
          .then((text) => text && term.paste(text))
          .catch((error) => console.warn("[terminal] Paste failed", error));
        return false;
      }
      return true;
    });

    cleanups.push(onFontSize((size) => {
      term.options.fontSize = size;
      refit();
    }));
    cleanups.push(onScheme((s) => (term.options.theme = terminalTheme(s))));
    cleanups.push(onSettings(() => (term.options.scrollback = terminalSettings(settings()).scrollback)));

    const saveHistory = (): number => {
      if (isAgent || !serialize) return 0;
      const text = historyToSave(serialize.serialize(), modes);
      scrollback().save(sessionId, text);
      return text.length;
    };
    const onSave = () => void saveHistory();
    const onDetach = () => attachment?.detach();
    window.addEventListener("terminal-save-scrollback", onSave);
    window.addEventListener("terminal-detach-pty", onDetach);
    cleanups.push(() => {
      window.removeEventListener("terminal-save-scrollback", onSave);
      window.removeEventListener("terminal-detach-pty", onDetach);
    });

    attach({
      sessionId,
      shellPath: tab.shellPath,
      shellArgs: tab.shellArgs,
      shellEnv: tab.shellEnv,
      cwd: tab.cwd,
      isAgent,
      sink,
      home: props.home,
      history: scrollback(),
      onOutput,
      onExit,
      cancelled: () => health.disposed,
    })
      .then((result) => {
        if (!result) return;
        attachment = result;
        health.settled = true;
        live.current.onPermissionsOff(result.permissionsOff);
        if (live.current.active && !focusOnTabBar()) term.focus();
        status("running");
      })
      .catch((error: Error) => {
        if (health.disposed) return;
        health.alive = false;
        open();
        term.write(startFailureText(name, error.message), hideLoading);
        status("error");
      });

    const onPaneClick = () => {
      if (!health.alive && !isAgent) live.current.onRestart();
    };
    const onContextMenu = () => term.focus();
    host.current?.addEventListener("click", onPaneClick);
    host.current?.addEventListener("contextmenu", onContextMenu);
    const element = host.current;
    cleanups.push(() => {
      element?.removeEventListener("click", onPaneClick);
      element?.removeEventListener("contextmenu", onContextMenu);
    });

    return () => {
      const saved = saveHistory();
      console.log("terminal-tab", "dispose", sessionId, saved);
      health.disposed = true;
      attachment?.detach();
      for (const cleanup of cleanups.splice(0)) cleanup();
      if (liveTerminals.get(sessionId) === term) liveTerminals.delete(sessionId);
      setTimeout(() => term.dispose(), 0);
    };
  }, [props.tab.sessionId]);

  useEffect(() => {
    if (!props.active) return;
    const term = liveTerminals.get(props.tab.sessionId);
    if (term && !focusOnTabBar()) term.focus();
  }, [props.active, props.tab.sessionId]);

  return (
    <div class="terminal-pane">
      <div class="terminal-host" ref={host} />
      <div class="terminal-loading" ref={loading} aria-hidden="true">
        <span class="terminal-spinner" />
      </div>
    </div>
  );
}
