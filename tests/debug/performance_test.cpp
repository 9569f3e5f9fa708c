/*
 * Checks the uptime and memory figures twice: by direct calls around a known allocation, and as
 * JSON replies from the dispatcher.
 */
#include "debug/performance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "dispatch_process.hpp"
#include "support/json.hpp"

namespace debug_performance_test {

TEST(Performance, UptimeCountsFromTheFirstQueryAndMemoryIsUnrounded) {
    auto first = performance::get_perf_stats();
    EXPECT_LT(first.uptime_secs, 0.5);
    // Filling with ones writes to each page, so the memory really becomes resident.
    std::vector<char> touched(64 << 20, 1);  // 64 MiB of resident pages
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto later = performance::get_perf_stats();
    EXPECT_GT(later.uptime_secs, first.uptime_secs);
    // Asks for 60 of the 64 MiB, which leaves room for other pages being released meanwhile.
    EXPECT_GT(later.rss_mb, first.rss_mb + 60);
    // Bytes / 1 MiB exactly: whole 4 KiB pages are 1/256 MiB each, so nothing was rounded away.
    EXPECT_EQ(later.rss_mb * 256, std::floor(later.rss_mb * 256));
    // Reading the buffer after the measurement keeps it in use until then.
    EXPECT_EQ(touched[touched.size() / 2], 1);
    EXPECT_EQ(json::text(performance::PerfStats{153.29296875, 2.5}), R"({"rssMb":153.29296875,"uptimeSecs":2.5})");
}

TEST(Performance, CommandsAnswerThroughTheDispatcher) {
    auto lines =
        testing_shell::run_dispatch({{{"id", 1}, {"cmd", "is_debug"}}, {{"id", 2}, {"cmd", "get_perf_stats"}}});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (nlohmann::json{{"id", 1}, {"ok", false}}));
    EXPECT_GT(lines[1]["ok"]["rssMb"].get<double>(), 0.0);
    // The uptime must be a JSON float even if its value happens to be whole.
    EXPECT_TRUE(lines[1]["ok"]["uptimeSecs"].is_number_float());
}

}  // namespace debug_performance_test
