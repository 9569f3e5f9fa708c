#pragma once
// The contact memory that the plugins page shows: which clients talk to the gateway. Not part of
// this build yet: recording keeps nothing.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "plugins/caller_identity.hpp"

namespace plugins::activity {

void record(const callers::Caller& caller, std::optional<std::string_view> pid,
            std::optional<std::string_view> registration, const nlohmann::json& request, const nlohmann::json& result,
            std::string_view revision);

}  // namespace plugins::activity
