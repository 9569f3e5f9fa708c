/*
 * Hands out the per-terminal upstream connections and resets them by plugin. Callers share
 * ownership, so an upstream swept from the map lives on until its last user lets go.
 */
#include "plugins/gateway/scope.hpp"

#include <vector>

#include "plugins/catalog/catalog.hpp"
#include "plugins/gateway/caller_identity.hpp"
#include "plugins/sign_in/upstream.hpp"

namespace plugins::scope {

std::shared_ptr<upstream::Upstream> Upstreams::get(const catalog::PluginSpec& entry, const std::string& terminal) {
    std::lock_guard lock(m_mutex);
    // With 64 keys held, a 65th terminal triggers the sweep; if 10 have ended, 54 stay and the
    // newcomer makes 55. Without a session_exists callback every key is dropped.
    if (m_map.size() >= SWEEP_AT && !m_map.contains(terminal)) {
        auto exists = terminal::registry().session_exists;
        std::erase_if(m_map, [&](const auto& item) { return !exists || !exists(item.first); });
    }
    auto& slot = m_map[terminal][entry.id];
    if (!slot) slot = std::make_shared<upstream::Upstream>(entry);
    return slot;
}

void Upstreams::reset(std::string_view plugin_id) {
    std::vector<std::shared_ptr<upstream::Upstream>> found;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [terminal, inner] : m_map)
            if (auto it = inner.find(std::string(plugin_id)); it != inner.end()) found.push_back(it->second);
    }
    for (auto& upstream : found) upstream->reset();
}

std::size_t Upstreams::terminals() {
    std::lock_guard lock(m_mutex);
    return m_map.size();
}

}  // namespace plugins::scope
