// Managed by Quillmark. Observe the TUI selection, NOT server-global session events.
// An opencode plugin: inside a Quillmark terminal (QUILLMARK_SESSION_REPORT set) it writes the
// session the terminal interface shows, so the terminal can resume the conversation the user looks
// at. Errors are swallowed.
import { renameSync, writeFileSync } from "node:fs";

const POLL_MS = 250;

// `currentSession` answers the routed session id or undefined; `lookup` the loaded session.
function observe(currentSession, lookup) {
  const path = process.env.QUILLMARK_SESSION_REPORT;
  if (!path) return undefined;
  let last;
  const tick = () => {
    try {
      const id = currentSession();
      if (!id || id === last) return;
      const session = lookup(id);
      if (!session) return; // a route can precede the session data
      const body = JSON.stringify({ agent: "opencode", id, cwd: session.directory || process.cwd() });
      const temporary = `${path}.${process.pid}.tmp`;
      writeFileSync(temporary, body);
      renameSync(temporary, path);
      last = id;
    } catch {
      // never fail the agent
    }
  };
  const timer = setInterval(tick, POLL_MS);
  timer.unref?.();
  tick();
  return () => clearInterval(timer);
}

export default {
  id: "quillmark.session-selection",
  // The older interface: the router's current route and the data store.
  setup(api) {
    return observe(
      () => {
        const route = api?.router?.current;
        return route?.type === "session" ? route.sessionID : undefined;
      },
      (id) => api?.data?.session?.get?.(id),
    );
  },
  // The terminal interface: the current route, the state store and the lifecycle.
  async tui(api) {
    const stop = observe(
      () => {
        const route = api?.route?.current;
        return route?.name === "session" ? route.params?.sessionID : undefined;
      },
      (id) => api?.state?.session?.get?.(id),
    );
    if (stop) api?.lifecycle?.onDispose?.(stop);
  },
};
