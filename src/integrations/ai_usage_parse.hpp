#pragma once
// Usage-limit windows: the record the page shows and the reading of what Codex's app-server reports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace ai_usage_parse {

struct UsageWindow {
    std::string kind;                       // "session" below a day, "weekly" from a day up
    std::string label;                      // "5-hour", "Weekly", "{}-day", "{}-hour", "{}-minute"
    double used_percent = 0;                // 0 once the window has reset
    std::optional<std::int64_t> resets_at;  // Unix seconds; none when unknown or passed
    // "resetsText" is always null: no reset text is composed here.
};
// Keys in order: kind, label, usedPercent, resetsAt, resetsText.
void to_json(nlohmann::ordered_json& out, const UsageWindow& window);

struct CodexUsage {
    std::vector<UsageWindow> windows;  // session windows first
    std::optional<std::string> plan;
    std::optional<std::string> warning;
};

// Codex's "result" of account/rateLimits/read at `now`. Error: "Codex did not report subscription
// limits for this account." when no window is usable.
Result<CodexUsage> parse_codex(const nlohmann::json& result, std::int64_t now);

// A JSON number as whole seconds: the fraction dropped, saturated to the 64-bit range.
std::int64_t whole_seconds(const nlohmann::json& number);

}  // namespace ai_usage_parse
