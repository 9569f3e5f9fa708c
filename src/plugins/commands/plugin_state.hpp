#pragma once
// The whole state of the plugins page, PluginsState: built afresh for every answer from the
// catalog, the settings file, the agents' configuration files and the bridge runtime. No state and
// no lock of its own; a failing agent shows in its own "error", never fails the answer.
// User-added clients and agents carry the gateway activity chosen for them; the callers that are
// neither are "discoveredClients".

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "integrations/agent_targets.hpp"
#include "plugins/apps/applications.hpp"
#include "plugins/catalog/agents.hpp"
#include "plugins/catalog/plugin_settings.hpp"
#include "support/json.hpp"

namespace plugins {

// One catalog entry as the page sees it (members in this order).
struct PluginInfo {
    const catalog::PluginSpec* spec;
    bool enabled = false;
    bool signed_in = false;                                  // an "oauth" entry with a stored sign-in
    std::optional<applications::Availability> availability;  // local applications only
};
void to_json(json::Ordered& out, const PluginInfo& info);

struct PluginsState {
    std::vector<PluginInfo> plugins;
    std::vector<agents::AgentRegistration> agents;
    std::vector<json::Ordered> clients;
    std::vector<json::Ordered> discovered_clients;
    std::optional<std::string> runtime;
    bool agents_connected = false;
    bool files_enabled = false;
    std::string files_access;
    std::vector<catalog::AppGrant> app_grants;
    std::string bridge_path;  // "bridgeConfig" when there is a runtime
    std::optional<std::string> error;
};
void to_json(json::Ordered& out, const PluginsState& state);

// The state for this plugins folder, home folder and environment.
namespace plugin_state {
PluginsState state(const std::filesystem::path& plugins_dir, const std::string& home,
                   const agent_targets::EnvLookup& env, const std::string& bridge_path,
                   std::optional<std::string> error);
}  // namespace plugin_state

// plugin_state::state with the user's home folder, the process environment and the bridge path.
PluginsState state(const std::filesystem::path& plugins_dir, std::optional<std::string> error);

}  // namespace plugins
