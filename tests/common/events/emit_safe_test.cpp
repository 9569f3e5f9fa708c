/*
 * Exercises how events reach the shell from different threads. A call on the main thread emits
 * before it returns, while one from a worker is queued and runs only when the test pumps the main
 * loop. Which handle a queued task uses depends on two pieces of shared state, the main-thread
 * slot and the MAIN_APP_SET flag, and the tests combine them as filled, unset and flagged but
 * empty. RecordingShell keeps what was emitted, so order, target and payload text can be compared.
 */
#include "common/events/emit_safe.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "main_loop.hpp"
#include "recording_shell.hpp"

namespace common_events_emit_safe_test {

using testing_shell::pump_until;
using testing_shell::RecordingShell;

namespace {

struct Payload {
    int n;
};
void to_json(nlohmann::ordered_json& j, const Payload& p) { j = {{"n", p.n}}; }

class EmitSafe : public ::testing::Test {
protected:
    void SetUp() override { runtime::init_main(); }
    // Call this on the main thread before any emit that should use the slot. The slot is filled
    // before the flag goes up, because a queued task that finds the flag set and the slot empty is
    // dropped.
    void set_up_bridge() {
        emit_safe::init_main_app(app::AppHandle{&shell});
        emit_safe::MAIN_APP_SET = true;
    }
    RecordingShell shell;
};

}  // namespace

TEST_F(EmitSafe, OnTheMainThreadTheEventIsEmittedBeforeReturning) {
    set_up_bridge();
    // No pumping follows, so the size check below passes only if the emit ran inside this call. A
    // nullptr payload is recorded as the JSON text "null".
    emit_safe::emit_bg(app::AppHandle{&shell}, "config-changed", nullptr);
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].event, "config-changed");
    EXPECT_EQ(shell.emitted[0].target, "all");
    EXPECT_EQ(shell.emitted[0].payload, "null");
}

TEST_F(EmitSafe, EventsFromOneThreadArriveInOrderOnTheMainThread) {
    set_up_bridge();
    std::thread worker([this] {
        for (int i = 0; i < 500; ++i) emit_safe::emit_bg(app::AppHandle{&shell}, "pty-data-x", Payload{i});
        emit_safe::emit_bg(app::AppHandle{&shell}, "pty-exit-x", json::Value::object());
    });
    // Joining first puts all 501 posts, 500 data events and one exit, in the queue before the loop
    // runs. The exit event must come last, or a listener would see output after the end.
    worker.join();
    EXPECT_TRUE(shell.emitted.empty());  // nothing runs until the main loop does
    ASSERT_TRUE(pump_until([&] { return shell.emitted.size() == 501; }));
    for (int i = 0; i < 500; ++i) EXPECT_EQ(shell.emitted[i].payload, "{\"n\":" + std::to_string(i) + "}");
    EXPECT_EQ(shell.emitted.back().event, "pty-exit-x");
    EXPECT_EQ(shell.emitted.back().payload, "{}");
}

TEST_F(EmitSafe, BeforeSetUpATaskCarriesItsOwnHandle) {
    // set_up_bridge is not called here, so the slot is unfilled and the queued task has to fall
    // back on the handle passed to emit_bg.
    std::thread([this] { emit_safe::emit_bg(app::AppHandle{&shell}, "early", 1); }).join();
    ASSERT_TRUE(pump_until([&] { return shell.emitted.size() == 1; }));
    EXPECT_EQ(shell.emitted[0].event, "early");
}

TEST_F(EmitSafe, AfterSetUpATaskWithoutASlotHandleIsDropped) {
    emit_safe::MAIN_APP_SET = true;  // set-up flag without a filled slot
    ::testing::internal::CaptureStderr();
    std::thread([this] { emit_safe::emit_bg(app::AppHandle{&shell}, "lost", 1); }).join();
    // A dropped emit leaves no event to wait for, so the loop is pumped for a fixed time to let
    // the task run and log its message.
    testing_shell::pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[events] no main-thread app handle; a queued emit was dropped\n");
    EXPECT_TRUE(shell.emitted.empty());
}

TEST_F(EmitSafe, EmitToMainReportsAMissingMainWindow) {
    set_up_bridge();
    auto posted = emit_safe::emit_to_main(app::AppHandle{&shell}, "document-open-request", true);
    // Success means the task was posted, not that a window received it: the call further down also
    // succeeds with the main window closed and only logs the failure.
    EXPECT_TRUE(posted.has_value());
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].target, "main");

    shell.close_webview("main");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(emit_safe::emit_to_main(app::AppHandle{&shell}, "plugin-file-access-changed", false).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[events] plugin-file-access-changed could not reach the main window: no webview labelled main\n");
}

TEST_F(EmitSafe, AfterTheLoopEndedPostsFailQuietly) {
    set_up_bridge();
    // Ending the loop makes later calls fail even on this thread, where they would otherwise run
    // at once.
    runtime::end_main();
    ::testing::internal::CaptureStderr();
    auto result = emit_safe::emit_to_main(app::AppHandle{&shell}, "x", 1);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), runtime::MAIN_LOOP_ENDED);
    emit_safe::emit_bg(app::AppHandle{&shell}, "y", 2);
    EXPECT_FALSE(emit_safe::on_main_app(app::AppHandle{&shell}, [](app::AppHandle) {}).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(shell.emitted.empty());
}

TEST_F(EmitSafe, OnMainAppRunsWithTheSlotHandle) {
    set_up_bridge();
    app::Shell* seen = nullptr;
    // The handle passed in is empty, so a non-null pointer in seen can come only from the slot.
    // The task writes to a local by reference, so the test must pump until it has run before
    // returning.
    std::thread([&] {
        (void)emit_safe::on_main_app(app::AppHandle{}, [&](app::AppHandle h) { seen = h.shell; });
    }).join();
    ASSERT_TRUE(pump_until([&] { return seen != nullptr; }));
    EXPECT_EQ(seen, &shell);
}

}  // namespace common_events_emit_safe_test
