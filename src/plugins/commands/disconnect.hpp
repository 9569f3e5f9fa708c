#pragma once
// Takes this installation out of every coding agent and user-added client at once: the owned bridge
// entries (switched off or not) removed with a backup, every connected client disconnected, and the
// agents' connection flag cleared. One result per step; no failure stops the later steps.

#include <filesystem>
#include <string>
#include <vector>

#include "integrations/agent_targets.hpp"
#include "support/result.hpp"

namespace plugins::disconnect {

// The entry "quillmark" removed from the text (byte order marks kept) for the format's container.
Result<std::string> unregister(agent_targets::TargetFormat format, const std::string& container, std::string_view text);

// One result per installed agent (table order), then the clients' results, then the flag's.
std::vector<Result<void>> disconnect_all(const std::filesystem::path& plugins_dir, const std::string& home,
                                         const agent_targets::EnvLookup& env);

}  // namespace plugins::disconnect

namespace plugins {

// disconnect_all with the user's home and the process environment, then file access switched off.
std::vector<Result<void>> disconnect_agents(const std::filesystem::path& plugins_dir);

// The failure texts of disconnect_agents, the shape the removal of agent integrations collects.
std::vector<std::string> disconnect_agents_errors(const std::filesystem::path& plugins_dir);

}  // namespace plugins
