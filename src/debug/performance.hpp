#pragma once
// Performance figures for the page's diagnostics, and the build flag that switches its tooling.

#include <nlohmann/json_fwd.hpp>

namespace performance {

struct PerfStats {
    double rss_mb = 0;       // resident memory in MiB, unrounded; 0 when it cannot be read
    double uptime_secs = 0;  // monotonic seconds since the first query
};
void to_json(nlohmann::ordered_json& j, const PerfStats& s);

PerfStats get_perf_stats();

// Page command `is_debug`: this build never runs the page's debug tooling.
bool is_debug();

}  // namespace performance
