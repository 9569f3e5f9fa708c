// Managed by Quillmark. Inert outside its PTYs; never reads conversation contents.
// A pi extension: in pi's interactive mode it writes which session runs in this Quillmark terminal
// (QUILLMARK_SESSION_REPORT), so the terminal can resume it. Errors are swallowed.
import { renameSync, writeFileSync } from "node:fs";

type SessionEvent = "session_start" | "agent_start" | "agent_end";

interface ExtensionContext {
  hasUI: boolean;
  cwd: string;
  sessionManager: {
    getSessionId(): string;
    getSessionFile(): string | undefined;
  };
}

interface ExtensionAPI {
  on(event: SessionEvent, handler: (event: unknown, ctx: ExtensionContext) => void): void;
}

// Launch flags carried over on resume (flag: takes a value).
const CARRIED_FLAGS: Record<string, boolean> = {
  "--tools": true,
  "-t": true,
  "--exclude-tools": true,
  "-xt": true,
  "--no-tools": false,
  "-nt": false,
  "--no-builtin-tools": false,
  "-nbt": false,
  "--no-mcp": false,
  "--plan": false,
};

function pickFlags(args: string[]): string[] {
  const picked: string[] = [];
  for (let i = 0; i < args.length && args[i] !== "--"; i++) {
    const arg = args[i];
    const name = arg.split("=", 1)[0];
    if (!(name in CARRIED_FLAGS)) continue;
    picked.push(arg);
    if (CARRIED_FLAGS[name] && !arg.includes("=") && i + 1 < args.length) picked.push(args[++i]);
  }
  return picked;
}

export default function quillmarkSession(pi: ExtensionAPI): void {
  const flags = pickFlags(process.argv.slice(2));
  const report = (_event: unknown, ctx: ExtensionContext): void => {
    try {
      const path = process.env.QUILLMARK_SESSION_REPORT;
      // Print and RPC runs (headless, subagents) have no UI and never own the terminal.
      if (!path || !ctx.hasUI) return;
      const body = JSON.stringify({
        agent: "pi",
        id: ctx.sessionManager.getSessionId(),
        path: ctx.sessionManager.getSessionFile(),
        cwd: ctx.cwd,
        flags,
      });
      const temporary = `${path}.${process.pid}.tmp`;
      writeFileSync(temporary, body);
      renameSync(temporary, path);
    } catch {
      // never fail the agent
    }
  };
  for (const event of ["session_start", "agent_start", "agent_end"] as const) pi.on(event, report);
}
