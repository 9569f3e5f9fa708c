// The command table: every page command with its kind, where its work runs, and its operation with
// the arguments in parameter order (see command_spec.hpp). A name that is not listed here answers
// "Command {} not found". Rows are grouped by owning subsystem; the lookup order is computed below.

#include <algorithm>
#include <array>

#include "app/app_runtime.hpp"
#include "app/command_handler.hpp"

namespace app {
namespace {

constexpr std::array ROWS = {
    // Application lifecycle and settings
    immediate<pong>("pong"),
    immediate<app_background_quit_started>("app_background_quit_started"),
    immediate<app_runtime::exit_app, AppHandle>("exit_app"),

    // Page interface

    // Terminal sessions

    // Agent command-line tools

    // Agent tool configuration

    // Plugin catalog and connections

    // Plugin gateway

    // Plugin sign-in and upstream servers

    // Agent file access

    // Application automation

    // Documents

    // Git

    // Project search and file tree

    // Test observation

    // Agent sidecar, skills and scheduled tasks
};

constexpr auto sorted_rows() {
    auto rows = ROWS;
    std::sort(rows.begin(), rows.end(), [](const CommandSpec& a, const CommandSpec& b) { return name_order(a.name, b.name); });
    return rows;
}

constexpr auto TABLE = sorted_rows();

constexpr bool names_unique() {
    for (std::size_t i = 1; i < TABLE.size(); ++i)
        if (TABLE[i - 1].name == TABLE[i].name) return false;
    return true;
}
static_assert(names_unique(), "a command name is listed twice");

}  // namespace

std::span<const CommandSpec> command_table() { return TABLE; }

}  // namespace app
