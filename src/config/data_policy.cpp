#include "config/data_policy.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "support/json.hpp"

namespace data_policy {
namespace {

// An optional "+", then decimal digits only, at most u32::MAX.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DataPolicy& policy) {
    out = nlohmann::ordered_json::object();
    out["persistScrollback"] = policy.persist_scrollback;
    out["retentionDays"] = policy.retention_days;
}

DataPolicy get_data_policy() {
    DataPolicy policy;
    const char* persist = std::getenv("QUILLMARK_PERSIST_SCROLLBACK");
    policy.persist_scrollback = !(persist && std::string_view(persist) == "0");
    // Digits and "+" are ASCII, so a text that is not valid UTF-8 fails the parse like any other.
    if (const char* days = std::getenv("QUILLMARK_RETENTION_DAYS"))
        if (auto parsed = parse_u32(days))
            policy.retention_days = *parsed == 0 ? 1 : std::min(*parsed, MAX_RETENTION_DAYS);
    return policy;
}

}  // namespace data_policy
