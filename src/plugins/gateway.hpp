#pragma once
// The plugin gateway as the rest of the plugin system sees it. This build has no gateway yet:
// nothing is ever running and starting one fails with GATEWAY_MISSING.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/shell.hpp"
#include "support/result.hpp"

namespace plugins::gateway {

inline constexpr std::string_view GATEWAY_MISSING = "The plugin gateway is not available in this build yet.";

struct Gateway {
    std::string instance_id;  // fixed for the life of the gateway
    std::uint16_t port = 0;   // its loopback listener

    // "{instance id}:{REVISION}": the bridge scripts poll it to learn that the tools changed.
    std::string revision() const;
    // Plain HTTP on 127.0.0.1 and the port, as "gateway.json" records it.
    std::string origin() const;
    // Forgets every upstream connection to the plugin, so the next request connects afresh.
    void reset_upstreams(std::string_view plugin_id);
};

// The running gateway, or null; never starts one.
std::shared_ptr<Gateway> running();

// Starts the gateway once, or answers the running one.
Result<std::shared_ptr<Gateway>> ensure(app::AppHandle app, const std::filesystem::path& plugins_dir);

}  // namespace plugins::gateway
