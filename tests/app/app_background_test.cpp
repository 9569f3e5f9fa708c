/*
 * Checks how the app goes to the background and returns, using a shell that records window
 * operations in order. Entering from the main window minimizes the shown windows and pauses the
 * watchdog; returned() restores those windows and lets the watchdog run again, and without a prior
 * entry it does nothing. reveal() brings the main window forward in either state. Window state,
 * the operation log and the watchdog's global values are checked together, because a step may
 * touch one and wrongly leave another. The last test sends the same commands through the real
 * dispatcher.
 */
#include "app/app_background.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "debug/watchdog.hpp"
#include "dispatch_process.hpp"
#include "main_loop.hpp"
#include "recording_shell.hpp"
#include "support/runtime.hpp"

namespace app_app_background_test {

using testing_shell::RecordingShell;

namespace {

// The recording shell, with every window operation logged in order ("minimize main").
class LoggingShell final : public app::Shell {
public:
    Result<void> emit_all(std::string_view e, std::string_view p) override { return inner.emit_all(e, p); }
    Result<void> emit_to(std::string_view l, std::string_view e, std::string_view p) override {
        return inner.emit_to(l, e, p);
    }
    bool has_webview(std::string_view l) const override { return inner.has_webview(l); }
    std::vector<std::string> window_labels() const override { return inner.window_labels(); }
    Result<bool> window_is_visible(std::string_view l) const override { return inner.window_is_visible(l); }
    Result<bool> window_is_minimized(std::string_view l) const override { return inner.window_is_minimized(l); }
    // The inner call is an argument, so it runs before logged() adds the entry. A refused
    // operation is therefore logged too, and its error is passed on unchanged.
    Result<void> window_minimize(std::string_view l) override {
        return logged("minimize", l, inner.window_minimize(l));
    }
    Result<void> window_unminimize(std::string_view l) override {
        return logged("unminimize", l, inner.window_unminimize(l));
    }
    Result<void> window_show(std::string_view l) override { return logged("show", l, inner.window_show(l)); }
    Result<void> window_focus(std::string_view l) override { return logged("focus", l, inner.window_focus(l)); }
    [[noreturn]] void exit(int status) override { inner.exit(status); }

