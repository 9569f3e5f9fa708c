/*
 * Turns Codex's reply about its limits into usage windows, a plan and a warning. Members are read
 * through member(), which gives null for whatever is absent, so one type check covers both a
 * missing and a wrongly typed value. parse_codex() builds up to two windows with codex_window(),
 * puts session windows first and fails if none is left. whole_seconds() stands apart and saturates
 * numbers that int64_of() would reject.
 */
#include "integrations/ai_usage_parse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "support/json.hpp"

namespace ai_usage_parse {
namespace {

constexpr std::int64_t DAY = 1440;

// An integer that fits a signed 64-bit value; fractions and larger numbers are none.
std::optional<std::int64_t> int64_of(const nlohmann::json& value) {
    // Tested first because is_number_integer() is also true for unsigned values, and 2^63 read as
    // signed would turn negative.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    // Static, so the reference returned for a missing member stays valid; a found member lives
    // only as long as its object.
    static const nlohmann::json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// By the window's length in minutes, in this order; days are rounded to the nearest, halves up.
std::pair<std::string, std::string> kind_and_label(std::int64_t minutes) {
    if (minutes == 300) return {"session", "5-hour"};
    if (minutes == 10080) return {"weekly", "Weekly"};
    // 2160 minutes are 1 day and 720 over, giving "2-day"; 2159 give "1-day". The weekly case has
    // to come earlier, or it would read "7-day".
    if (minutes >= DAY) return {"weekly", std::to_string(minutes / DAY + (minutes % DAY >= DAY / 2)) + "-day"};
    if (minutes % 60 == 0) return {"session", std::to_string(minutes / 60) + "-hour"};
    return {"session", std::to_string(minutes) + "-minute"};
}

std::optional<UsageWindow> codex_window(const nlohmann::json& w, std::int64_t now) {
    auto minutes = int64_of(member(w, "windowDurationMins"));
    if (!minutes || *minutes <= 0) return std::nullopt;
    UsageWindow window;
    std::tie(window.kind, window.label) = kind_and_label(*minutes);
    const auto& used = member(w, "usedPercent");
    // Without a usable percentage the window is dropped, not shown as 0.
    if (!used.is_number()) return std::nullopt;
    window.used_percent = used.get<double>();
    if (auto resets = int64_of(member(w, "resetsAt"))) {
        // The reported percentage belongs to a window that is over: with now at 1000, a reset at
        // 1000 gives 0 and no reset time, while 1001 keeps both.
        if (now >= *resets)
            window.used_percent = 0;
        else
            window.resets_at = resets;
    }
    return window;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const UsageWindow& window) {
    out = nlohmann::ordered_json{{"kind", window.kind},
                                 {"label", window.label},
                                 {"usedPercent", window.used_percent},
                                 {"resetsAt", json::or_null(window.resets_at)},
                                 {"resetsText", nullptr}};
}

Result<CodexUsage> parse_codex(const nlohmann::json& result, std::int64_t now) {
    const auto& limits = member(result, "rateLimits");
    CodexUsage usage;
    for (const char* key : {"primary", "secondary"})
        if (auto window = codex_window(member(limits, key), now)) usage.windows.push_back(std::move(*window));
    // Stable, so windows of the same kind keep the order primary, secondary.
    std::stable_sort(usage.windows.begin(), usage.windows.end(), [](const UsageWindow& a, const UsageWindow& b) {
        return a.kind == "session" && b.kind != "session";
    });
    // Comes before the warnings, so a reply with a reached limit but no usable window is still an
    // error.
    if (usage.windows.empty()) return fail("Codex did not report subscription limits for this account.");

    // Null or any other type compares unequal to true. The spend limit wins when both members are
    // set.
    if (member(limits, "spendControlReached") == true)
        usage.warning = "Spend limit reached. Codex is paused until the limit is raised.";
    else if (member(limits, "rateLimitReachedType").is_string())
        usage.warning = "Codex reports that a usage limit is reached.";
    if (const auto& plan = member(limits, "planType"); plan.is_string()) usage.plan = plan.get<std::string>();
    return usage;
}

std::int64_t whole_seconds(const nlohmann::json& number) {
    if (number.is_number_unsigned())
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(number.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    if (number.is_number_integer()) return number.get<std::int64_t>();
    double seconds = std::trunc(number.get<double>());
    // NaN would pass both range checks below, and converting it to an integer is undefined.
    if (std::isnan(seconds)) return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (seconds >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    // In range by now, and truncated towards zero: 1.9 gives 1 and -1.9 gives -1.
    return static_cast<std::int64_t>(seconds);
}

}  // namespace ai_usage_parse
