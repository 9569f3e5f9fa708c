/*
 * Exercises start-up, window events and the ways the program ends, with a RecordingShell in place
 * of real windows. Events pass through on_window_event or emit_bg into the shell's emitted list,
 * which the tests then read. setup must run before any event, because it stores the handle that
 * emit_bg falls back on. Cases that end the process run in a child, where the exit status and
 * stderr are the evidence. Start-up is driven through RecordingHost, whose run throws instead of
 * entering a loop.
 */
#include "app/app_runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/session_end.hpp"
#include "common/events/emit_safe.hpp"
#include "main_loop.hpp"
#include "recording_shell.hpp"
#include "support/runtime.hpp"

namespace app_app_runtime_test {

using namespace app_runtime;

TEST(AppRuntime, WebviewFlagIsSetAppendedOrLeftAlone) {
    const std::string flag(WEBVIEW_FLAG);
    EXPECT_EQ(flag.size(), 47u);
    EXPECT_EQ(webview_flag_value(nullptr), flag);
    // Bytes that cannot be decoded count as no value at all, so the result is the flag alone, with
    // nothing kept in front of it.
    EXPECT_EQ(webview_flag_value("\xff\xfe"), flag);  // not valid UTF-8
    EXPECT_EQ(webview_flag_value(""), " " + flag);
    EXPECT_EQ(webview_flag_value("--a"), "--a " + flag);
    // A value that already holds the flag comes back unchanged, so applying the function to its
    // own result does not add the flag twice.
    EXPECT_EQ(webview_flag_value(("--a " + flag + " --b").c_str()), "--a " + flag + " --b");
}

TEST(AppRuntime, ContentSecurityPolicyIsTheFixedText) {
    EXPECT_EQ(CONTENT_SECURITY_POLICY.size(), 441u);
    EXPECT_TRUE(CONTENT_SECURITY_POLICY.starts_with("default-src 'self'; connect-src ipc: http://ipc.localhost; "));
    EXPECT_TRUE(CONTENT_SECURITY_POLICY.ends_with("base-uri 'self'; form-action 'none'"));
}

class WindowEvents : public ::testing::Test {
protected:
    // setup hands this test's shell to the event bridge. GoogleTest builds a new fixture for each
    // test, so the emitted list starts from a fresh shell.
    void SetUp() override {
        runtime::init_main();
        setup(app::AppHandle{&shell});
    }
    testing_shell::RecordingShell shell;
};

TEST_F(WindowEvents, FileDropEmitsTheUtf8PathsInOrderAndNothingWhenNoneRemain) {
    WindowEvent drop;
    drop.kind = WindowEvent::Kind::FileDrop;
    // 0xff and 0xfe cannot occur in UTF-8, so the middle path is dropped while its neighbours keep
    // their order. The é is valid and reaches the payload unescaped.
    drop.paths = {"/tmp/a.txt", std::string("/tmp/\xff\xfe.bin"), "/tmp/é.md"};
    on_window_event(app::AppHandle{&shell}, "detached-1", drop);
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].event, "os-file-drop");
    EXPECT_EQ(shell.emitted[0].target, "all");
    EXPECT_EQ(shell.emitted[0].payload, "[\"/tmp/a.txt\",\"/tmp/é.md\"]");

    // 0xc3 opens a two-byte sequence and 0x28 cannot continue it, so the one path is dropped and
    // the list ends up empty. No event goes out then, and the count stays at the 1 left by the
    // first drop.
    drop.paths = {std::string("/tmp/\xc3\x28")};
    on_window_event(app::AppHandle{&shell}, "main", drop);
    EXPECT_EQ(shell.emitted.size(), 1u);
}

TEST_F(WindowEvents, SetUpFillsTheEventBridge) {
    EXPECT_TRUE(emit_safe::MAIN_APP_SET.load());
    emit_safe::emit_bg(app::AppHandle{}, "config-changed", nullptr);  // no handle: the slot's is used
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].payload, "null");
}

TEST_F(WindowEvents, TheMainWindowsEndWithNoOtherWindowIsNoSessionEnd) {
    WindowEvent destroyed;
    destroyed.kind = WindowEvent::Kind::Destroyed;
    // A detached window's end must not start anything by itself. This test opens no second
    // webview, so the end of main that follows is an ordinary close.
    on_window_event(app::AppHandle{&shell}, "detached-1", destroyed);
    on_window_event(app::AppHandle{&shell}, "main", destroyed);
    EXPECT_TRUE(shell.emitted.empty());
    EXPECT_FALSE(session_end::ending());
}

