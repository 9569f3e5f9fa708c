#pragma once
// The one entry of page commands: refusals first, then dispatch by exact name to the command table.

#include <cstddef>
#include <span>
#include <string_view>

#include "core/command.hpp"

namespace app {

inline constexpr std::string_view APP_ORIGIN = "app://localhost";
// Where the page's files are served from: every address of a page window starts with it.
inline constexpr std::string_view APP_PAGE_PREFIX = "app://localhost/";
// The answer to any command from a plugin view or a document frame.
inline constexpr std::string_view PLUGIN_VIEW_REFUSAL = "Application commands are unavailable in plugin views";

// The largest request body a command takes. Its arguments are held about twice over while they are
// parsed; the largest legitimate bodies (a document or a file being saved) stay well below.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{128} << 20;
inline constexpr std::string_view BODY_TOO_LARGE = "The command's arguments are larger than 128 MiB";

// Every page command, sorted by name_order.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive, allocation-free lookup in a table sorted by name_order.
const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table);

// Runs `call` when its name is in `table`: immediate commands now, task commands on the runtime.
// Returns false, leaving `call` untouched, when no command has that name; the shell then answers
// "Command {} not found". Otherwise the call has been taken and will be answered exactly once.
bool dispatch(CommandCall& call, std::span<const CommandSpec> table);

// The command handler: refuses calls from plugin views, document frames and browser previews and
// bodies over MAX_BODY_BYTES, then dispatches to command_table().
bool handle_command(CommandCall& call);

// The shell's answer for a name that matches no command.
std::string not_found(std::string_view name);

// Commands with no operation outside the dispatcher.
void pong();
void app_background_quit_started();
// Page command `window_paste`: the calling window's own Paste, so that a menu's "Paste" reads the
// system clipboard as the paste keys do (the page's clipboard reader sees only its own copies).
Result<void> window_paste(AppHandle app, CallingWindow window);

}  // namespace app
