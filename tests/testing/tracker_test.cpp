/*
 * Feeds a Tracker terminal lines, one at a time and without a process, and checks the test run it
 * builds from them. A recognised start or result line opens a run, later lines add results, counts
 * and output to it, and a summary or an interrupt ends it. Run ids count the runs of one tracker,
 * while the revision shows whether a line changed anything. The redraw flag marks lines painted
 * again after a screen clear, which must not count twice. Order matters throughout, since a line's
 * meaning depends on the runner and the run before it.
 */
#include "testing/tracker.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/signals.hpp"

namespace testing_tracker_test {

using namespace pty::test_observer;
using pty::test_observer::tracker::Tracker;

namespace {

// Joins a suite or package to the test's name in a result.
const char* const ARROW = " \u203A ";

// The redraw flag holds for the whole batch, so new and repainted lines go in separate calls.
void feed(Tracker& t, const std::vector<std::string>& lines, bool redraw = false) {
    for (const auto& line : lines) t.line(line, redraw);
}

// Flattens the results to "name=status" in the order the run keeps them, so one comparison covers
// names, states and order.
std::vector<std::string> names(const TestRun& run) {
    std::vector<std::string> out;
    for (const auto& r : run.results) out.push_back(r.name + "=" + std::string(status_text(r.status)));
    return out;
}

// Converts through the run's own JSON conversion. The ordered type keeps members as they were
// written, where plain json would sort the keys and hide their order.
nlohmann::ordered_json json_of(const TestRun& run) { return run; }

}  // namespace

// The first target's summary ends the run as passed, yet the second target must continue it under
// the same id.
TEST(Tracker, OneCargoInvocationIsOneRunWithSuiteOffsets) {
    Tracker t("t1");
    feed(t, {"    Finished `test` profile [unoptimized + debuginfo] target(s) in 1.2s",
             "     Running unittests src/lib.rs (target/debug/deps/app-1234)", "running 3 tests",
             "test tests::adds ... ok", "test tests::subs ... ok", "test tests::muls ... ok",
             "test result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s"});
    ASSERT_TRUE(t.run());
    EXPECT_EQ(t.run()->status, RunStatus::Passed);
    EXPECT_EQ(t.run()->total, 3u);
    // The new target adds to the earlier counts: the total goes from 3 to 3 + 2 = 5 and the passes
    // from 3 to 3 + 1 = 4, and one failure turns the whole run to failed.
    feed(t, {"     Running tests/api.rs (target/debug/deps/api-5678)", "running 2 tests", "test ok_call ... ok",
             "test bad_call ... FAILED",
             "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s"});
    const TestRun& run = *t.run();
    EXPECT_EQ(run.id, 1u);
    EXPECT_EQ(run.runner, "Cargo");
    EXPECT_EQ(run.status, RunStatus::Failed);
    EXPECT_EQ(run.total, 5u);
    EXPECT_EQ(run.passed, 4u);
    EXPECT_EQ(run.failed, 1u);
    EXPECT_EQ(run.skipped, 0u);
    EXPECT_EQ(names(run)[0], std::string("unittests src/lib.rs") + ARROW + "tests::adds=passed");
    EXPECT_EQ(names(run)[4], std::string("tests/api.rs") + ARROW + "bad_call=failed");
    // Seven lines from the first target and five from the second, so lines that carry no result
    // are kept as well.
    EXPECT_EQ(run.output.size(), 12u);
}

// Go prints the package after its tests, so TestA gets its "mod/a" prefix once the package line
// arrives. The second package joins the same run although the first has already reported.
TEST(Tracker, GoVerboseNamesTestsByTheirPackage) {
    Tracker t("t1");
    feed(t, {"=== RUN   TestA", "--- PASS: TestA (0.00s)", "ok  \tmod/a\t0.01s", "=== RUN   TestB",
             "--- FAIL: TestB (0.00s)", "FAIL\tmod/b\t0.02s"});
    const TestRun& run = *t.run();
    EXPECT_EQ(run.id, 1u);
    EXPECT_EQ(names(run), (std::vector<std::string>{std::string("mod/a") + ARROW + "TestA=passed", "mod/a=passed",
                                                    std::string("mod/b") + ARROW + "TestB=failed", "mod/b=failed"}));
    // Four results but one pass and one failure: a test and its package's line are not both
    // counted.
    EXPECT_EQ(run.passed, 1u);
    EXPECT_EQ(run.failed, 1u);
    EXPECT_EQ(run.status, RunStatus::Failed);
}

// With no test lines, each package counts as one pass.
TEST(Tracker, GoPackagesWithoutVerboseAndTheirRerun) {
    Tracker t("t1");
    feed(t, {"ok  \tmod/a\t0.01s", "ok  \tmod/b\t0.02s"});
    EXPECT_EQ(t.run()->id, 1u);
    EXPECT_EQ(t.run()->passed, 2u);
    EXPECT_EQ(t.run()->status, RunStatus::Passed);
    // A package that has already reported in this run means a new invocation, so run 2 starts with
    // counts from zero. A package not seen before, like mod/b above, continues the run.
    feed(t, {"ok  \tmod/a\t(cached)"});
    EXPECT_EQ(t.run()->id, 2u);
    EXPECT_EQ(t.run()->passed, 1u);
}

TEST(Tracker, WatchModeRerunsAndIgnoresRepaints) {
    Tracker t("t1");
    feed(t, {"RUN  v1.6.0 /repo", "\u2713 src/a.test.ts (2 tests) 3ms", "Test Files  1 passed (1)",
             "Tests  2 passed (2)"});
    ASSERT_EQ(t.run()->status, RunStatus::Passed);
    EXPECT_TRUE(t.take_started());
    // Kept to show that the repaint below changes nothing, not even the revision.
    std::uint64_t revision = t.revision();
    // The screen is cleared and the same lines painted again.
    feed(t, {"RUN  v1.6.0 /repo", "\u2713 src/a.test.ts (2 tests) 3ms", "Tests  2 passed (2)"}, true);
    EXPECT_EQ(t.revision(), revision);
    EXPECT_EQ(t.run()->id, 1u);
    // Not a repaint: the RERUN line opens run 2, which has to be announced as started again.
    feed(t, {"RERUN  src/a.test.ts x2", "\u00D7 src/a.test.ts (2 tests | 1 failed) 3ms",
             "Tests  1 failed | 1 passed (2)"});
    EXPECT_EQ(t.run()->id, 2u);
    EXPECT_TRUE(t.take_started());
    EXPECT_EQ(t.run()->status, RunStatus::Failed);
    EXPECT_EQ(t.run()->failed, 1u);
    // A repainted start line that was never seen starts a run.
    feed(t, {"RUN  v2.0.0 /other"}, true);
    // The flag alone does not suppress a run: this text differs from the "v1.6.0 /repo" line seen
    // before.
    EXPECT_EQ(t.run()->id, 3u);
}

// Jest prints no start line, so its first PASS or FAIL line opens the run.
TEST(Tracker, JestAndPlaywrightLateSummaries) {
    Tracker jest("t1");
    feed(jest, {"PASS src/a.test.js", "FAIL src/b.test.js", "Tests: 1 failed, 1 passed, 2 total"});
    EXPECT_EQ(jest.run()->runner, "Jest");
    EXPECT_EQ(jest.run()->total, 2u);
    EXPECT_EQ(jest.run()->failed, 1u);
    EXPECT_EQ(jest.run()->passed, 1u);
    EXPECT_EQ(jest.run()->status, RunStatus::Failed);

    Tracker pw("t2");
    // Playwright reports failures before passes, so the passed count must still be taken after the
    // failed line: 1 + 3 makes the 4 announced.
    feed(pw, {"Running 4 tests using 2 workers", "  1 failed", "  3 passed (2.1s)"});
    EXPECT_EQ(pw.run()->total, 4u);
    EXPECT_EQ(pw.run()->passed, 3u);
    EXPECT_EQ(pw.run()->failed, 1u);
    EXPECT_EQ(pw.run()->status, RunStatus::Failed);
}

// A repeated name is a retry: its result is replaced and its count moves from failed to passed,
// leaving one result.
TEST(Tracker, RetriesMoveBetweenCountsAndCapsHold) {
    Tracker t("t1");
    feed(t, {"TAP version 13", "not ok 1 - flaky", "ok 1 - flaky"});
    EXPECT_EQ(t.run()->failed, 0u);
    EXPECT_EQ(t.run()->passed, 1u);
    ASSERT_EQ(t.run()->results.size(), 1u);

    // These add case0 to case10000. With 500 results kept, the oldest left is case9501.
    for (int i = 0; i < 10'001; ++i) t.line("ok " + std::to_string(i) + " - case" + std::to_string(i), false);
    const TestRun& run = *t.run();
    EXPECT_EQ(run.results.size(), tracker::RESULTS);
    EXPECT_EQ(run.results.front().name, "case9501");
    EXPECT_EQ(run.output.size(), tracker::OUTPUT_LINES);
    // Taken as a number before the next lines, so that what they add can be compared.
    std::uint64_t passed = run.passed;
    // "flaky" was the oldest name: forgotten, so it counts again; a remembered one does not.
    t.line("ok 1 - flaky", false);
    EXPECT_EQ(t.run()->passed, passed + 1);
    t.line("ok 2 - case10000", false);
    EXPECT_EQ(t.run()->passed, passed + 1);
}

// The result cap drops the oldest result that did not fail; failures go only once 500 failed.
TEST(Tracker, ResultCapKeepsFailures) {
    // The TAP number is always 1, so results are told apart by name alone.
    auto tap = [](Tracker& t, bool ok, const std::string& name) {
        t.line((ok ? "ok 1 - " : "not ok 1 - ") + name, false);
    };
    auto failed = [](const TestRun& run) {
        std::vector<std::string> out;
        for (const auto& r : run.results)
            if (r.status == Status::Failed) out.push_back(r.name);
        return out;
    };

    Tracker early("t1");
    early.line("TAP version 13", false);
    tap(early, false, "f1");
    tap(early, false, "f2");
    // The two failures take 2 of the 500 places and leave 498 for passes, so of p0 to p1999 the
    // first 1502 are dropped and p1502 comes right after f2.
    for (int i = 0; i < 2000; ++i) tap(early, true, "p" + std::to_string(i));
    EXPECT_EQ(early.run()->results.size(), tracker::RESULTS);
    EXPECT_EQ(failed(*early.run()), (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(early.run()->results[2].name, "p1502");  // then the newest 498 passes
    EXPECT_EQ(early.run()->results.back().name, "p1999");

    // 499 failures, a pass, then two more failures: the pass goes first, then the oldest failure.
    Tracker full("t2");
    full.line("TAP version 13", false);
    // With "pass" these fill the 500 places. f499 then pushes out the pass, leaving f0 to f499,
    // and f500 has just failures to choose from, so f0 goes.
    for (int i = 0; i < 499; ++i) tap(full, false, "f" + std::to_string(i));
    tap(full, true, "pass");
    tap(full, false, "f499");
    EXPECT_EQ(failed(*full.run()).size(), tracker::RESULTS);
    EXPECT_EQ(full.run()->results.front().name, "f0");
    tap(full, false, "f500");
    EXPECT_EQ(full.run()->results.size(), tracker::RESULTS);
    EXPECT_EQ(full.run()->results.front().name, "f1");
    EXPECT_EQ(full.run()->results.back().name, "f500");

    // A failure retried into a pass no longer holds its place.
    Tracker retried("t3");
    retried.line("TAP version 13", false);
    tap(retried, false, "flaky");
    tap(retried, true, "flaky");
    // One retried result and 500 passes make 501, so one must go. "flaky" is the oldest and now a
    // pass, so it is dropped and p0 leads.
    for (int i = 0; i < 500; ++i) tap(retried, true, "p" + std::to_string(i));
    EXPECT_EQ(retried.run()->results.front().name, "p0");
    EXPECT_TRUE(failed(*retried.run()).empty());
}

// "test it ... ok" has the form of a Cargo result, but no run is open that it could belong to, so
// it starts none.
TEST(Tracker, OtherRunnersAndMeaninglessLinesChangeNothing) {
    Tracker t("t1");
    feed(t, {"No tests found", "compiling...", "test it ... ok"});
    EXPECT_FALSE(t.run());
    EXPECT_FALSE(t.changed());
    feed(t, {"============ test session starts ============"});
    std::uint64_t revision = t.revision();
    // A Go start line inside a pytest run is ignored: the runner stays and the line is not even
    // kept as output.
    feed(t, {"=== RUN   TestX"});
    EXPECT_EQ(t.revision(), revision);
    EXPECT_EQ(t.run()->runner, "pytest");
    EXPECT_TRUE(t.run()->output.size() == 1);
}

// An interrupt ends a running run and sets its end time.
TEST(Tracker, InterruptEndsOnlyARunningRun) {
    Tracker t("t1");
    feed(t, {"TAP version 13", "ok 1 - a"});
    t.interrupt();
    EXPECT_EQ(t.run()->status, RunStatus::Interrupted);
    ASSERT_TRUE(t.run()->endedAt);
    auto json = json_of(*t.run());
    EXPECT_EQ(json["status"], "interrupted");

    Tracker ended("t2");
    // The duration line ends a TAP run, here as passed without a single test, so the interrupt
    // finds nothing running and leaves status and revision alone.
    feed(ended, {"TAP version 13", "# duration_ms 3"});
    std::uint64_t revision = ended.revision();
    ended.interrupt();
    EXPECT_EQ(ended.run()->status, RunStatus::Passed);
    EXPECT_EQ(ended.revision(), revision);
}

// While the run is going, "endedAt" and "total" are missing rather than null.
TEST(Tracker, RunJsonLeavesAbsentMembersOut) {
    Tracker t("t9");
    feed(t, {"TAP version 13", "ok 1 - a"});
    auto json = json_of(*t.run());
    std::vector<std::string> keys;
    for (auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "sessionId", "runner", "status", "startedAt", "passed", "failed",
                                              "skipped", "results", "output"}));
    EXPECT_EQ(json["results"], nlohmann::ordered_json::parse(R"([{"name":"a","status":"passed"}])"));
    // The first line supplies the total and the second ends the run, so both members now appear,
    // each at its fixed place in the order.
    feed(t, {"# tests 1", "# duration_ms 3"});
    keys.clear();
    json = json_of(*t.run());
    for (auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "sessionId", "runner", "status", "startedAt", "endedAt", "total",
                                              "passed", "failed", "skipped", "results", "output"}));
    // Every tracker gets its own generation.
    Tracker next("t9");
    // Both trackers have the session id "t9", so the generation is what tells a later one from an
    // earlier one.
    EXPECT_GT(next.generation(), t.generation());
}

}  // namespace testing_tracker_test