    // Public so that tests can arrange windows through it directly; such calls leave `log`
    // untouched.
    RecordingShell inner;
    std::vector<std::string> log;

private:
    Result<void> logged(const char* op, std::string_view label, Result<void> r) {
        log.push_back(std::string(op) + " " + std::string(label));
        return r;
    }
};

class AppBackground : public ::testing::Test {
protected:
    // The watchdog's values are global and outlive a test, so they are reset each time. 111 and
    // 222 are recognizable marks: finding them later proves that nothing wrote to them.
    void SetUp() override {
        runtime::init_main();
        watchdog::PAUSED = false;
        watchdog::LAST_HEARTBEAT = 111;
        watchdog::LAST_PONG = 222;
    }
    app::AppHandle handle() { return app::AppHandle{&shell}; }
    Result<void> enter_from(const std::string& label) {
        return app_background::app_background_enter(handle(), app::CallingWindow{label});
    }
    LoggingShell shell;
};

}  // namespace

TEST_F(AppBackground, OnlyTheMainWindowCanEnter) {
    shell.inner.open_webview("detached-1");
    auto entered = enter_from("detached-1");
    ASSERT_FALSE(entered);
    EXPECT_EQ(entered.error(), "Only the main window can move Quillmark to the background");
    EXPECT_FALSE(watchdog::PAUSED.load());
    EXPECT_TRUE(shell.log.empty());
    app_background::returned(handle());  // nothing was entered: nothing happens
    EXPECT_EQ(watchdog::LAST_HEARTBEAT.load(), 111);
    EXPECT_TRUE(shell.log.empty());
}

TEST_F(AppBackground, EnteringMinimizesMainFirstAndFocusingMainBringsThemBack) {
    for (const char* label : {"detached-1", "detached-2", "detached-hidden", "detached-min"})
        shell.inner.open_webview(label);
    // One window is hidden and one already minimized before entering. Neither is touched on the
    // way in, so neither may be brought back on the way out.
    shell.inner.window("detached-hidden")->visible = false;
    shell.inner.window("detached-min")->minimized = true;

    ASSERT_TRUE(enter_from("main"));
    EXPECT_TRUE(watchdog::PAUSED.load());
    EXPECT_EQ(shell.log, (std::vector<std::string>{"minimize main", "minimize detached-1", "minimize detached-2"}));

    // Un-minimized by hand and entered again: still remembered once.
    (void)shell.inner.window_unminimize("main");
    // At this point detached-1 and detached-2 are already minimized. Building the list anew from
    // the shown windows would lose them, so the second entry has to keep the first one's.
    ASSERT_TRUE(enter_from("main"));
    shell.inner.close_webview("detached-2");  // closed while in background
    shell.log.clear();

    app_background::returned(handle());
    // The closed detached-2 is skipped without an error. No "focus" is expected, since returned()
    // answers a focus that has already happened.
    EXPECT_EQ(shell.log,
              (std::vector<std::string>{"show main", "unminimize main", "show detached-1", "unminimize detached-1"}));
    EXPECT_FALSE(watchdog::PAUSED.load());
    // The heartbeat is set ten seconds ahead, which gives the app time to resume before silence
    // counts. The clock may tick between the call and this line, so a difference of one second is
    // allowed.
    EXPECT_LE(std::abs(watchdog::LAST_HEARTBEAT.load() - (watchdog::now_secs() + 10)), 1);
    EXPECT_EQ(watchdog::LAST_PONG.load(), watchdog::LAST_HEARTBEAT.load());
    EXPECT_TRUE(shell.inner.window("detached-min")->minimized);
    EXPECT_FALSE(shell.inner.window("detached-hidden")->visible);

    shell.log.clear();
    watchdog::LAST_PONG = 5;
    app_background::returned(handle());  // an ordinary focus of "main" changes nothing
    EXPECT_TRUE(shell.log.empty());
    EXPECT_EQ(watchdog::LAST_PONG.load(), 5);
}

TEST_F(AppBackground, AFailedMinimizeBringsEverythingBackAndFails) {
    shell.inner.open_webview("detached-1");
    // The main window is minimized first, so this refusal comes when half the work is done, and
    // the main window has to be restored and focused again.
    shell.inner.window("detached-1")->fail_minimize = true;
    auto entered = enter_from("main");
    ASSERT_FALSE(entered);
    EXPECT_EQ(entered.error(), "the window manager refused to minimize detached-1");
    EXPECT_FALSE(shell.inner.window("main")->minimized);
    EXPECT_TRUE(shell.inner.window("main")->focused);
    EXPECT_FALSE(watchdog::PAUSED.load());
}

TEST_F(AppBackground, RevealAlwaysBringsMainToTheFrontFromAnyThread) {
    (void)shell.inner.window_minimize("main");
    std::thread([this] { app_background::reveal(handle()); }).join();
    // The other thread has ended, but window work belongs to the main thread, so the loop has to
    // be pumped until the operations appear.
    ASSERT_TRUE(testing_shell::pump_until([&] { return !shell.log.empty(); }));
    EXPECT_EQ(shell.log, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    EXPECT_EQ(watchdog::LAST_HEARTBEAT.load(), 111);  // not in background: the watchdog is untouched
}

TEST(AppBackgroundDispatch, EnterRunsThroughTheDispatcherAndFocusReturns) {
    auto lines = testing_shell::run_dispatch({
        {{"open", "detached-3"}},
        {{"id", 1}, {"cmd", "app_background_enter"}, {"window", "detached-3"}},
        {{"id", 2}, {"cmd", "app_background_enter"}},
        {{"focus", "main"}},
        {{"id", 3}, {"cmd", "app_background_quit_started"}},
    });
    // Five lines go in and three answers come out: "open" and "focus" carry no id and get none.
    // The count is asserted first because the lines are then indexed.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["err"], "Only the main window can move Quillmark to the background");
    EXPECT_EQ(lines[1], (nlohmann::json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(lines[2], (nlohmann::json{{"id", 3}, {"ok", nullptr}}));
}

}  // namespace app_app_background_test
