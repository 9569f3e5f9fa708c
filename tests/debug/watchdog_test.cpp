/*
 * Tests the watchdog inside this process, from the bare rule up to a full declaration. The rule
 * and the text builders get plain values, while the later tests write the shared times in
 * LAST_HEARTBEAT, LAST_PONG and HANG_NOTIFIED directly and then call check or await_recovery
 * themselves, so no test waits for a real hang. These variables and the snapshot list outlive a
 * single test, so each one must set those it relies on. Note that heartbeat also changes them: it
 * stamps the time and clears a declared hang.
 */
#include "debug/watchdog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "main_loop.hpp"
#include "recording_shell.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace debug_watchdog_test {

using namespace std::chrono_literals;
using testing_shell::RecordingShell;
using testing_shell::TempDir;
using watchdog::Cause;

namespace {

// Fields not set here keep their defaults, so a call with only the flag gives a snapshot without
// samples or invokes.
watchdog::DiagSnapshot snapshot(bool stuck, std::vector<watchdog::StackSample> samples = {},
                                std::vector<std::string> invokes = {}) {
    watchdog::DiagSnapshot s;
    s.timestamp = "2026-01-01T00:00:00Z";
    s.active_view = "terminal";
    s.ui_stuck = stuck;
    s.last_js_stacks = std::move(samples);
    s.recent_invokes = std::move(invokes);
    return s;
}

}  // namespace

TEST(WatchdogRule, DecidesHangsAndTheirBanner) {
    struct Row {
        const char* name;
        // Seconds since the last heartbeat and since the last pong.
        std::int64_t hb, pg;
        bool stuck;
        std::optional<Cause> expected;
    };
    // A pong age of 16 that is also above the heartbeat age means a freeze, and the stuck flag
    // only chooses which kind. Otherwise the heartbeat has to be 45 old: 45 and 30 is an app hang,
    // 44 and 30 is nothing. A pong only 5 seconds old outweighs even 100 seconds without a
    // heartbeat, and negative ages declare nothing.
    const Row rows[] = {
        {"both stopped in the same second, below 45", 44, 44, false, std::nullopt},
        {"both stopped in the same second, above 44", 45, 45, false, Cause::AppHang},
        {"pong one second older than heartbeat", 15, 16, false, Cause::WebviewFreeze},
        {"pong age just below 16", 5, 15, false, std::nullopt},
        {"pong newer than heartbeat, heartbeat 44", 44, 30, false, std::nullopt},
        {"pong newer than heartbeat, heartbeat 45", 45, 30, false, Cause::AppHang},
        {"pongs stop, heartbeats continue", 3, 16, false, Cause::WebviewFreeze},
        {"stuck and heartbeats stopped", 15, 16, true, Cause::UiFreeze},
        {"stuck but heartbeat fresh, pong not older", 14, 14, true, std::nullopt},
        {"stuck with fresh heartbeat but pongs stopped", 4, 20, true, Cause::UiFreeze},
        {"regular pongs, no heartbeats", 100, 5, false, std::nullopt},
        {"clock jumped back", -50, -40, true, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(watchdog::hang_cause(row.hb, row.pg, row.stuck), row.expected) << row.name;
}

TEST(WatchdogTexts, BannersSamplesAndInvokesAreExact) {
    // Each banner picks one of the two ages. The UI freeze and the app hang print the first, the
    // heartbeat age, so 15 and not 99; the webview freeze prints the second, the pong age, so 16
    // and not 3.
    EXPECT_EQ(watchdog::cause_banner(Cause::UiFreeze, 15, 99),
              "\n═══ UI FREEZE ═══\nFrontend reports UI stuck for 15s\n═════════════════\n");
    EXPECT_EQ(watchdog::cause_banner(Cause::WebviewFreeze, 3, 16),
              "\n═══ WEBVIEW FREEZE ═══\nNo pong response for 16s\n═══════════════════════\n");
    EXPECT_EQ(watchdog::cause_banner(Cause::AppHang, -2, 0),
              "\n═══ APP HANG ═══\nNo heartbeat for -2s\n═════════════════\n");

    // Five samples: the last three, last first; 200.0 is not delayed, 200.5 is.
    auto s = snapshot(false, {{1, 1.0, "s1"}, {2, 2.0, "s2"}, {3, 200.0, "s3"}, {4, 200.5, "s4"}, {5, -3.0, "s5"}},
                      {"pty_write", "git_status"});
    // The mark depends on the raw delay and the number on the cut one, so 200.5 is flagged yet
    // prints as 200ms. The negative delay prints as 0ms.
    EXPECT_EQ(watchdog::snapshot_details(s),
              "\n── Last JS Stack Samples ──\n"
              "\n[Sample 1] delay=0ms:\ns5\n"
              "\n[Sample 2] delay=200ms ⚠ DELAYED 200ms — freeze here!:\ns4\n"
              "\n[Sample 3] delay=200ms:\ns3\n"
              "\n── Recent Invokes ──\n  pty_write\n  git_status\n");
    // The same three samples in the same order, but without the delay mark.
    EXPECT_EQ(watchdog::samples_again(s),
              "[HANG] Stack sample 1 (delay=0ms):\ns5\n[HANG] Stack sample 2 (delay=200ms):\ns4\n"
              "[HANG] Stack sample 3 (delay=200ms):\ns3\n");
    // With no samples and no invokes the headings are left out too.
    EXPECT_EQ(watchdog::snapshot_details(snapshot(false)), "");
    // Converting NaN to an integer is undefined in C++, so it needs a case of its own.
    EXPECT_EQ(watchdog::whole_ms(std::nan("")), 0u);
    // The fraction is cut off, not rounded.
    EXPECT_EQ(watchdog::whole_ms(999.99), 999u);
}

TEST(WatchdogSnapshots, KeepsTheThreeNewestAndClearsTheDeclaredHang) {
    // Stands for a hang declared at second 1234; 0 means none is declared.
    watchdog::HANG_NOTIFIED = 1234;
    // Two more than the list holds, so view0 and view1 drop out and view4 comes first.
    for (int i = 0; i < 5; ++i) {
        auto s = snapshot(false);
        s.active_view = "view" + std::to_string(i);
        watchdog::heartbeat(s);
    }
    EXPECT_EQ(watchdog::HANG_NOTIFIED.load(), 0);
    // Allows for the clock moving to the next second between the heartbeat and this check.
    EXPECT_LE(watchdog::now_secs() - watchdog::LAST_HEARTBEAT.load(), 1);
    auto kept = watchdog::copy_snapshots();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].active_view, "view4");
    EXPECT_EQ(kept[2].active_view, "view2");
}

