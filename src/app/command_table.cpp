// The command table: every page command with its kind, where its work runs, and its operation with
// the arguments in parameter order (see command_spec.hpp). A name that is not listed here answers
// "Command {} not found". Rows are grouped by owning subsystem; the lookup order is computed below.

#include <algorithm>
#include <array>

#include "app/command_handler.hpp"
#include "terminal/pty_commands.hpp"
#include "terminal/shells.hpp"

namespace app {
namespace {

constexpr std::array ROWS = {
    // Application lifecycle and settings
    immediate<pong>("pong"),
    immediate<app_background_quit_started>("app_background_quit_started"),

    // Page interface

    // Terminal sessions
    task<pty::commands::pty_ensure, AppHandle, Arg<"sessionId", std::string>, Arg<"shell", std::string>,
         Arg<"args", std::vector<std::string>>, Arg<"cwd", std::optional<std::string>>,
         Arg<"env", std::vector<std::pair<std::string, std::string>>>, Arg<"parseJsonl", std::optional<bool>>,
         Arg<"killOnAgentEnd", std::optional<bool>>>("pty_ensure", Work::PoolBare),
    task<pty::commands::pty_write, Arg<"sessionId", std::string>, Arg<"data", std::string>>("pty_write", Work::PoolBare),
    task<pty::commands::pty_resize, Arg<"sessionId", std::string>, Arg<"cols", std::uint16_t>,
         Arg<"rows", std::uint16_t>>("pty_resize", Work::PoolBare),
    task<pty::commands::pty_kill, Arg<"sessionId", std::string>>("pty_kill", Work::PoolBare),
    task<pty::commands::agent_steer, Arg<"sessionId", std::string>, Arg<"instruction", std::string>,
         Arg<"mode", std::optional<std::string>>>("agent_steer", Work::PoolBare),
    task<pty::commands::pty_replay, Arg<"sessionId", std::string>>("pty_replay", Work::PoolBare),
    task<pty::commands::pty_snapshot_sessions, AppHandle>("pty_snapshot_sessions", Work::Pool),
    task<pty::commands::pty_busy_count>("pty_busy_count", Work::Pool),
    task<pty::commands::pty_test_run, Arg<"sessionId", std::string>>("pty_test_run", Work::Pool),
    task<shells::detect_shells>("detect_shells", Work::InTask),
    task<shells::detect_home>("detect_home", Work::InTask),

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
