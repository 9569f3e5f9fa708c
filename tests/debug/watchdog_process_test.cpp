// The watchdog for real, in a qm-dispatch child: hang declared, report written, recovery, forced
// exit. These take 20 to 50 seconds each because the watchdog's periods and grace are its own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "temp_dir.hpp"
#include "watched_dispatch.hpp"

namespace debug_watchdog_process_test {

using nlohmann::json;
using namespace std::chrono_literals;
using testing_shell::TempDir;
using testing_shell::WatchedDispatch;

namespace {

// The delays lie on both sides of the 200 ms mark: 12.5 must print as a plain 12ms, its fraction
// cut, and 950.0 must be flagged. The older sample comes first here, while the printed order is
// newest first.
const json STUCK_SNAPSHOT = {
    {"timestamp", "2026-01-01T00:00:00Z"},
    {"activeView", "terminal"},
    {"heapMb", 40},
    {"lastLongtask", ""},
    {"recentInvokes", {"pty_write", "git_status"}},
    {"longTaskCount", 2},
    {"rssMb", 150},
    {"uiStuck", true},
    {"lastJsStacks",
     {{{"time", 1}, {"delayMs", 12.5}, {"stack", "at a"}}, {{"time", 2}, {"delayMs", 950.0}, {"stack", "at b"}}}},
};

// Sends home, config and data into the test's own folder, so the child's report lands where the
// test looks for it and the user's folders stay untouched.
std::map<std::string, std::string> home_in(const TempDir& dir) {
    return {{"HOME", dir.path().string()},
            {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
            {"XDG_DATA_HOME", (dir.path() / "data").string()}};
}

// The pattern needs one capture group of digits. Without a match the result is -1, which then
// fails the lower bound the callers check.
long number_after(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return -1;
    return std::stol(m[1]);
}

}  // namespace

TEST(WatchdogProcess, AStuckPageIsReportedWrittenDownAndKilledAfterTheGracePeriod) {
    TempDir dir;
    WatchedDispatch child(dir.path() / "stderr.txt", home_in(dir));
    // One heartbeat and one pong, then silence, so both ages grow together from almost the same
    // second.
    child.send({{"id", 1}, {"cmd", "heartbeat"}, {"args", {{"snapshot", STUCK_SNAPSHOT}}}});
    child.send({{"id", 2}, {"cmd", "pong"}});

    // Heartbeat and pong stop: the stuck flag makes it a UI freeze once the pong age reaches 16.
    auto hang = child.event("app-hang", 60s);
    ASSERT_TRUE(hang) << child.stderr_text();
    // The wait has to be longer than the 30 seconds of grace that begin with the declaration.
    auto status = child.exit_status(45s);
    ASSERT_TRUE(status);
    // Status 1 is the watchdog's own exit. A child ended by a signal would show up here as 128
    // plus the signal number.
    EXPECT_EQ(*status, 1);

    std::string err = child.stderr_text();
    long stuck_for =
        number_after(err, "\n═══ UI FREEZE ═══\nFrontend reports UI stuck for (\\d+)s\n═════════════════\n");
    // The freeze needs an age of 16, but the watchdog looks only at intervals, so the age it
    // reports can be a few seconds higher.
    EXPECT_GE(stuck_for, 16);
    EXPECT_LE(stuck_for, 20);
    // Banner, event, log line and report must all carry the same number, taken once at the
    // declaration.
    EXPECT_EQ((*hang)["payload"], stuck_for);
    EXPECT_NE(err.find("\n── Last JS Stack Samples ──\n"
                       "\n[Sample 1] delay=950ms ⚠ DELAYED 950ms — freeze here!:\nat b\n"
                       "\n[Sample 2] delay=12ms:\nat a\n"
                       "\n── Recent Invokes ──\n  pty_write\n  git_status\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[HANG] Stack sample 1 (delay=950ms):\nat b\n[HANG] Stack sample 2 (delay=12ms):\nat a\n"),
              std::string::npos);
    EXPECT_NE(err.find("═══ FORCE KILL ═══ No recovery after 30s\n"), std::string::npos);
    EXPECT_EQ(err.find("APP RECOVERED"), std::string::npos);

    std::smatch m;
    // The report's path is known only from this log line. The dot in the pattern does not match a
    // newline, so the capture stays within the line, and the text after it keeps the .json ending
    // inside.
    ASSERT_TRUE(std::regex_search(
        err, m, std::regex("\\[HANG\\] Frozen (\\d+)s\\. Diagnostic: (.*)\\. Force exit in 30s\\.\n")));
    EXPECT_EQ(std::stol(m[1]), stuck_for);
    std::filesystem::path report = m[2].str();
    EXPECT_EQ(report.parent_path(), dir.path() / "config" / "Quillmark" / "logs");
    // After the UTC stamp comes a random UUID: the 4 that opens its third group is the version,
    // and 8, 9, a or b opens the fourth.
    EXPECT_TRUE(std::regex_match(report.filename().string(),
                                 std::regex("hang-\\d{4}-\\d{2}-\\d{2}-\\d{6}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-["
                                            "89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json")));
    struct stat st {};
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(report.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(report);
    json content = json::parse(in);
    EXPECT_EQ(content["hangDurationSecs"], stuck_for);
    // One heartbeat was sent, so one snapshot is on record.
    ASSERT_EQ(content["snapshots"].size(), 1u);
    EXPECT_EQ(content["snapshots"][0]["uiStuck"], true);
}

TEST(WatchdogProcess, AHeartbeatDuringTheGracePeriodRecovers) {
    TempDir dir;
    WatchedDispatch child(dir.path() / "stderr.txt", home_in(dir));
    child.send({{"id", 1}, {"cmd", "pong"}});

    // Only the pong stops being fresh: the webview-freeze banner with the pong age.
    ASSERT_TRUE(child.event("app-hang", 60s)) << child.stderr_text();
    ASSERT_TRUE(child.stderr_shows("[HANG] Frozen ", 60s));  // the report file is written after the event
    std::string err = child.stderr_text();
    long pong_age =
        number_after(err, "\n═══ WEBVIEW FREEZE ═══\nNo pong response for (\\d+)s\n═══════════════════════\n");
    // The same bounds as for the stuck page, but here the number is the age of the pong.
    EXPECT_GE(pong_age, 16);
    EXPECT_LE(pong_age, 20);

    // Recovery needs a heartbeat recorded after the second of declaration.
    std::this_thread::sleep_for(1500ms);
    // The snapshot still says the page is stuck. Recovery goes by the arrival of a heartbeat, not
    // by what it contains.
    child.send({{"id", 2}, {"cmd", "heartbeat"}, {"args", {{"snapshot", STUCK_SNAPSHOT}}}});
    EXPECT_TRUE(child.stderr_shows("═══ APP RECOVERED ═══\n", 60s)) << child.stderr_text();
    // End of input lets the child finish by itself, so status 0 below tells a normal end from the
    // forced exit with 1.
    child.close_input();
    EXPECT_EQ(child.exit_status(60s), 0);
    EXPECT_EQ(child.stderr_text().find("FORCE KILL"), std::string::npos);
}

TEST(WatchdogProcess, NoHangIsDeclaredOnceTheMainWindowIsGone) {
    TempDir dir;
    WatchedDispatch child(dir.path() / "stderr.txt", home_in(dir));
    // A second window stays open after the main one closes, so the child goes on running and the
    // silence that follows is a real test.
    child.send({{"open", "detached-1"}});
    child.send({{"id", 1}, {"cmd", "pong"}});
    child.send({{"close", "main"}});
    // Without the pause this is a webview freeze at about 18 s.
    EXPECT_FALSE(child.event("app-hang", 24s));
    // The banner goes to standard error apart from the event, so both have to be absent.
    EXPECT_EQ(child.stderr_text().find("FREEZE"), std::string::npos);
    child.close_input();
    EXPECT_EQ(child.exit_status(60s), 0);
}

}  // namespace debug_watchdog_process_test
