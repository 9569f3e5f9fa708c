// A terminal tab's pane: an xterm.js emulator attached to the native session of the tab's session
// id. Mounted once per session id; a restart (new session id) mounts a new pane. The concerns live
// in their own hooks: the emulator and its add-ons, fitting, session health, input, history saving;
// this file wires them to the attach and to flow control.

import type { Terminal } from "@xterm/xterm";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { Banner } from "../shared/Banner";
import { recordError } from "../shared/crash";
import { invoke } from "../native";
import { scrollback } from "../records";
import type { Tab, TabStatus } from "../records/workspace";
import { promptLine } from "./agentInput";
import { attach, ensureArgs, type Attachment } from "./attach";
import { ChatView } from "./ChatView";
import { Acknowledger, type AckFn, WriteBatcher } from "./flowControl";
import { accepting } from "./health";
import { focusHeldElsewhere, typingElsewhere } from "./live";
import { usePaneMode } from "./paneMode";
import { dismissPaneNotice, onPaneNotice, paneNotice } from "./paneNotice";
import { MouseModes, launchProgram, programName } from "./protocol";
import { drawNow } from "./renderInternals";
import { useEmulator } from "./useEmulator";
import { useFit } from "./useFit";
import { useHistorySaving } from "./useHistorySaving";
import { useInput } from "./useInput";
import { useSessionHealth } from "./useSessionHealth";

export interface TerminalPaneProps {
  tab: Tab;
  active: boolean;
  home: () => Promise<string | null>;
  onStatus(status: TabStatus): void;
  onRestart(): void;
  onPermissionsOff(off: boolean): void;
}

// Device queries inside replayed or saved output must not be answered to the running program.
function writeHistorical(term: Terminal, data: Uint8Array | string): void {
  const swallow = () => true;
  const handlers = [
    term.parser.registerCsiHandler({ final: "c" }, swallow),
    term.parser.registerCsiHandler({ prefix: ">", final: "c" }, swallow),
    term.parser.registerCsiHandler({ prefix: "=", final: "c" }, swallow),
    term.parser.registerCsiHandler({ final: "n" }, swallow),
    term.parser.registerCsiHandler({ prefix: "?", final: "n" }, swallow),
  ];
  term.write(data, () => handlers.forEach((h) => h.dispose()));
}

