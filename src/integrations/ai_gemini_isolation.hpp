#pragma once
// The files that keep the system's own Gemini CLI runs away from shell, web and MCP tools and from
// hooks: an administrator policy that denies every tool (all but a fixed list of file tools for the
// own agent) and system settings that switch hooks off, in the agent folder's "gemini" folder.
//
// Files are rewritten only when their bytes differ, through a temporary sibling and a rename: a run
// starting meanwhile reads the old rules or the new ones, never half a deny rule.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace ai_gemini_isolation {

enum class Run { Draft, Agent };

inline constexpr std::string_view SYSTEM_SETTINGS = "/etc/gemini-cli/settings.json";

// The agent home joined with ".fernwick/agent/gemini".
std::filesystem::path dir();

// The policy text of a run: the deny block, followed by the allow block for the own agent.
std::string policy(Run run);

struct Prepared {
    std::vector<std::string> args;                         // "--admin-policy", the policy file
    std::vector<std::pair<std::string, std::string>> env;  // GEMINI_CLI_SYSTEM_SETTINGS_PATH, when written
};

// Writes the run's policy into `folder`, and the hook-free system settings unless the user or an
// administrator has system settings of their own (GEMINI_CLI_SYSTEM_SETTINGS_PATH set, or
// `system_settings` present). Errors: write_if_changed's.
Result<Prepared> prepare(const std::filesystem::path& folder, Run run,
                         const std::filesystem::path& system_settings = SYSTEM_SETTINGS);

// Leaves the file alone when it holds exactly `text`. Errors: "Invalid Gemini CLI policy folder.",
// "Could not prepare the Gemini CLI tool policy.".
Result<void> write_if_changed(const std::filesystem::path& path, std::string_view text);

}  // namespace ai_gemini_isolation
