#pragma once
// What a plugin view's pane asks of the native side, naming its view-backed call by id: one of
// the view's JSON-RPC requests for the plugin's server ("ping", "resources/read", "tools/call"),
// a lifecycle event of the view, and the preparation of a reload (the view resource read afresh,
// its canvas proven restorable, and left for the next page load). Keeps no state of its own.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace plugins::calls {
struct Call;
}
namespace plugins::upstream {
class Upstream;
}

namespace plugins::view_requests {

inline constexpr auto REQUEST_LIMIT = std::chrono::seconds(120);
inline constexpr auto RELOAD_READ_LIMIT = std::chrono::seconds(5);

// Only {name, arguments} of a "tools/call" reach the server; tldraw's "save_checkpoint" keeps the
// checkpoint once the server accepted it.
Result<nlohmann::json> request(calls::Call& call, upstream::Upstream& upstream, std::string_view method,
                               const nlohmann::json& params);
Result<void> prepare_reload(calls::Call& call, upstream::Upstream& upstream);

}  // namespace plugins::view_requests

namespace plugins {

// Page commands.
Result<nlohmann::json> plugin_view_request(std::string callId, std::string method, nlohmann::json params);
Result<void> plugin_prepare_reload(std::string callId);
// {"canvasId", "emptyCanvasWithoutCheckpoint"}.
Result<nlohmann::json> plugin_view_event(std::string callId, std::string event, nlohmann::json payload);

}  // namespace plugins
