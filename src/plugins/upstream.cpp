/*
 * Answers the client's operations without any network traffic: there are no instructions, look-ups
 * and requests fail with UPSTREAM_MISSING, and reset has nothing to clear.
 */
#include "plugins/upstream.hpp"

#include "plugins/catalog.hpp"

namespace plugins::upstream {

// Keeps its own string, so the entry may go away afterwards.
Upstream::Upstream(const catalog::PluginSpec& entry) : m_plugin_id(entry.id) {}

std::optional<std::string> Upstream::instructions() { return std::nullopt; }

Result<nlohmann::json> Upstream::tools() { return fail(std::string(UPSTREAM_MISSING)); }

Result<nlohmann::json> Upstream::tool(std::string_view) { return fail(std::string(UPSTREAM_MISSING)); }

Result<nlohmann::json> Upstream::request(std::string_view, const nlohmann::json&, std::chrono::seconds) {
    return fail(std::string(UPSTREAM_MISSING));
}

void Upstream::reset() {}

}  // namespace plugins::upstream
