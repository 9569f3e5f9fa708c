#pragma once
// Session hooks in other agents' configuration folders: the hook script with hook entries for eight
// tools, an extension for pi and a plugin for opencode, so each terminal can later resume its
// agent's conversation. Installed once per process at the first terminal (install_once) and again
// on restore (install). Nothing goes into a tool whose folder does not exist, nothing while the
// removal marker exists, and errors never stop a terminal (stderr, or restore's answer).
//
// Strict-JSON entry files are rewritten whole in the canonical pretty form (so an installed file is
// left untouched the next time); plugin lists are spliced. Every write goes through
// integration_config, under its per-path lock.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace agent_integrations {

enum class HookLayout { Grouped, Command, Bash };

struct HookTarget {
    std::filesystem::path dir;         // the tool's configuration folder
    std::filesystem::path entry_file;  // relative to dir
    std::string agent;                 // passed to the hook script and written in its reports
    HookLayout layout;
    std::optional<int> timeout;  // Grouped only
};

// An environment variable as a path when set (empty values included), else none.
using EnvLookup = std::function<std::optional<std::filesystem::path>(const char* name)>;
std::optional<std::filesystem::path> real_env(const char* name);

using Outcomes = std::vector<Result<void>>;

inline constexpr std::string_view SCRIPT_MARKER = "quillmark-session.";

// USERPROFILE, else HOME (each when set and valid UTF-8), else empty.
std::string home_text();

std::vector<HookTarget> hook_targets(const std::string& home, const EnvLookup& env);
std::vector<std::string> hook_events(const HookTarget& target);
std::filesystem::path gemini_dir(const std::string& home, const EnvLookup& env);
std::filesystem::path pi_dir(const std::string& home, const EnvLookup& env);
std::filesystem::path opencode_dir(const std::string& home, const EnvLookup& env);

// "python3 '<path>'", the path in single quotes with each quote written '\'' (invalid UTF-8 as U+FFFD).
std::string python_command(const std::filesystem::path& script);

// Writes one of the system's own files (parents created) unless it already holds exactly `text`;
// refused, with nothing written, where the writer of other tools' files would refuse the path.
Result<void> asset(const std::filesystem::path& path, std::string_view text);

// Lists `entry` in the array `key` of folder/name (created as "{}"), keeping its text.
Result<void> register_plugin(const std::filesystem::path& folder, const std::string& name, const std::string& key,
                             const std::string& entry);

// Whether an entry (or an element of its "hooks") runs the session script through "command",
// "powershell" or "bash".
bool runs_session_script(const nlohmann::json& entry);

Outcomes install(const std::string& home);
void install_once();

}  // namespace agent_integrations
