/*
 * Converts the page's JSON health snapshot into structs, and stored snapshots back into JSON for
 * hang reports. Decoding checks for an object first and then fills the fields in turn, so when it
 * stops at a bad field the earlier ones are already set. Encoding builds the sample list
 * separately and nests it in the result.
 */
#include "debug/diag_snapshot.hpp"

#include "support/json.hpp"

namespace watchdog {

void from_json(const nlohmann::json& v, StackSample& out) {
    json::expect_object(v, "StackSample");
    out.time = json::field<std::int64_t>(v, "time");
    out.delay_ms = json::field<double>(v, "delayMs");
    out.stack = json::field<std::string>(v, "stack");
}

void from_json(const nlohmann::json& v, DiagSnapshot& out) {
    json::expect_object(v, "DiagSnapshot");
    out.timestamp = json::field<std::string>(v, "timestamp");
    out.active_view = json::field<std::string>(v, "activeView");
    out.heap_mb = json::field<std::uint64_t>(v, "heapMb");
    out.last_longtask = json::field<std::string>(v, "lastLongtask");
    out.recent_invokes = json::field<std::vector<std::string>>(v, "recentInvokes");
    out.long_task_count = json::field<std::uint64_t>(v, "longTaskCount");
    out.rss_mb = json::field<std::uint64_t>(v, "rssMb");
    out.ui_stuck = json::field<bool>(v, "uiStuck");
    // Absent means no samples; a present value must still be a list of samples.
    if (v.contains("lastJsStacks")) out.last_js_stacks = json::field<std::vector<StackSample>>(v, "lastJsStacks");
}

nlohmann::json to_report_json(const DiagSnapshot& s) {
    json::Value stacks = json::Value::array();
    for (const auto& sample : s.last_js_stacks)
        stacks.push_back(
            {{"delayMs", static_cast<double>(sample.delay_ms)}, {"stack", sample.stack}, {"time", sample.time}});
    // nlohmann::json makes an object of a braced list only when each entry is a pair that starts
    // with a string. One entry of another shape would turn the whole snapshot into an array.
    return {
        {"activeView", s.active_view},
        {"heapMb", s.heap_mb},
        {"lastJsStacks", stacks},
        {"lastLongtask", s.last_longtask},
        {"longTaskCount", s.long_task_count},
        {"recentInvokes", s.recent_invokes},
        {"rssMb", s.rss_mb},
        {"timestamp", s.timestamp},
        {"uiStuck", s.ui_stuck},
    };
}

}  // namespace watchdog
