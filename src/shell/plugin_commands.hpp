#pragma once
// The shell's own "plugin:" commands, run after the permission set admitted them: windows, dialogs,
// the web engine's version and the opener here; the page database (storage::sql) and the rows that
// need no window system (shell_commands) through the dispatcher. Main thread.

#include "core/command.hpp"

namespace shell::plugin_commands {

// Answers the call (now or, for dialogs, when the user is done).
void run(app::CommandCall& call);

}  // namespace shell::plugin_commands
