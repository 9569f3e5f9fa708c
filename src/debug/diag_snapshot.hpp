#pragma once
// The page's health snapshot, sent with every `heartbeat` and kept by the watchdog.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace watchdog {

struct StackSample {
    std::int64_t time = 0;
    double delay_ms = 0;  // how late the page's sampling timer fired
    std::string stack;
};

struct DiagSnapshot {
    std::string timestamp;
    std::string active_view;
    std::uint64_t heap_mb = 0;
    std::string last_longtask;
    std::vector<std::string> recent_invokes;
    std::uint64_t long_task_count = 0;
    std::uint64_t rss_mb = 0;
    bool ui_stuck = false;
    std::vector<StackSample> last_js_stacks;  // in the order the page collected them
};

// Decoding by key name (unknown keys ignored; every field required except lastJsStacks).
void from_json(const nlohmann::json& v, StackSample& out);
void from_json(const nlohmann::json& v, DiagSnapshot& out);

// The report file's form: keys in ascending byte order, delayMs always a floating-point number.
nlohmann::json to_report_json(const DiagSnapshot& snapshot);

}  // namespace watchdog