TEST(WatchdogSnapshots, DecodeByKeyNameWithOptionalStacks) {
    json::Value full = {{"timestamp", "t"},
                        {"activeView", "v"},
                        {"heapMb", 1u},
                        {"lastLongtask", ""},
                        {"recentInvokes", json::Value::array()},
                        {"longTaskCount", 0u},
                        {"rssMb", 2u},
                        {"uiStuck", true},
                        {"unknownKey", 5}};
    auto decoded = json::decode<watchdog::DiagSnapshot>(full);
    EXPECT_TRUE(decoded.ui_stuck);
    // The key is absent from the input, which gives an empty list. The unknown key is passed over
    // without an error.
    EXPECT_TRUE(decoded.last_js_stacks.empty());

    // Works on a copy, because the full object is needed again for the bad sample.
    json::Value missing = full;
    missing.erase("uiStuck");
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the message and throws again, so that EXPECT_THROW can
                // still check the type.
                json::decode<watchdog::DiagSnapshot>(missing);
            } catch (const json::DecodeError& e) {
                EXPECT_STREQ(e.what(), "missing field `uiStuck`");
                throw;
            }
        },
        json::DecodeError);
    json::Value bad_sample = full;
    // The list as a whole may be missing, but a sample inside it may not lack its delayMs.
    bad_sample["lastJsStacks"] = {{{"time", 1}, {"stack", "x"}}};
    EXPECT_THROW(json::decode<watchdog::DiagSnapshot>(bad_sample), json::DecodeError);
}

