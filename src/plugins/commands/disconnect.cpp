/*
 * Undoes the agents' connection step by step and collects the outcome of each step without
 * stopping at a failure. For an installed agent the configuration is read, its entry checked for
 * ownership, and the edited text written back; then come the registered clients and the stored
 * flag. The outer functions add the real home and environment, switch the file runtime off, and
 * can reduce the results to their failure texts.
 */
#include "plugins/commands/disconnect.hpp"

#include "integrations/config_edit.hpp"
#include "integrations/integration_config.hpp"
#include "integrations/mcp_edit.hpp"
#include "plugins/catalog/agents.hpp"
#include "plugins/catalog/bridge.hpp"
#include "plugins/catalog/clients.hpp"
#include "plugins/catalog/plugin_settings.hpp"
#include "plugins/files/file_runtime.hpp"
#include "support/json.hpp"

namespace plugins::disconnect {
namespace {

namespace fs = std::filesystem;
using agent_targets::TargetFormat;

// Removes the agent's entry when it is ours; a missing or foreign one is left alone.
Result<void> disconnect_target(const agent_targets::Target& target, std::string_view bridge_path) {
    // Every failure up to the edit returns before the write, leaving the configuration as it was.
    auto text = TRY(agents::read(target.config_path));
    auto entry = TRY(agents::registration_entry(target.format, target.container, text));
    if (!entry || !agents::owned(*entry, bridge_path)) return {};
    auto edited = TRY(unregister(target.format, target.container, text));
    return integration_config::write_config_with(target.config_path, edited, integration_config::Backup::Yes);
}

}  // namespace

// `container` is used for the JSON formats only; every format but Toml takes the JSON path.
Result<std::string> unregister(TargetFormat format, const std::string& container, std::string_view text) {
    return mcp_servers::edit_keeping_bom(text, [&](std::string_view rest) -> Result<std::string> {
        if (format == TargetFormat::Toml) return mcp_edit::remove_toml(rest, config_edit::ENTRY_NAME);
        return mcp_edit::remove_json(rest, {container}, config_edit::ENTRY_NAME);
    });
}

std::vector<Result<void>> disconnect_all(const fs::path& plugins_dir, const std::string& home,
                                         const agent_targets::EnvLookup& env) {
    const std::string bridge_path = bridge::bridge_path(plugins_dir);
    std::vector<Result<void>> results;
    for (const auto& target : agent_targets::targets(home, env)) {
        // Adds no result, so an index in the results is not an index in the target table.
        if (!agent_targets::installed(target)) continue;
        auto done = disconnect_target(target, bridge_path);
        // An agent without an entry of ours counts as a success. Failures get the file's path in
        // front, since the results do not otherwise tell which agent they belong to.
        if (done)
            results.emplace_back();
        else
            results.emplace_back(fail(target.config_path.string() + ": " + done.error()));
    }
    // A failed listing is one result, and the flag below is still handled.
    if (auto listed = clients::list(plugins_dir, bridge_path); !listed) {
        results.emplace_back(listed.release_error());
    } else {
        for (const auto& client : *listed)
            if (client.registered) results.push_back(clients::connect(plugins_dir, client.id, bridge_path, false));
    }
    // Does not depend on the steps above: the flag is cleared even if an agent's file could not be
    // edited, and that failure stays in the results.
    results.push_back(catalog::disconnect_agents(plugins_dir));
    return results;
}

}  // namespace plugins::disconnect

namespace plugins {

std::vector<Result<void>> disconnect_agents(const std::filesystem::path& plugins_dir) {
    auto results = disconnect::disconnect_all(plugins_dir, bridge::home_dir(), bridge::env);
    // Taken after disconnect_all has returned, so SETTINGS_LOCK is no longer held. This step adds
    // no result; without the runtime lock it is skipped.
    if (auto runtime = file_runtime::lock()) (*runtime)->set_enabled(false);
    return results;
}

// An empty list means that every collected step succeeded.
std::vector<std::string> disconnect_agents_errors(const std::filesystem::path& plugins_dir) {
    std::vector<std::string> errors;
    for (const auto& result : disconnect_agents(plugins_dir))
        if (!result) errors.push_back(result.error());
    return errors;
}

}  // namespace plugins
