#pragma once
// What the application tools share: the "timeoutSeconds" schema, the time budget it gives, and
// the decoding of their argument records.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace plugins::app_watch {

// {"description": "Seconds the request may take (default 120).", "maximum": 240, "minimum": 5,
// "type": "integer"}: the default lives only in the description.
const nlohmann::json& timeout_schema();

// The clock a call's budget is measured on: the monotonic clock plus what tests moved it.
std::chrono::steady_clock::time_point now();
// Tests only: moves the budget clock forward.
void advance(std::chrono::milliseconds by);

// Absent gives 120 s; a given value is held within 5 to 240 s, never refused.
std::chrono::seconds budget(std::optional<std::uint64_t> timeout_seconds);

// The members of an argument record, by position of `keys`: an object with no other key, or an
// array taken in key order (no longer than the keys, and at least `min_array` long). None for any
// other value.
std::optional<std::vector<const nlohmann::json*>> fields(const nlohmann::json& value,
                                                         std::span<const std::string_view> keys, std::size_t min_array);

// The member unless it is absent or null (an optional field's null counts as absent).
const nlohmann::json* given(const nlohmann::json* member);

// "timeoutSeconds": absent or null, or a non-negative integer; none (refused) otherwise.
bool timeout_field(const nlohmann::json* member, std::optional<std::uint64_t>& out);

}  // namespace plugins::app_watch
