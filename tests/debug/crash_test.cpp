/*
 * Checks what is reported when the program panics, receives a fatal signal or lets an exception
 * escape. The panic hook is called in this process with a recording shell, so its stderr text, its
 * event and its timing can be compared. The signal and the exception end their process, so they
 * run as death tests, and the last test has a driver process panic on command and then answer
 * another request.
 */
#include "debug/crash.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "debug/app_mcp_shutdown.hpp"
#include "dispatch_process.hpp"
#include "recording_shell.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace debug_crash_test {

using namespace std::chrono_literals;
using testing_shell::RecordingShell;

namespace {

// Starts at a value that is not expected, so a callback that never ran is told apart from one that
// ran before the first event, which stores 0.
std::size_t s_emitted_when_servers_stopped = 99;
// record_servers_stopped() takes no arguments, so it reaches the shell through this pointer. It
// refers to a local of the first test and is valid only while that test runs.
RecordingShell* s_shell = nullptr;

void record_servers_stopped() { s_emitted_when_servers_stopped = s_shell->emitted.size(); }

}  // namespace

TEST(CrashReport, APanicIsReportedFramedAnnouncedAndSummarisedAfterTheDelay) {
    runtime::init_main();
    RecordingShell shell;
    s_shell = &shell;
    app_mcp_shutdown::set(record_servers_stopped, nullptr);
    crash::init(app::AppHandle{&shell});
    std::chrono::steady_clock::time_point emitted_at;
    // Notes when the event goes out, so the time the hook still takes afterwards can be measured.
    shell.on_emit = [&](const testing_shell::Emitted&) { emitted_at = std::chrono::steady_clock::now(); };

    testing::internal::CaptureStderr();
    crash::panic_hook(PanicInfo{"boom", "x:42:7"});
    auto returned_at = std::chrono::steady_clock::now();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(s_emitted_when_servers_stopped, 0u);  // servers stop before anything else
    EXPECT_TRUE(err.starts_with("\n═══ NATIVE PANIC ═══\nMessage: boom\nLocation: x:42\nStacktrace:\n")) << err;
    // The stack trace must reach back to the caller of the hook, with its function name resolved.
    EXPECT_NE(err.find("CrashReport_APanicIsReportedFramedAnnouncedAndSummarisedAfterTheDelay_Test::TestBody()"),
              std::string::npos)
        << err;
    EXPECT_TRUE(err.ends_with("\n═════════════════\n[CRASH] boom at x:42\n")) << err;
    // The hook blocks its caller for at least 1.5 seconds after the event has been emitted.
    EXPECT_GE(returned_at - emitted_at, 1500ms);

    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].event, "app-crash");
    EXPECT_EQ(shell.emitted[0].target, "all");
    auto payload = json::Ordered::parse(shell.emitted[0].payload);
    // The ordered JSON type keeps the keys as they stand in the payload, so their order is
    // compared as well.
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "message", "location", "stacktrace", "timestamp"}));
    EXPECT_EQ(payload["source"], "native");
    EXPECT_EQ(payload["message"], "boom");
    EXPECT_EQ(payload["location"], "x:42");
    // The event and the stderr report carry the same stack trace.
    EXPECT_NE(err.find(payload["stacktrace"].get<std::string>()), std::string::npos);
    EXPECT_EQ(payload["timestamp"].get<std::string>().size(), 20u);
}

TEST(CrashReport, LocationsDropTheColumn) {
    // The last part is dropped only when a line number stands before it: "x:42:7" loses the 7,
    // while "x:42" keeps its line and "a:b:c" has no numbers to cut.
    const std::pair<const char*, const char*> rows[] = {
        {"x:42:7", "x:42"}, {"/src/a.cpp:10:3", "/src/a.cpp:10"}, {"x:42", "x:42"}, {"a:b:c", "a:b:c"}, {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(crash::without_column(in), out) << in;
}

// The sanitizers would end the process at the store before the signal handler could run.
[[gnu::no_sanitize("null", "address"), gnu::noinline]] void store_through_null() {
    // The outer volatile keeps the compiler from assuming the pointer is null, and the inner one
    // obliges it to perform the store.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

TEST(CrashReportDeathTest, AFatalSignalIsReportedAndStillEndsTheProcess) {
    // This style runs the test program afresh for the child instead of only forking, which matters
    // once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process must still die of SIGSEGV itself, so the handler may report but must not swallow
    // the signal or exit normally.
    EXPECT_EXIT(
        {
            crash::init(app::AppHandle{});
            store_through_null();
        },
        testing::KilledBySignal(SIGSEGV),
        "═══ NATIVE PANIC ═══\nMessage: fatal signal SIGSEGV \\(Segmentation fault\\)\nLocation: "
        ".*crash_test\\.cpp:[0-9]+\n"
        "(.|\n)*\\[CRASH\\] fatal signal SIGSEGV");
}

TEST(CrashReportDeathTest, AnUncaughtExceptionIsReportedOnceAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exception that leaves a thread's function calls std::terminate, so join() never returns
    // and the process ends with SIGABRT. The report must show the exception's own text and the
    // place of the throw.
    EXPECT_EXIT(
        {
            crash::init(app::AppHandle{});
            std::thread([] { throw std::runtime_error("boom"); }).join();
        },
        testing::KilledBySignal(SIGABRT),
        "Message: boom\nLocation: .*crash_test\\.cpp:[0-9]+\n(.|\n)*\\[CRASH\\] boom at ");
}

TEST(CrashReport, TestPanicReportsAndTheDriverKeepsAnswering) {
    testing_shell::DispatchProcess child;
    // Both requests are sent before anything is read, so the answer to the second shows that the
    // driver outlived the panic.
    child.send({{"id", 1}, {"cmd", "test_panic"}});
    child.send({{"id", 2}, {"cmd", "is_debug"}});
    // Naming the frames reads the driver's debug information: seconds of work on a loaded core.
    auto crash = child.event("app-crash", 60s);
    ASSERT_TRUE(crash);
    const auto& payload = (*crash)["payload"];
    EXPECT_EQ(payload.size(), 5u);
    EXPECT_EQ(payload["message"], "Test panic triggered — verifying crash handler works");
    EXPECT_EQ(payload["source"], "native");
    EXPECT_NE(payload["stacktrace"].get<std::string>().find("crash::test_panic()"), std::string::npos);
    auto answer = child.answer(2, 60s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], false);
    // Events carry no id and count as 0 here.
    for (const auto& line : child.seen) EXPECT_NE(line.value("id", 0), 1);  // test_panic never answers
}

}  // namespace debug_crash_test
