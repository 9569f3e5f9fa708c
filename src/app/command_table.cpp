// The command table: every page command with its kind, where its work runs, and its operation with
// the arguments in parameter order (see command_spec.hpp). A name that is not listed here answers
// "Command {} not found". Rows are grouped by owning subsystem; the lookup order is computed below.

#include <algorithm>
#include <array>

#include "app/command_handler.hpp"
#include "common/filesystem/fs_cmds.hpp"
#include "search/search.hpp"

namespace app {
namespace {

constexpr std::array ROWS = {
    // Application lifecycle and settings
    immediate<pong>("pong"),
    immediate<app_background_quit_started>("app_background_quit_started"),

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
    task<fs_cmds::fs_list_dir, Arg<"path", std::string>>("fs_list_dir", Work::Pool),
    task<fs_cmds::fs_read_file, Arg<"path", std::string>>("fs_read_file", Work::Pool),
    task<fs_cmds::fs_read_file_data_url, Arg<"path", std::string>>("fs_read_file_data_url", Work::Pool),
    task<fs_cmds::fs_exists, Arg<"path", std::string>>("fs_exists", Work::Pool),
    task<fs_cmds::fs_write_file, Arg<"path", std::string>, Arg<"content", std::string>>("fs_write_file", Work::Pool),
    task<fs_cmds::fs_create_dir, Arg<"path", std::string>>("fs_create_dir", Work::Pool),
    task<fs_cmds::fs_create_file, Arg<"path", std::string>>("fs_create_file", Work::Pool),
    task<fs_cmds::fs_copy, Arg<"from", std::string>, Arg<"to", std::string>>("fs_copy", Work::Pool),
    task<fs_cmds::fs_rename, Arg<"from", std::string>, Arg<"to", std::string>>("fs_rename", Work::Pool),
    task<fs_cmds::fs_delete, Arg<"path", std::string>>("fs_delete", Work::Pool),
    task<fs_cmds::fs_open_default, Arg<"path", std::string>>("fs_open_default", Work::Pool),
    task<fs_cmds::fs_reveal, Arg<"path", std::string>>("fs_reveal", Work::Pool),
    task<search::fs_search_files, AppHandle, Arg<"root", std::string>, Arg<"query", std::string>,
         Arg<"caseSensitive", bool>, Arg<"wholeWord", bool>, Arg<"useRegex", bool>,
         Arg<"includePattern", std::optional<std::string>>, Arg<"excludePattern", std::optional<std::string>>,
         Arg<"contextLines", std::optional<std::uint64_t>>, Arg<"batchId", std::optional<std::string>>>(
        "fs_search_files", Work::InTask),
    immediate<search::fs_search_cancel, Arg<"batchId", std::string>>("fs_search_cancel"),
    task<search::fs_refresh_search_index, Arg<"root", std::string>>("fs_refresh_search_index", Work::Pool),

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
