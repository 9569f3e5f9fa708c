// The command table: every page command with its kind, where its work runs, and its operation with
// the arguments in parameter order (see command_spec.hpp). A name that is not listed here answers
// "Command {} not found". Rows are grouped by owning subsystem; the lookup order is computed below.

#include <algorithm>
#include <array>

#include "app/app_background.hpp"
#include "app/command_handler.hpp"
#include "common/events/terminal_event_relay.hpp"
#include "debug/crash.hpp"
#include "debug/performance.hpp"
#include "debug/watchdog.hpp"
#include "updates/updates.hpp"

namespace app {
namespace {

constexpr std::array ROWS = {
    // Application lifecycle and settings
    immediate<watchdog::heartbeat, Arg<"snapshot", watchdog::DiagSnapshot>>("heartbeat"),
    immediate<pong>("pong"),
    immediate<crash::test_panic>("test_panic"),
    immediate<performance::is_debug>("is_debug"),
    task<updates::update_check>("update_check", Work::Pool),
    task<updates::update_install>("update_install", Work::Pool),
    immediate<updates::update_restart, AppHandle>("update_restart"),
    task<performance::get_perf_stats>("get_perf_stats", Work::InTask),
    immediate<app_background::app_background_enter, AppHandle, CallingWindow>("app_background_enter"),
    immediate<app_background_quit_started>("app_background_quit_started"),

    // Page interface
    task<terminal_event_relay::emit_terminal_event, AppHandle, Arg<"event", std::string>, Arg<"payload", json::Value>,
         Arg<"target", std::optional<std::string>>>("emit_terminal_event", Work::InTask),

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
