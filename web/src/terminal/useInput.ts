// The pane's input: keystrokes to the program in order (plain terminals), a locally edited line sent
// as JSON lines (own-agent tabs), size changes, and the clipboard shortcuts.

import { useEffect } from "preact/hooks";

import { recordError } from "../shared/crash";
import { invoke } from "../native";
import { settings, terminalSettings } from "../records/settings";
import { AgentLineEditor, stopLine } from "./agentInput";
import type { Attachment } from "./attach";
import { InputQueue } from "./inputQueue";
import { clipboardAction } from "./keys";
import type { Emulator } from "./useEmulator";

export interface InputTarget {
  sessionId: string;
  isAgent: boolean;
  // whether the program may still read input
  accepting(): boolean;
  // the completed attach, or null before it
  attachment(): Attachment | null;
}

export function useInput(emulator: Emulator, target: InputTarget): void {
  useEffect(() => {
    const { term } = emulator;
    const { sessionId } = target;
    const failed = (error: unknown) => recordError("terminal", error);
    const input = new InputQueue((data) => invoke("pty_write", { sessionId, data }), failed);
    const editor = new AgentLineEditor();

    const agentInput = (data: string) => {
      for (const r of editor.feed(data)) {
        if (r.echo) term.write(r.echo);
        if (r.stop) input.push(stopLine());
        for (const line of r.prompts) {
          // The agent may have ended after its last answer: ensure it runs, then send the line.
          const ensured = target.attachment()?.ensure() ?? Promise.resolve();
          ensured.then(() => input.push(line)).catch(failed);
        }
      }
    };
    const onData = term.onData((data) => {
      if (target.isAgent) agentInput(data);
      else if (target.accepting()) input.push(data);
    });
    const onResize = term.onResize(({ cols, rows }) => {
      if (target.attachment()) void invoke("pty_resize", { sessionId, cols, rows }).catch(failed);
    });

    term.attachCustomKeyEventHandler((e) => {
      if (e.type !== "keydown") return true;
      const action = clipboardAction(e, terminalSettings(settings()).clipboard, term.hasSelection());
      if (action === "copy") {
        navigator.clipboard.writeText(term.getSelection()).catch((error) => console.warn("[terminal] Copy failed", error));
        return false;
      }
      // The engine's own Paste follows a paste key and hands the clipboard to the emulator, which
      // brackets it when the program asked; reading the clipboard here as well inserted it twice.
      return action !== "paste";
    });
    return () => {
      onData.dispose();
      onResize.dispose();
    };
  }, []);
}
