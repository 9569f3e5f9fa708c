#pragma once
// How much the system keeps about past work, from the environment on every call:
// QUILLMARK_PERSIST_SCROLLBACK (anything but exactly "0" keeps scrollback) and
// QUILLMARK_RETENTION_DAYS (1 to 365 days, 7 when absent or not a number).

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace data_policy {

inline constexpr std::uint32_t DEFAULT_RETENTION_DAYS = 7;
inline constexpr std::uint32_t MAX_RETENTION_DAYS = 365;

struct DataPolicy {
    bool persist_scrollback = true;
    std::uint32_t retention_days = DEFAULT_RETENTION_DAYS;

    bool operator==(const DataPolicy&) const = default;
};
void to_json(nlohmann::ordered_json& out, const DataPolicy& policy);

// Also the page command get_data_policy.
DataPolicy get_data_policy();

}  // namespace data_policy
