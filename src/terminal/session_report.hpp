#pragma once
// Session reports: where a terminal's report lives, the conversation claims that keep two terminals
// from resuming one conversation, and the command a terminal runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty.hpp"
#include "support/result.hpp"

namespace session_report {

inline constexpr std::string_view INVALID_IDENTITY = "invalid terminal identity";

// 1 to 512 bytes, an ASCII letter or digit first, then letters, digits, ".", "_" or "-"; not "." or "..".
bool valid_session_id(std::string_view id);

// "terminal-sessions/<id>.json" in the application data folder; creates the folder.
Result<std::filesystem::path> report_path(const std::string& session_id);

// Takes the claim `key` (agent ":" conversation) for the terminal; false when another terminal holds it.
bool claim(const std::string& key, const std::string& session_id);
// Drops every claim the terminal holds.
void release(const std::string& session_id);

// The command a terminal runs: the program and arguments as given, in the given folder, with
// QUILLMARK_SESSION_REPORT set to the report path.
Result<pseudo_terminal::Command> command(const std::string& session_id, const std::string& program,
                                         const std::vector<std::string>& args, const std::optional<std::string>& cwd,
                                         bool parse_jsonl);

}  // namespace session_report
