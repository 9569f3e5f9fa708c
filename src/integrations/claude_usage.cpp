// Reading back the limits that the status-line relay saves beside Claude Code's settings.

#include <nlohmann/json.hpp>

#include "integrations/claude_statusline.hpp"
#include "integrations/json_scan.hpp"
#include "support/fs.hpp"

namespace claude_statusline {
namespace {

// A limit without a numeric percentage gives no window, while an absent or non-numeric reset time
// only leaves `resets_at` empty and keeps the percentage.
std::optional<ai_usage_parse::UsageWindow> window(const json::Value& usage, const char* key, const char* kind,
                                                  const char* label, std::int64_t now) {
    auto limit = usage.find(key);
    if (limit == usage.end() || !limit->is_object()) return std::nullopt;
    auto used = limit->find("used_percentage");
    if (used == limit->end() || !used->is_number()) return std::nullopt;
    ai_usage_parse::UsageWindow result{kind, label, used->get<double>(), std::nullopt};
    if (auto resets = limit->find("resets_at"); resets != limit->end() && resets->is_number()) {
        std::int64_t at = ai_usage_parse::whole_seconds(*resets);
        // A reset time equal to `now` already counts as passed: with 80 percent used and a reset
        // at 1000, `now` 999 keeps both values, while `now` 1000 gives 0 percent and no reset
        // time.
        if (now < at)
            result.resets_at = at;
        else
            result.used_percent = 0;
    }
    return result;
}

}  // namespace

std::optional<Usage> read_usage(const std::filesystem::path& dir, std::int64_t now) {
    auto text = files::read_all(dir / "quillmark-usage.json");
    if (!text) return std::nullopt;
    auto usage = json_scan::parse(*text);
    if (!usage || !usage->is_object()) return std::nullopt;
    Usage result;
    // The order of these two calls fixes the order of the windows; either window may be absent
    // without affecting the other.
    if (auto five_hour = window(*usage, "fiveHour", "session", "5-hour", now)) result.windows.push_back(*five_hour);
    if (auto seven_day = window(*usage, "sevenDay", "weekly", "Weekly", now)) result.windows.push_back(*seven_day);
    if (result.windows.empty()) return std::nullopt;
    // The save time is optional: windows are still returned when it is absent or not a number.
    if (auto updated = usage->find("updatedAt"); updated != usage->end() && updated->is_number())
        result.updated_at = ai_usage_parse::whole_seconds(*updated);
    return result;
}

}  // namespace claude_statusline
