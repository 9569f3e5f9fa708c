#pragma once
// Agent resume: from a session report, the command that takes the agent's conversation up again.
// Nothing of a report reaches a command line unchecked: the program and every option name come from
// RESUME_AGENTS and the launch-flag table, the conversation id must be a plain identifier, and an
// option value must be one of a list or keep to a narrow character set.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "terminal/launch_profiles.hpp"

namespace session_resume {

// A session report as read from its file (at most 8192 bytes of one JSON object).
struct Report {
    std::string agent;
    std::string id;
    std::optional<std::string> cwd;
    std::optional<std::string> path;
    std::optional<std::string> permission_mode;
    std::vector<std::string> flags;
};
// Strict: one object, "agent" and "id" required texts, "cwd", "path" and "permission_mode" texts or
// null, "flags" a list of texts; other keys skipped; a repeated key or text after the object refused.
// Errors name the key or position, never the report's text.
Result<Report> parse_report(std::string_view text);

struct ResumeAgent {
    std::string_view id;
    std::string_view program;
    std::string_view package;  // the folder of its script when run under Node.js or Bun
    std::string_view option;   // followed by the conversation id (pi: its session file)
};
inline constexpr std::array<ResumeAgent, 10> RESUME_AGENTS{{
    {"pi", "pi", "pi-coding-agent", "--session"},
    {"opencode", "opencode", "opencode-ai", "--session"},
    {"droid", "droid", "droid", "--resume"},
    {"claude", "claude", "claude-code", "--resume"},
    {"codex", "codex", "codex", "resume"},
    {"gemini", "gemini", "gemini-cli", "--resume"},
    {"qwen", "qwen", "qwen-code", "--resume"},
    {"copilot", "copilot", "copilot", "--session-id"},
    {"cursor", "cursor-agent", "cursor-agent", "--resume"},
    {"grok", "grok", "grok", "--resume"},
}};
const ResumeAgent* resume_agent(std::string_view id);
bool is_resume_program(std::string_view program);

// A flag and, when it takes one, its value.
using Group = std::vector<std::string>;
struct ResumeArgs {
    std::string program;
    std::vector<Group> groups;  // the resume option first, then a permission group, then launch flags
};

std::optional<ResumeArgs> resume_args(const Report& report);
// The launch-flag groups to carry over; nothing refuses the whole resume.
std::optional<std::vector<Group>> launch_flags(std::string_view agent, const std::vector<std::string>& flags);
// Where the agent's own arguments begin in the CLI (1 after a Node.js or Bun entry script), or
// nothing when the CLI is not that agent.
std::optional<std::size_t> agent_args_start(std::string_view agent_program, const launch_profiles::ProfileCli& cli);

// Fish escapes backslash and quote inside single quotes, where POSIX shells know no escape at all.
enum class Quoting : unsigned char { Posix, Fish, PowerShell };
// The word in single quotes, escaped for the shell.
std::string quote(std::string_view word, Quoting quoting);
// The resume command line as one text.
std::optional<std::string> resume(const Report& report, Quoting quoting);

}  // namespace session_resume
