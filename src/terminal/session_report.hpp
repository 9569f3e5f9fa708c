#pragma once
// Session reports: one small JSON file per terminal ("terminal-sessions/<id>.json" in the
// application data folder) naming the agent conversation that runs there, written by the agents'
// hooks and by the pane snapshot. From it a restarted terminal builds its command: the agent's
// resume through its launch profile, the resume run inside the host shell and then the shell, or the
// command unchanged. Claims (agent ":" conversation, or pi's session file) keep two terminals from
// resuming one conversation; a claim lives until the terminal ends (release).
//
// Only a report path that cannot be formed stops a terminal; every other problem gives a plainer
// command.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty.hpp"
#include "support/result.hpp"
#include "terminal/session_resume.hpp"

namespace session_report {

inline constexpr std::string_view INVALID_IDENTITY = "invalid terminal identity";
inline constexpr std::size_t MAX_REPORT_BYTES = 8192;

// 1 to 512 bytes, an ASCII letter or digit first, then letters, digits, ".", "_" or "-"; not "." or "..".
bool valid_session_id(std::string_view id);

// "terminal-sessions/<id>.json" in the application data folder; creates the folder.
Result<std::filesystem::path> report_path(const std::string& session_id);

// Every failure (missing, unreadable, too large, not UTF-8, invalid) is no report.
std::optional<session_resume::Report> read_tolerant(const std::filesystem::path& path);

// Takes the report's claim for the terminal; when another terminal holds it the report becomes a
// "shell" report, so this terminal starts without resuming.
void claim(session_resume::Report& report, const std::string& session_id);
// Drops every claim the terminal holds.
void release(const std::string& session_id);

struct Launch {
    std::string program;
    std::vector<std::string> args;
};
// The host shell of a launch-profile command without the profile's wrapper.
std::optional<Launch> base_launch(const std::string& program, const std::vector<std::string>& args,
                                  bool plain_shell_allowed);
// Whether the shell can carry a resume command line for the agent.
bool shell_resumes(std::string_view program, std::string_view agent);
// The launch-profile arguments with the CLI's arguments replaced by the resume arguments.
std::optional<std::vector<std::string>> profile_resume(const std::string& program, const std::vector<std::string>& args,
                                                       const session_resume::Report& report);
// Whether an argument already gives the shell a command ("-c", "/k", "-EncodedCommand" ...).
bool has_explicit_command(const std::vector<std::string>& args);

// The command a terminal runs, with QUILLMARK_SESSION_REPORT set to its report path. With the
// JSON-lines flag the report is not read.
Result<pseudo_terminal::Command> command(const std::string& session_id, const std::string& program,
                                         const std::vector<std::string>& args, const std::optional<std::string>& cwd,
                                         bool parse_jsonl);

namespace snapshot {
// Reads at most 8193 bytes: no report for a missing file, else the report or the reason.
Result<std::optional<session_resume::Report>> read_report(const std::filesystem::path& path);
}  // namespace snapshot

}  // namespace session_report