export function TerminalPane(props: TerminalPaneProps) {
  const { tab } = props;
  const sessionId = tab.sessionId;
  const isAgent = !!tab.isAgent;
  const host = useRef<HTMLDivElement>(null);
  const loading = useRef<HTMLDivElement>(null);
  const live = useRef(props);
  live.current = props;
  const attachment = useRef<Attachment | null>(null);
  const modes = useRef(new MouseModes()).current;

  const [notice, setNotice] = useState(() => paneNotice(sessionId));
  useEffect(() => onPaneNotice(() => setNotice(paneNotice(sessionId))), []);
  useEffect(() => () => dismissPaneNotice(sessionId), []);
  const mode = usePaneMode(tab.id);
  const chat = isAgent && mode === "chat";
  const emulator = useEmulator(host, sessionId);
  const refit = useFit(host, emulator);
  const { term } = emulator;
  const [writes] = useState(
    () =>
      new WriteBatcher({
        write: (data, done) => term.write(data, done),
        synchronized: () => !emulator.disposed && term.modes.synchronizedOutputMode,
        afterFrame: (then) => requestAnimationFrame(() => then()),
        drawNow: () => drawNow(term),
      }),
  );
  const health = useSessionHealth(() => ({
    name: programName(launchProgram(tab.shellPath, tab.shellArgs).shell),
    isAgent,
    write: (text) => {
      emulator.open();
      writes.push(text, hideLoading);
    },
    reopen: () => emulator.open(),
    onStatus: (status) => live.current.onStatus(status),
    onRestart: () => live.current.onRestart(),
  }));
  const saving = useHistorySaving(emulator, sessionId, isAgent, modes);
  useInput(emulator, {
    sessionId,
    isAgent,
    accepting: () => accepting(health.current),
    attachment: () => attachment.current,
  });

  // The loading emblem stays until the first non-blank line appears in the visible rows.
  function hideLoading(): void {
    const overlay = loading.current;
    if (!overlay || overlay.hidden || emulator.disposed) return;
    const buffer = term.buffer.active;
    for (let i = 0; i < term.rows; i++) {
      if (buffer.getLine(buffer.viewportY + i)?.translateToString(true).trim()) {
        overlay.hidden = true;
        return;
      }
    }
  }

  useEffect(() => {
    const failed = (error: unknown) => recordError("terminal", error);
    const flow = new Acknowledger(sessionId, (args) => invoke("pty_ack", args) as ReturnType<AckFn>, failed);
    const onOutput = (bytes: Uint8Array) => {
      health.output();
      saving.changed();
      modes.feed(bytes);
      writes.push(bytes, () => {
        flow.parsedBytes(bytes.length);
        hideLoading();
      });
    };
    const sink = {
      write: (data: Uint8Array | string, historical: boolean) => {
        if (typeof data !== "string") modes.feed(data);
        if (historical) writeHistorical(term, data);
        else term.write(data);
        term.write("", hideLoading);
        saving.changed();
      },
      hasWidth: () => emulator.hasWidth(),
      fitSize: refit,
      resize: (cols: number, rows: number) => term.resize(cols, rows),
      afterWrites: (then: () => void) => term.write("", then),
    };
    let disposed = false;
    const letGo = () => {
      attachment.current?.detach();
      flow.detach();
    };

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
      flow,
      onOutput,
      onShown: () => health.output(),
      onExit: (running) => health.exited(running),
      onRestored: () => saving.restored(),
      cancelled: () => disposed,
    })
      .then((result) => {
        if (!result) return;
        attachment.current = result;
        health.attached();
        live.current.onPermissionsOff(result.permissionsOff);
        if (live.current.active && !focusHeldElsewhere() && !typingElsewhere()) emulator.focus();
      })
      .catch((error: Error) => {
        if (!disposed) health.failed(error.message);
      });

    const onDetach = () => letGo();
    window.addEventListener("terminal-detach-pty", onDetach);
    const element = host.current;
    const onPaneClick = () => {
      if (health.current.phase === "exited" && !isAgent) live.current.onRestart();
    };
    const onContextMenu = () => emulator.focus();
    element?.addEventListener("click", onPaneClick);
    element?.addEventListener("contextmenu", onContextMenu);

    return () => {
      console.log("terminal-tab", "dispose", sessionId, saving.save());
      disposed = true;
      letGo();
      window.removeEventListener("terminal-detach-pty", onDetach);
      element?.removeEventListener("click", onPaneClick);
      element?.removeEventListener("contextmenu", onContextMenu);
    };
  }, []);

  // At once with the render that shows the pane, before the next key is handled (a new pane's
  // emulator opens here already).
  useLayoutEffect(() => {
    if (props.active && !chat && !focusHeldElsewhere() && emulator.open()) emulator.focus();
  }, [props.active, chat]);

  // A prompt from the chat: the agent may have ended after its last answer, so its session is
  // ensured first. Failures show in the terminal view's session state, not in the chat.
  const sendPrompt = (text: string) => {
    const content = text.trim();
    if (!content) return;
    const ensured = !tab.shellPath
      ? Promise.resolve()
      : (attachment.current?.ensure() ?? props.home().then((home) => ensureArgs({ ...tab, isAgent }, home)).then((args) => invoke("pty_ensure", args)));
    ensured.then(() => invoke("pty_write", { sessionId, data: promptLine(content) })).catch((error) => recordError("terminal", error));
  };

  return (
    <div class={chat ? "terminal-pane terminal-pane-chat" : "terminal-pane"}>
      <div class="terminal-host" ref={host} />
      <div class="terminal-loading" ref={loading} aria-hidden="true">
        <span class="terminal-spinner" />
      </div>
      <Banner class="terminal-notice" text={notice} onDismiss={() => dismissPaneNotice(sessionId)} />
      {isAgent && <ChatView sessionId={sessionId} shown={chat} active={props.active} send={sendPrompt} />}
    </div>
  );
}
