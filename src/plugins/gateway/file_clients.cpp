/*
 * Looks a client id up in the user-added client list or, when the id is absent or empty, reads the
 * installed agent's own configuration for the bridge entry.
 */
#include "plugins/gateway/file_clients.hpp"

#include <system_error>

#include "plugins/catalog/agents.hpp"
#include "plugins/catalog/clients.hpp"

namespace plugins::file_clients {

bool allowed(const std::filesystem::path& plugins_dir, const std::string& home, const agent_targets::EnvLookup& env,
             const std::string& bridge_path, const std::optional<std::string>& client_id,
             const std::optional<std::string>& agent_id) {
    if (client_id && !client_id->empty()) {
        auto listed = clients::list(plugins_dir, bridge_path);
        if (!listed) return false;
        for (const auto& client : *listed)
            if (client.id == *client_id) return client.registered;
        return false;
    }
    if (!agent_id) return false;
    for (const auto& target : agent_targets::targets(home, env)) {
        // A target with the right id that is not installed is passed over, so a later one can
        // still decide. The first installed match settles the answer.
        if (target.id != *agent_id || !agent_targets::installed(target)) continue;
        auto text = agents::read(target.config_path);
        if (!text) return false;
        auto registered = agents::registered(target.format, target.container, *text, bridge_path);
        return registered && *registered;
    }
    return false;
}

}  // namespace plugins::file_clients
