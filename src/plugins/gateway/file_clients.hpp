#pragma once
// Whether a caller of the gateway may use the built-in tools: a connected user-added client, or a
// known coding agent whose own configuration holds this installation's bridge entry. A client id
// decides alone; an unreadable list or configuration means not allowed.

#include <filesystem>
#include <optional>
#include <string>

#include "integrations/agent_targets.hpp"

namespace plugins::file_clients {

bool allowed(const std::filesystem::path& plugins_dir, const std::string& home, const agent_targets::EnvLookup& env,
             const std::string& bridge_path, const std::optional<std::string>& client_id,
             const std::optional<std::string>& agent_id);

}  // namespace plugins::file_clients
