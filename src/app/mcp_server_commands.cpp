/*
 * Page commands that add the home folder and the process environment to each call and pass it on
 * to the MCP server functions, keeping no state between calls.
 */
#include "app/mcp_server_commands.hpp"

#include "plugins/catalog/bridge.hpp"
#include "terminal/shells.hpp"

namespace mcp_server_commands {
namespace servers = plugins::mcp_servers;

servers::McpInventory mcp_servers_list(std::optional<std::string> project) {
    return servers::inventory(shells::home_dir(), plugins::bridge::env, project);
}

servers::AddProblems mcp_server_add(std::vector<std::string> agents, servers::NewServer server) {
    return servers::add(shells::home_dir(), plugins::bridge::env, agents, server);
}

Result<servers::McpInventory> mcp_server_remove(std::optional<std::string> project, std::string agent,
                                                std::string scope, std::string name) {
    // One lookup serves both steps, so the inventory describes the same home folder the removal
    // changed; a failed removal returns at TRY, before any inventory is taken.
    const std::string home = shells::home_dir();
    TRY(servers::remove(home, plugins::bridge::env, project, agent, scope, name));
    return servers::inventory(home, plugins::bridge::env, project);
}

}  // namespace mcp_server_commands
