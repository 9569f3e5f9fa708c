/*
 * Gathers a snapshot of the plugin settings and writes it as JSON. The short state overload
 * supplies the home directory, environment lookup and bridge path, and the long one asks the
 * catalog, agents, tokens and applications in turn. The snapshot is not kept here, so a later
 * change shows only in a new one. The to_json overload for PluginsState relies on the one for
 * PluginInfo to write its plugin list.
 */
#include "plugins/plugin_state.hpp"

#include <algorithm>

#include "plugins/bridge.hpp"
#include "plugins/gateway.hpp"
#include "plugins/tokens.hpp"

namespace plugins {

// info.spec must not be null; plugin_state::state sets it to a catalog entry.
void to_json(json::Ordered& out, const PluginInfo& info) {
    const auto& spec = *info.spec;
    out = json::Ordered{{"id", spec.id},
                        {"name", spec.name},
                        {"description", spec.description},
                        {"category", spec.category},
                        {"logo", spec.logo},
                        {"homepage", spec.homepage},
                        {"terms", spec.terms},
                        {"auth", catalog::auth_text(spec.auth)},
                        {"enabled", info.enabled},
                        {"signedIn", info.signed_in},
                        {"localApp", spec.local_app},
                        {"availability", json::or_null(info.availability)},
                        {"documentProvider", spec.document_provider}};
}

void to_json(json::Ordered& out, const PluginsState& state) {
    json::Ordered grants = json::Ordered::array();
    for (const auto& grant : state.app_grants) grants.push_back({{"app", grant.app}, {"projectId", grant.project_id}});
    // A generic value: its members sort, so "args" comes before "command".
    json::Value bridge_config = nullptr;
    // Without a runtime there is no command to start the bridge with, so bridgeConfig stays null.
    // Otherwise the runtime is the command and the bridge path its sole argument.
    if (state.runtime)
        bridge_config = {
            {"mcpServers",
             {{"quillmark", {{"command", *state.runtime}, {"args", json::Value::array({state.bridge_path})}}}}}};
    // filesAvailable and wordAvailable are fixed to false, whatever the state holds.
    out = json::Ordered{{"plugins", state.plugins},
                        {"agents", state.agents},
                        {"clients", state.clients},
                        {"discoveredClients", state.discovered_clients},
                        {"runtime", json::or_null(state.runtime)},
                        {"agentsConnected", state.agents_connected},
                        {"filesEnabled", state.files_enabled},
                        {"filesAccess", state.files_access},
                        {"appGrants", grants},
                        {"filesAvailable", false},
                        {"wordAvailable", false},
                        {"bridgeConfig", bridge_config},
                        {"error", json::or_null(state.error)}};
}

namespace plugin_state {

PluginsState state(const std::filesystem::path& plugins_dir, const std::string& home,
                   const agent_targets::EnvLookup& env, const std::string& bridge_path,
                   std::optional<std::string> error) {
    PluginsState out;
    const auto enabled = catalog::enabled(plugins_dir);
    out.runtime = agents::runtime();
    // The revision text and the activity it judges come with the gateway's client activity.
    out.agents = agents::status(agent_targets::targets(home, env), bridge_path);
    for (const auto& spec : catalog::catalog()) {
        // The enabled test compares addresses, not ids, so catalog::enabled must point at the same
        // entries that catalog::catalog yields. The info keeps that address too, so the entries
        // must outlive the snapshot. Tokens are loaded only for OAuth plugins, and availability is
        // asked only for local apps; for others it stays empty and becomes null in the JSON.
        out.plugins.push_back(PluginInfo{
            .spec = &spec,
            .enabled = std::find(enabled.begin(), enabled.end(), &spec) != enabled.end(),
            .signed_in = spec.auth == catalog::Auth::OAuth && tokens::load(spec.id).has_value(),
            .availability = spec.local_app ? std::optional(applications::availability(spec.id)) : std::nullopt});
    }
    out.bridge_path = bridge_path;
    out.agents_connected = catalog::agents_connected(plugins_dir);
    out.files_enabled = catalog::files_enabled(plugins_dir);
    out.files_access = catalog::files_access(plugins_dir);
    out.app_grants = catalog::app_grants(plugins_dir);
    // Not a failure of this gathering: the caller's own message is carried along.
    out.error = std::move(error);
    return out;
}

}  // namespace plugin_state

PluginsState state(const std::filesystem::path& plugins_dir, std::optional<std::string> error) {
    return plugin_state::state(plugins_dir, bridge::home_dir(), bridge::env, bridge::bridge_path(plugins_dir),
                               std::move(error));
}

}  // namespace plugins
