#pragma once
// Cancellation of running application tool calls, keyed by the bridge's process id and the
// request's id. Application automation is not part of this build yet: registration and
// cancellation do nothing.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/fd.hpp"

namespace plugins::app_cancel {

// Lives while the request is served; its end removes the registration.
class Guard {
public:
    Guard() = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// Registers the request (with a second handle of the agent's connection, when there is one).
[[nodiscard]] Guard begin(std::optional<std::string_view> pid, const nlohmann::json& id, files::Fd connection);
// Raises the cancellation flag of the request registered under the same key.
void cancel(std::optional<std::string_view> pid, const nlohmann::json& request_id);

}  // namespace plugins::app_cancel
