#pragma once
// The MCP server page commands: plugins::mcp_servers with the user's home folder (the terminals'
// one) and the process environment. They live here because the terminal subsystem already looks
// into plugins, so plugins cannot look back for the home folder.

#include <optional>
#include <string>
#include <vector>

#include "integrations/mcp_servers.hpp"

namespace mcp_server_commands {

plugins::mcp_servers::McpInventory mcp_servers_list(std::optional<std::string> project);
plugins::mcp_servers::AddProblems mcp_server_add(std::vector<std::string> agents,
                                                 plugins::mcp_servers::NewServer server);
// Answers the inventory after the removal, for the same project.
Result<plugins::mcp_servers::McpInventory> mcp_server_remove(std::optional<std::string> project, std::string agent,
                                                             std::string scope, std::string name);

}  // namespace mcp_server_commands
