#pragma once
// The page's removal and restore of agent integrations, the full removal (hooks, status-line relay
// and, through a callback the plugin work registers, the bridge entries), and the uninstaller's
// entry point ("--remove-agent-integrations", handled before anything else at start-up).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/command_spec.hpp"
#include "support/result.hpp"

namespace agent_config_cleanup {

inline constexpr std::string_view UNINSTALL_FLAG = "--remove-agent-integrations";

struct AgentCleanupReport {
    std::vector<std::string> errors;  // every failure of the run, in order
    bool removed = false;             // true after a removal, false after a restore
};
void to_json(nlohmann::ordered_json& out, const AgentCleanupReport& report);

// Takes the bridge entry out of every coding agent and user-added client (given the plugins
// folder) and answers the error texts. Registered by the plugin work; until then bridge entries stay.
using DisconnectAgents = std::function<std::vector<std::string>(const std::filesystem::path& plugins_dir)>;
void set_disconnect_agents(DisconnectAgents disconnect);

std::vector<std::string> remove_all(const std::string& home, const std::filesystem::path& plugins_dir);

// True when the arguments (after the program name) hold the flag; the removal has then run and its
// errors went to standard error.
bool run_from_uninstaller(const std::vector<std::string>& arguments);

// Page commands.
bool agent_configs_removed();
Result<AgentCleanupReport> agent_configs_remove(app::CallingWindow window);
Result<AgentCleanupReport> agent_configs_restore(app::CallingWindow window);

}  // namespace agent_config_cleanup
