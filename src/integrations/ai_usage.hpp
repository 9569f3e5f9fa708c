#pragma once
// The subscription limits of the three driven tools, for the page: Codex asked over its app-server
// JSON-RPC interface, Claude Code from the usage file its status-line relay keeps, Gemini CLI a
// fixed note (it shares no quota with other programs). Nothing is kept between calls.
//
// A Codex query's child: spawned (own group) -> three request lines written at once -> lines read
// until the answer, the end of output or the deadline -> input closed, leader killed and awaited
// unreaped, group killed, leader reaped. Its output reader is never waited for; it ends when the
// output closes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "integrations/ai_runtime.hpp"
#include "integrations/ai_usage_parse.hpp"
#include "support/result.hpp"

namespace ai_usage {

struct UsageReport {
    std::string id;
    std::string name;
    std::optional<std::string> plan;
    std::vector<ai_usage_parse::UsageWindow> windows;
    std::optional<std::string> error;        // Codex: why its usage could not be read
    std::optional<std::int64_t> updated_at;  // Claude Code: the usage file's last save
    std::optional<std::string> note;         // shown instead of windows
    std::optional<std::string> warning;      // Codex: a limit is reached
};
// Keys in order: id, name, plan, windows, error, updatedAt, note, warning.
void to_json(nlohmann::ordered_json& out, const UsageReport& report);

inline constexpr std::chrono::milliseconds CODEX_LIMIT = std::chrono::seconds(20);

// Whole seconds since the Unix epoch; 0 before it.
std::int64_t unix_now();

// The report of one provider; none unless it is signed in with a subscription.
std::optional<UsageReport> report(std::string_view provider, const AiRuntime& runtime);

// Codex's limits through `codex app-server`, answered within `limit` of the request.
Result<ai_usage_parse::CodexUsage> codex_usage(const AiRuntime& runtime, std::chrono::milliseconds limit = CODEX_LIMIT);

// Page command: the reports that exist, Codex, Claude Code, Gemini CLI.
Result<std::vector<UsageReport>> read_ai_usage();

}  // namespace ai_usage
