#pragma once
// The end of the program when the user's session ends or the main window goes. SIGTERM and SIGHUP
// (a logout, a shutdown, the launching terminal closing) and the destruction of the main window
// while other windows remain run one sequence: every page window hears "app-session-end", stores
// what it holds (pending writes, terminal histories, the terminals' session reports) and closes
// itself without asking; the program ends with status 0 when the last window has gone, or after
// BOUND_MS whatever the pages do. The terminals end with the program, after their windows saved them:
// the program waits (TERMINALS_END_MS at most) until every process of each terminal's session has ended.
//
// States: running -> ending (begin) -> exit. A signal or a window's end while ending changes nothing.

#include <string_view>

#include "core/shell.hpp"

namespace session_end {

inline constexpr std::string_view EVENT = "app-session-end";
// Long enough for the pages' last writes (an unsaved text of 32 MiB kept in its own file, written
// and synced on a loaded machine) and the session reports, short enough for a logout.
inline constexpr unsigned BOUND_MS = 10000;
// How long the program's end waits for its terminals: every process of a terminal's session that
// ignores the hang-up gets the kill signal after the pseudo-terminal layer's grace (250 ms) and is
// then seen to end; the rest is room for a loaded machine.
inline constexpr unsigned TERMINALS_END_MS = 3000;

// Routes SIGTERM and SIGHUP to `begin` on the main loop; called once at set-up.
void install(app::AppHandle app);

// Tells every window that the program ends and ends it after BOUND_MS at the latest.
void begin(app::AppHandle app);

bool ending();

}  // namespace session_end
