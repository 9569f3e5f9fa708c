// Application panes' commands through the real dispatcher, and finding an application's processes.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch_process.hpp"
#include "plugins/apps/app_windows.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_app_windows_test {

using Json = nlohmann::json;

// A request without a "window" counts as coming from the main window, so requests 1 and 2 are
// accepted; requests 3 and 4 name detached windows and are refused.
TEST(AppWindows, CloseHandshakeAnswersNullForMainOnly) {
    auto lines = testing_shell::run_dispatch({
        {{"id", 1}, {"cmd", "app_window_prepare_close"}},
        {{"id", 2}, {"cmd", "app_window_cancel_close"}},
        {{"id", 3}, {"cmd", "app_window_prepare_close"}, {"window", "detached-42"}},
        {{"id", 4}, {"cmd", "app_window_cancel_close"}, {"window", "detached-doc-7"}},
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (Json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(lines[1], (Json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(lines[2], (Json{{"id", 3}, {"err", "Only the main app window can manage file access."}}));
    EXPECT_EQ(lines[3], (Json{{"id", 4}, {"err", "Only the main app window can manage file access."}}));
}

// A blocked close names its failed step on standard error as one bounded line, from any window.
TEST(AppWindows, CancelledCloseWritesItsReasonToStandardError) {
    testing_shell::TempDir dir;
    auto err = dir.path() / "stderr.txt";
    {
        // The process lives in this block only, so its standard error is complete before the file
        // is read. call() numbers its requests from 1, so the hand-written request takes 100 to
        // stay clear of them.
        testing_shell::DispatchProcess d({{"HOME", dir.path().string()}}, err);
        // The line feed inside this reason comes out as a space, which keeps the reason on one
        // line.
        EXPECT_EQ(d.call("app_window_cancel_close", {{"reason", "pty_snapshot_sessions: Could not save\nterminal t1"}}),
                  (Json{{"id", 1}, {"ok", nullptr}}));
        // The detached window gets a refusal for an answer, yet its reason is still written, as
        // the second expected line shows.
        d.send({{"id", 100},
                {"cmd", "app_window_cancel_close"},
                {"window", "detached-3"},
                {"args", {{"reason", "flush records: disk full"}}}});
        EXPECT_EQ(d.answer(100), (Json{{"id", 100}, {"err", "Only the main app window can manage file access."}}));
        // In UTF-8 é takes two bytes, here the 2000th and 2001st. The expected line ends after the
        // 1999 x, so a cut that falls inside é drops the whole character.
        EXPECT_EQ(d.call("app_window_cancel_close", {{"reason", std::string(1999, 'x') + "é and more"}}),
                  (Json{{"id", 2}, {"ok", nullptr}}));
        d.finish();
    }
    std::ifstream in(err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("[storage]")) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[storage] close blocked: pty_snapshot_sessions: Could not save terminal t1");
    EXPECT_EQ(lines[1], "[storage] close blocked: flush records: disk full");
    EXPECT_EQ(lines[2], "[storage] close blocked: " + std::string(1999, 'x'));  // never half a character
}

namespace {

void executable(const std::filesystem::path& path) {
    testing_shell::write(path, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The cases below fix the order of the checks: calling window, then bounds, then platform. Width 0
// from detached-1 answers MAIN_ONLY, and width 0 from main answers BAD_BOUNDS rather than
// NOT_HERE.
const Json MAIN_ONLY = "Only the main app window can manage file access.";
const Json NOT_HERE = "Application windows can be shown in panes on Windows only.";
const Json BAD_BOUNDS = "Invalid application pane bounds or identity.";

}  // namespace

// The picker lists Lumenfold with its own program, then the valid added entry; a detected
// application whose only program is its server is left out.
TEST(AppWindows, AppsListShowsApplicationsWithAWindow) {
    testing_shell::TempHome home;
    const auto bin = home.dir.path() / ".local/bin";
    executable(bin / "lumenfold-cli");
    executable(bin / "lumenfold");
    executable(bin / "curvestead-cli");
    executable(home.dir.path() / "apps/sketch");
    const auto sketch = (home.dir.path() / "apps/sketch").string();
    testing_shell::write(
        home.app_data() / "quillmark.json",
        Json{{"applications",
              {{"add",
                {{{"id", "sketch"}, {"name", "Sketch"}, {"progId", "Sketch.App"}, {"executable", sketch}},
                 {{"id", "Bad"}, {"name", "Bad"}, {"progId", "Bad.App"}, {"executable", sketch}}}}}}}
            .dump());
    testing_shell::DispatchProcess d(home.env());
    d.send({{"init", "config"}});
    // A detected application has an empty progId, and its executable is the window program, not
    // lumenfold-cli. Added entries follow the detected ones and keep the progId and path from the
    // settings.
    EXPECT_EQ(d.call("apps_list", Json::object(), std::chrono::seconds(60)),
              (Json{{"id", 1},
                    {"ok",
                     {{{"id", "lumenfold"},
                       {"name", "Lumenfold"},
                       {"progId", ""},
                       {"executable", (bin / "lumenfold").string()}},
                      {{"id", "sketch"}, {"name", "Sketch"}, {"progId", "Sketch.App"}, {"executable", sketch}}}}}));
    d.send({{"id", 100}, {"cmd", "apps_list"}, {"window", "detached-1"}});
    EXPECT_EQ(d.answer(100), (Json{{"id", 100}, {"err", MAIN_ONLY}}));
    d.finish();
}

TEST(AppWindows, PaneCommandsCheckTheirCallerAndBoundsThenAnswerTheirTexts) {
    // The position and width sit exactly on their limits and the height is just a fraction, so a
    // case that changes one member fails for that member alone.
    const Json good = {{"hwnd", "0x1"},   {"dockId", "d"}, {"x", -100000},   {"y", 100000},
                       {"width", 100000}, {"height", 0.5}, {"visible", true}};
    auto with = [&](const char* key, Json value) {
        Json args = good;
        args[key] = std::move(value);
        return args;
    };
    struct Case {
        std::string cmd;
        Json args;
        std::string window;
        Json expected;
    };
    // The dockId may hold 1 to 128 characters: 128 passes, 129 and the empty one fail. Positions
    // end at 100000 either way, so 100001 and -100000.5 fail. A size must be above zero: 0.5
    // passes, 0 and -3 fail. Releasing a window that was never opened still answers null.
    const std::vector<Case> cases = {
        {"app_window_open", {{"appId", "lumenfold"}}, "main", {{"err", NOT_HERE}}},
        {"app_window_open", {{"appId", "lumenfold"}}, "detached-1", {{"err", MAIN_ONLY}}},
        {"app_window_dock", good, "main", {{"err", NOT_HERE}}},
        {"app_window_dock", with("focus", true), "main", {{"err", NOT_HERE}}},
        {"app_window_dock", with("dockId", std::string(128, 'd')), "main", {{"err", NOT_HERE}}},
        {"app_window_dock", with("dockId", std::string(129, 'd')), "main", {{"err", BAD_BOUNDS}}},
        {"app_window_dock", with("dockId", ""), "main", {{"err", BAD_BOUNDS}}},
        {"app_window_dock", with("x", 100001), "main", {{"err", BAD_BOUNDS}}},
        {"app_window_dock", with("y", -100000.5), "main", {{"err", BAD_BOUNDS}}},
        {"app_window_dock", with("width", 0), "main", {{"err", BAD_BOUNDS}}},
        {"app_window_dock", with("height", -3), "main", {{"err", BAD_BOUNDS}}},
        {"app_window_dock", with("width", 0), "detached-1", {{"err", MAIN_ONLY}}},
        {"app_window_release", {{"hwnd", "never-opened"}, {"dockId", "d"}}, "main", {{"ok", nullptr}}},
        {"app_window_release", {{"hwnd", "x"}, {"dockId", "d"}}, "detached-1", {{"err", MAIN_ONLY}}},
    };
    std::vector<Json> lines;
    for (std::size_t i = 0; i < cases.size(); ++i)
        lines.push_back({{"id", i}, {"cmd", cases[i].cmd}, {"args", cases[i].args}, {"window", cases[i].window}});
    auto answers = testing_shell::run_dispatch(lines);
    ASSERT_EQ(answers.size(), cases.size());
    // Answers are matched by id, which is the case's index, so the order in which they arrive does
    // not matter.
    std::map<std::size_t, Json> by_id;
    for (const auto& answer : answers) by_id[answer["id"].get<std::size_t>()] = answer;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Json expected = cases[i].expected;
        expected["id"] = i;
        EXPECT_EQ(by_id[i], expected) << i << " " << cases[i].cmd << " " << cases[i].args;
    }
}

// The busy check finds an application's running copies by its executable, through links too.
TEST(AppWindows, PidsFindsRunningCopiesOfTheExecutable) {
    testing_shell::TempDir dir;
    // A private copy of sleep keeps the search from matching any other sleep running on the
    // machine.
    std::filesystem::copy_file("/bin/sleep", dir.path() / "Sleeper");
    std::filesystem::permissions(dir.path() / "Sleeper", std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(dir.path() / "Sleeper", dir.path() / "link");
    // The child starts the copy through the link. If that fails it must leave with _exit, or a
    // second copy of the test program would carry on from here.
    pid_t child = ::fork();
    if (child == 0) {
        ::execl((dir.path() / "link").c_str(), "Sleeper", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::vector<std::uint32_t> found;
    // Until exec has happened the child is still the test program, so the search is repeated: 600
    // tries 50 ms apart give it about 30 seconds.
    for (int i = 0; i < 600 && found.empty(); ++i) {
        found = plugins::app_windows::pids((dir.path() / "link").string());
        if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // EXPECT, not ASSERT, because a failure here must still reach the kill and waitpid that clean
    // up the child.
    EXPECT_EQ(found, std::vector<std::uint32_t>{static_cast<std::uint32_t>(child)});
    EXPECT_EQ(plugins::app_windows::pids((dir.path() / "sleeper").string()), std::vector<std::uint32_t>{})
        << "another spelling is another program";
    // A folder is not a program, so it must match nothing, not every process whose path lies below
    // it.
    EXPECT_EQ(plugins::app_windows::pids("/"), std::vector<std::uint32_t>{});
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace plugins_app_windows_test
