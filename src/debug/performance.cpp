/*
 * Measures the process's resident memory and the time since the first query. Both are read under
 * one lock, which also guards the stored start instant, so concurrent first callers agree on it
 * and uptime cannot come out negative.
 */
#include "debug/performance.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "support/json.hpp"

namespace performance {
namespace {

constexpr double BYTES_PER_MIB = 1048576.0;

// Resident pages of this process from /proc/self/statm (second field), in bytes.
std::optional<double> resident_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm) return std::nullopt;
    unsigned long long size = 0, resident = 0;
    int fields = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    if (fields != 2) return std::nullopt;
    // The kernel counts pages, not bytes: 25,600 pages of 4,096 bytes are 104,857,600 bytes, which
    // get_perf_stats reports as 100 MiB.
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

struct Clock {
    std::mutex mutex;                                                // serialises queries
    std::optional<std::chrono::steady_clock::time_point> app_start;  // the first query's instant
};

Clock& clock_state() {
    static Clock clock;
    return clock;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PerfStats& s) {
    j = nlohmann::ordered_json::object();
    j["rssMb"] = s.rss_mb;
    j["uptimeSecs"] = s.uptime_secs;
}

PerfStats get_perf_stats() {
    auto& state = clock_state();
    std::lock_guard lock(state.mutex);
    PerfStats stats;
    if (auto bytes = resident_bytes()) stats.rss_mb = *bytes / BYTES_PER_MIB;
    auto now = std::chrono::steady_clock::now();
    // The first call sets the start to its own instant and so reports an uptime of 0.
    if (!state.app_start) state.app_start = now;
    stats.uptime_secs = std::chrono::duration<double>(now - *state.app_start).count();
    return stats;
}

bool is_debug() { return false; }

}  // namespace performance
