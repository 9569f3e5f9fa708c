/*
 * Assembles one snapshot of the plugins page from the settings files, the agents' configuration
 * and the gateway's activity records, then turns it into JSON. The inner state function fills
 * PluginsState in one pass. A single activity snapshot is matched against user-added clients
 * first, then agents, and leftover callers are listed separately, so the three lists agree with
 * each other. Nothing is cached between calls, and the serialisers only read what that pass
 * stored.
 */
#include "plugins/commands/plugin_state.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "plugins/catalog/bridge.hpp"
#include "plugins/catalog/clients.hpp"
#include "plugins/gateway/activity.hpp"
#include "plugins/gateway/gateway.hpp"
#include "plugins/sign_in/tokens.hpp"

namespace plugins {

// Dereferences info.spec without a check, so a PluginInfo must point at a catalog entry before it
// is serialised. An entry that is not a local application has no availability and gets null there,
// which keeps the member present in every answer.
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
    // Started as an explicit array so that a state without grants serialises as [] and not as
    // null.
    json::Ordered grants = json::Ordered::array();
    for (const auto& grant : state.app_grants) grants.push_back({{"app", grant.app}, {"projectId", grant.project_id}});
    // A generic value: its members sort, so "args" comes before "command".
    json::Value bridge_config = nullptr;
    // Without node or bun there is no command to name, so "bridgeConfig" stays null. With a
    // runtime, its value becomes "command" and the bridge script's path is the single element of
    // "args".
    if (state.runtime)
        bridge_config = {
            {"mcpServers",
             {{"quillmark", {{"command", *state.runtime}, {"args", json::Value::array({state.bridge_path})}}}}}};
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
namespace {

// Picks the one activity record to show when several callers match the same client or agent. Since
// false sorts before true, a record with synced false beats one with synced true whatever their
// last_seen values are. The result points into the snapshot, so it must not outlive that vector,
// and it is null when no record belongs.
const activity::ClientActivity* choose(const std::vector<activity::ClientActivity>& snapshot,
                                       const std::function<bool(const activity::ClientActivity&)>& belongs) {
    const activity::ClientActivity* best = nullptr;
    for (const auto& record : snapshot) {
        if (!belongs(record)) continue;
        // Out of step first, then the most recent; the earlier record keeps a tie.
        if (!best || std::pair(record.synced, record.last_seen) < std::pair(best->synced, best->last_seen))
            best = &record;
    }
    return best;
}

}  // namespace

PluginsState state(const std::filesystem::path& plugins_dir, const std::string& home,
                   const agent_targets::EnvLookup& env, const std::string& bridge_path,
                   std::optional<std::string> error) {
    PluginsState out;
    const auto enabled = catalog::enabled(plugins_dir);
    out.runtime = agents::runtime();
    const auto gateway = gateway::running();
    const auto snapshot = activity::snapshot(gateway ? gateway->revision() : std::string());
    // A failed listing does not fail the whole state: the clients stay empty, the listing's text
    // takes the place of the error passed in, and the agents and plugins are still filled.
    if (auto listed = clients::list(plugins_dir, bridge_path); listed) {
        for (auto& client : *listed) {
            if (client.registered) {
                // Registration is optional on a record, and an empty optional never equals an id,
                // so callers without a registration cannot match a client here.
                const auto* chosen = choose(snapshot, [&](const auto& r) { return r.registration == client.id; });
                if (chosen) client.activity = json::Ordered(*chosen);
            }
            out.clients.push_back(json::Ordered(client));
        }
    } else {
        error = listed.error();
    }
    out.agents = agents::status(agent_targets::targets(home, env), bridge_path);
    for (auto& agent : out.agents) {
        // Records that carry a registration are left to the client loop above, so one caller is
        // not shown both as a user-added client and as an agent.
        const auto* chosen = choose(snapshot, [&](const auto& r) { return !r.registration && r.agent == agent.id; });
        if (!chosen) continue;
        agent.activity = json::Ordered(*chosen);
        agent.last_seen = chosen->last_seen;
    }
    // Runs after the agents are filled because it reads their registered flag. A record is dropped
    // when it has a registration or names a registered agent. One that names a known but
    // unregistered agent is therefore listed here as well as on that agent's row. Unlike the rows
    // above, every remaining record is kept, with no choice among similar ones.
    for (const auto& record : snapshot) {
        if (record.registration) continue;
        const bool registered_agent =
            record.agent && std::any_of(out.agents.begin(), out.agents.end(),
                                        [&](const auto& a) { return a.registered && a.id == *record.agent; });
        if (!registered_agent) out.discovered_clients.push_back(json::Ordered(record));
    }
    // The loop must bind by reference. PluginInfo keeps the entry's address, and enabled holds
    // addresses that are compared with it, so a copied entry would leave a dangling pointer and
    // would always read as disabled. Stored sign-ins are looked up for OAuth entries only, and
    // availability for local applications only.
    for (const auto& spec : catalog::catalog()) {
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
    out.error = std::move(error);
    return out;
}

}  // namespace plugin_state

PluginsState state(const std::filesystem::path& plugins_dir, std::optional<std::string> error) {
    return plugin_state::state(plugins_dir, bridge::home_dir(), bridge::env, bridge::bridge_path(plugins_dir),
                               std::move(error));
}

}  // namespace plugins