// SIGTERM, SIGHUP, or the main window's end while another window is open: every window hears
// "app-session-end" once, and the program ends with status 0 when the bound passes at the latest.
TEST(AppRuntimeDeathTest, TheSessionEndTellsEveryWindowOnceAndEndsWithinTheBound) {
    // Takes the handle as a parameter to fit the signature shared with the two signal starters,
    // which ignore theirs.
    auto destroy_main = [](app::AppHandle app) {
        WindowEvent destroyed;
        destroyed.kind = WindowEvent::Kind::Destroyed;
        on_window_event(app, "main", destroyed);
    };
    std::vector<std::pair<const char*, std::function<void(app::AppHandle)>>> starts = {
        {"SIGTERM", [](app::AppHandle) { std::raise(SIGTERM); }},
        {"SIGHUP", [](app::AppHandle) { std::raise(SIGHUP); }},
        {"the main window's end", destroy_main},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        // The statement runs in a child process, so its signals and its exit leave the test runner
        // alone. The end is triggered twice, yet the printed count must be 1. The child then pumps
        // for up to 5000 ms beyond BOUND_MS; if it is still alive after that, _Exit(3) fails the
        // status check and the last stderr line tells how long it waited.
        EXPECT_EXIT(
            {
                runtime::init_main();
                testing_shell::RecordingShell shell;
                shell.open_webview("detached-1");
                app::AppHandle app{&shell};
                setup(app);
                auto started = std::chrono::steady_clock::now();
                start(app);
                testing_shell::pump_until([&] { return !shell.emitted.empty(); });
                start(app);  // again while ending: nothing more
                testing_shell::pump_for(std::chrono::milliseconds(200));
                for (const auto& e : shell.emitted)
                    std::fprintf(stderr, "emitted %s to %s\n", e.event.c_str(), e.target.c_str());
                std::fprintf(stderr, "events: %zu\n", shell.emitted.size());
                testing_shell::pump_until([] { return false; },
                                          std::chrono::milliseconds(session_end::BOUND_MS + 5000));
                auto waited = std::chrono::steady_clock::now() - started;
                std::fprintf(
                    stderr, "still running after %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(0),
            ::testing::AllOf(::testing::HasSubstr("emitted app-session-end to all\nevents: 1\n"),
                             ::testing::HasSubstr("[session] windows still open after " +
                                                  std::to_string(session_end::BOUND_MS) + " ms")));
    }
}

TEST(AppRuntimeDeathTest, ExitAppEndsWithStatusOne) {
    testing_shell::RecordingShell shell;
    EXPECT_EXIT(exit_app(app::AppHandle{&shell}), ::testing::ExitedWithCode(1), "");
}

namespace {

// Thrown by RecordingHost::run, which is declared noreturn and so cannot simply return. Catching
// it proves that start-up got as far as the loop.
struct LoopStarted {};

// Records the order in which start-up drives the shell.
class RecordingHost final : public Host {
public:
    std::vector<std::string> calls;
    // In bytes, for the thread that called build_context; it stays 0 until that call.
    std::size_t context_stack = 0;
    bool context_on_main_thread = true;
    Result<void> context_outcome;
    // true lets start-up go on to run, false ends the program with status 0, and a failure ends it
    // with 101.
    Result<bool> app_outcome = true;
    testing_shell::RecordingShell shell;

    void configure(SecondLaunch on_second_launch) override {
        calls.push_back(on_second_launch ? "configure" : "configure without forwarding");
    }
    Result<void> build_context() override {
        calls.push_back("context");
        pthread_attr_t attr;
        // Reads the attributes of the running thread, so the stack size recorded is the one in
        // force and not merely one asked for.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &context_stack);
        pthread_attr_destroy(&attr);
        context_on_main_thread = runtime::is_main_thread();
        return context_outcome;
    }
    Result<bool> build_app() override {
        calls.push_back("app");
        return app_outcome;
    }
    [[noreturn]] void run(std::function<void(app::AppHandle)> setup) override {
        calls.push_back("run");
        // Set-up has to come before the throw, so that its effects can still be checked by the
        // test that catches it.
        setup(app::AppHandle{&shell});
        throw LoopStarted{};
    }
};

}  // namespace

TEST(AppRuntimeStartUp, ConfiguresBuildsTheContextOnABigStackThenRunsTheLoopWithSetUp) {
    runtime::init_main();
    // A value inherited from the environment would be kept in front of the flag and break the
    // exact comparison at the end.
    unsetenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
    RecordingHost host;
    char name[] = "quillmark";
    char* argv[] = {name, nullptr};
    EXPECT_THROW(run(host, 1, argv), LoopStarted);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"configure", "context", "app", "run"}));
    // 8 << 20 is 8,388,608 bytes, or 8 MiB. With the next check it shows that the context is built
    // on a separate thread with at least that much stack.
    EXPECT_GE(host.context_stack, std::size_t(8) << 20);
    EXPECT_FALSE(host.context_on_main_thread);
    EXPECT_TRUE(emit_safe::MAIN_APP_SET.load());  // the set-up step ran
    EXPECT_STREQ(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), std::string(WEBVIEW_FLAG).c_str());
}

TEST(AppRuntimeStartUpDeathTest, ExitStatusesOfStartUp) {
    char name[] = "quillmark";
    char* argv[] = {name, nullptr};
    EXPECT_EXIT(
        {
            RecordingHost host;
            host.context_outcome = fail("the page has no index.html");
            run(host, 1, argv);
        },
        ::testing::ExitedWithCode(101), "application context failed during creation: the page has no index.html");
    // The context succeeds here and the following step fails, with the same status 101. The
    // expected text is searched for anywhere in the child's stderr.
    EXPECT_EXIT(
        {
            RecordingHost host;
            host.app_outcome = fail("cannot open the display");
            run(host, 1, argv);
        },
        ::testing::ExitedWithCode(101), "cannot open the display");
    EXPECT_EXIT(
        {
            RecordingHost host;
            host.app_outcome = false;  // another instance took this launch
            run(host, 1, argv);
        },
        // The test runner's own arguments reach the command line's warning; start-up adds nothing.
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("error while running")));
}

}  // namespace app_app_runtime_test
