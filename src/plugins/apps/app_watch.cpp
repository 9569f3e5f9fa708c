/*
 * Gives the application tools a common clock, time budget and argument decoder. `fields` sorts a
 * record's members into slots, `given` turns a null into absent, and `timeout_field` reads the
 * value that `budget` clamps.
 */
#include "plugins/apps/app_watch.hpp"

#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

namespace plugins::app_watch {

using nlohmann::json;

namespace {
std::atomic<std::int64_t> s_offset_ms{0};
}

std::chrono::steady_clock::time_point now() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(s_offset_ms.load());
}

void advance(std::chrono::milliseconds by) { s_offset_ms += by.count(); }

const json& timeout_schema() {
    static const json schema = {{"type", "integer"},
                                {"minimum", 5},
                                {"maximum", 240},
                                {"description", "Seconds the request may take (default 120)."}};
    return schema;
}

std::chrono::seconds budget(std::optional<std::uint64_t> timeout_seconds) {
    if (!timeout_seconds) return std::chrono::seconds(120);
    // 2 becomes 5 and 1000 becomes 240.
    return std::chrono::seconds(std::clamp<std::uint64_t>(*timeout_seconds, 5, 240));
}

std::optional<std::vector<const json*>> fields(const json& value, std::span<const std::string_view> keys,
                                               std::size_t min_array) {
    // The pointers refer into `value`, which must outlive them; a key not given stays nullptr.
    std::vector<const json*> out(keys.size(), nullptr);
    if (value.is_array()) {
        // With four keys and a minimum of 1, ["a"] fills the first slot and leaves three empty,
        // while [] is refused. An object is not held to the minimum.
        if (value.size() > keys.size() || value.size() < min_array) return std::nullopt;
        for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            auto at = std::find(keys.begin(), keys.end(), key);
            if (at == keys.end()) return std::nullopt;
            out[static_cast<std::size_t>(at - keys.begin())] = &member;
        }
    } else {
        return std::nullopt;
    }
    return out;
}

const json* given(const json* member) { return member && !member->is_null() ? member : nullptr; }

bool timeout_field(const json* member, std::optional<std::uint64_t>& out) {
    member = given(member);
    if (!member) return true;
    // An integer stored as signed passes when it is not negative; 30.0 is a float and is refused.
    if (!member->is_number_unsigned() && !(member->is_number_integer() && member->get<std::int64_t>() >= 0))
        return false;
    out = member->get<std::uint64_t>();
    return true;
}

}  // namespace plugins::app_watch