class WatchdogCheck : public ::testing::Test {
protected:
    // HOME and the config folder are redirected before the watchdog starts, so a report can only
    // land in the temporary folder.
    void SetUp() override {
        runtime::init_main();
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        // The monitor's first check comes 3 s after this; the tests below are done long before.
        watchdog::init_watchdog(app::AppHandle{&shell});
    }
    TempDir home;
    // SetUp hands its address to the watchdog, so it must stay alive while a check can still emit.
    // The tests read the emitted events from it.
    RecordingShell shell;
};

TEST_F(WatchdogCheck, ADeclaredHangIsPrintedAnnouncedAndWrittenOnce) {
    std::int64_t now = watchdog::now_secs();
    // Must come before the two stores below: heartbeat stamps the current time and would undo a
    // backdated value. It also clears any hang an earlier test declared.
    watchdog::heartbeat(snapshot(true, {{1, 250.0, "at render"}}, {"pty_resize"}));
    watchdog::LAST_HEARTBEAT = now - 15;
    // Ages of 15 and 16 are the smallest case of the rule: the pong is one second older and has
    // just reached 16. With the stuck flag this is a UI freeze of 15 seconds, the heartbeat age.
    watchdog::LAST_PONG = now - 16;

    testing::internal::CaptureStderr();
    // The time is passed in, so the ages are exact however slowly the test runs.
    EXPECT_TRUE(watchdog::check(now));
    EXPECT_FALSE(watchdog::check(now + 3));  // while declared, nothing more is declared
    std::string err = testing::internal::GetCapturedStderr();

    // Holds the second of the declaration, which is not moved by the second check.
    EXPECT_EQ(watchdog::HANG_NOTIFIED.load(), now);
    EXPECT_TRUE(err.starts_with("\n═══ UI FREEZE ═══\nFrontend reports UI stuck for 15s\n"));
    EXPECT_NE(err.find("[Sample 1] delay=250ms ⚠ DELAYED 250ms — freeze here!:\nat render\n"), std::string::npos);
    EXPECT_NE(err.find("\n── Recent Invokes ──\n  pty_resize\n[HANG] Frozen 15s. Diagnostic: "), std::string::npos);
    // The samples are printed once more after the log line, so they close the output.
    EXPECT_TRUE(err.ends_with(". Force exit in 30s.\n[HANG] Stack sample 1 (delay=250ms):\nat render\n")) << err;

    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].event, "app-hang");
    // The payload is JSON text, a bare number without quotes.
    EXPECT_EQ(shell.emitted[0].payload, "15");

    auto logs = home.path() / "config" / "Quillmark" / "logs";
    // One file after two checks: the second check wrote no report.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(logs), {}), 1);
    auto report = json::parse(*files::read_all(std::filesystem::directory_iterator(logs)->path()));
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["hangDurationSecs"], 15);
    EXPECT_EQ((*report)["snapshots"][0]["lastJsStacks"][0]["delayMs"], 250.0);
}

TEST_F(WatchdogCheck, RecoveryNeedsAHeartbeatOrPongAfterTheDeclaration) {
    // One second back, so that a heartbeat arriving now is already later than the declaration.
    std::int64_t declared = watchdog::now_secs() - 1;
    watchdog::LAST_HEARTBEAT = declared - 20;
    watchdog::LAST_PONG = declared - 20;
    // Both stamps are older than the declaration, so the wait runs out.
    EXPECT_FALSE(watchdog::await_recovery(declared, 3, 10ms));

    // The heartbeat comes from another thread while this one is waiting, so the wait has to read
    // the stamp afresh each time round.
    std::thread late([] {
        std::this_thread::sleep_for(30ms);
        watchdog::heartbeat(snapshot(false));
    });
    EXPECT_TRUE(watchdog::await_recovery(declared, 50, 10ms));
    // Joined before the stamp is written again, so the two threads cannot overlap. A thread
    // destroyed while still joinable would end the process.
    late.join();

    // Makes the heartbeat old again, so only the pong can bring the recovery.
    watchdog::LAST_HEARTBEAT = declared - 20;
    watchdog::LAST_PONG = declared + 1;  // a pong counts as well
    EXPECT_TRUE(watchdog::await_recovery(declared, 1, 1ms));
}

}  // namespace debug_watchdog_test
