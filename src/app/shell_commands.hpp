#pragma once
// The shell's "plugin:" commands that need no window system: the application's facts, the page's
// event emits and listener bookkeeping, and path arithmetic. Rows for app::dispatch, sorted by
// name_order; every one runs at once on the main thread. Windows, dialogs and the web engine's
// facts stay with the shell.
//
// Arguments (JSON object): event listen/unlisten {event}; emit {event, payload?};
// emit_to {event, target, payload?}; path resolve_directory {directory, path?};
// basename {path, ext?}; dirname, extname, is_absolute, normalize {path}; join, resolve {paths}.

#include <span>

#include "core/command.hpp"

namespace shell_commands {

std::span<const app::CommandSpec> commands();

}  // namespace shell_commands
