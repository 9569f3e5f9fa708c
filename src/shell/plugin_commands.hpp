#pragma once
// The shell's own "plugin:" commands (events, windows, app facts, paths, dialogs, opener, SQL),
// run after the permission set admitted them. Main thread.

#include "core/command.hpp"

namespace shell::plugin_commands {

// Answers the call (now or, for dialogs, when the user is done).
void run(app::CommandCall& call);

}  // namespace shell::plugin_commands
