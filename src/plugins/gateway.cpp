/*
 * Answers a lookup of the running gateway with null and a start request with an error, so callers
 * must handle both; the text methods format an instance's fields and the shared tool revision.
 */
#include "plugins/gateway.hpp"

#include "plugins/plugin_settings.hpp"

namespace plugins::gateway {

std::string Gateway::revision() const { return instance_id + ":" + std::to_string(catalog::REVISION.load()); }

std::string Gateway::origin() const { return "http://127.0.0.1:" + std::to_string(port); }

// No upstream connections exist before the gateway does.
void Gateway::reset_upstreams(std::string_view) {}

std::shared_ptr<Gateway> running() { return nullptr; }

Result<std::shared_ptr<Gateway>> ensure(app::AppHandle, const std::filesystem::path&) {
    return fail(std::string(GATEWAY_MISSING));
}

}  // namespace plugins::gateway
