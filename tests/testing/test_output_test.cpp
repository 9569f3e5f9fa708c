#include "testing/test_output.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "main_loop.hpp"
#include "recording_shell.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace testing_test_output_test {

using namespace std::chrono_literals;

namespace {

class TestOutputTest : public ::testing::Test {
protected:
    void SetUp() override { runtime::init_main(); }

    std::vector<json::Value> events(const std::string& name = "pty-test-t1") const {
        std::vector<json::Value> out;
        for (const auto& e : shell.emitted)
            if (e.event == name) out.push_back(json::Value::parse(e.payload));
        return out;
    }

    testing_shell::RecordingShell shell;
    app::AppHandle app{&shell};
    std::shared_ptr<pty::hooks::TestOutput> output = pty::test_output::create("t1");
};

}  // namespace

TEST_F(TestOutputTest, ABurstOfChangesGivesOneUpdateWithTheNewestRun) {
    // Fed from another thread, as the terminal's reader does.
    std::thread reader([&] {
        output->push(app, "TAP version 13\n");
        for (int i = 1; i <= 9; ++i)
            output->push(app, "ok " + std::to_string(i) + " - case " + std::to_string(i) + "\n");
    });
    reader.join();
    testing_shell::pump_for(300ms);
    auto got = events();
    ASSERT_EQ(got.size(), 1u);
    const auto& update = got[0];
    EXPECT_TRUE(update["started"].get<bool>());
    EXPECT_EQ(update["run"]["passed"], 9);
    std::vector<std::string> keys;
    auto ordered = nlohmann::ordered_json::parse(shell.emitted.back().payload);
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"run", "started", "generation", "revision"}));
    EXPECT_EQ(update["revision"], output->snapshot()["revision"]);

    // The snapshot neither consumes nor delays the next update, and always says started false.
    output->push(app, "\n# duration_ms 2\n");
    auto snap = output->snapshot();
    EXPECT_FALSE(snap["started"].get<bool>());
    EXPECT_EQ(snap["run"]["status"], "passed");
    testing_shell::pump_for(300ms);
    got = events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[1]["started"].get<bool>());
    EXPECT_EQ(got[1]["run"]["status"], "passed");
    EXPECT_GT(got[1]["revision"].get<std::uint64_t>(), got[0]["revision"].get<std::uint64_t>());

    // Output ends after the run ended: nothing changes, nothing is sent.
    output->finish(app);
    testing_shell::pump_for(150ms);
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(TestOutputTest, OutputEndingDuringARunSendsInterruptedAtOnce) {
    output->push(app, "=== RUN   TestA\n--- PASS: TestA (0.00s)\n");
    output->finish(app);
    // No 80 ms wait: on the main thread the update goes out before finish returns.
    auto got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["run"]["status"], "interrupted");
    EXPECT_TRUE(got[0]["run"].contains("endedAt"));
    EXPECT_TRUE(got[0]["started"].get<bool>());
    // The debounce armed by the push finds nothing left to send.
    testing_shell::pump_for(200ms);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(TestOutputTest, OutputWithoutTestsSendsNothing) {
    output->push(app, "total 0\r\n\x1b[32mdrwxr-xr-x\x1b[0m  .\r\nok\n\xFF\xFE garbage\n");
    output->finish(app);
    testing_shell::pump_for(200ms);
    EXPECT_TRUE(shell.emitted.empty());
    EXPECT_TRUE(output->snapshot().is_null());
}

}  // namespace testing_test_output_test
