// The main window's close hand-shake through the real dispatcher.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch_process.hpp"
#include "temp_dir.hpp"

using nlohmann::json;

// Window-close commands go to the dispatcher, and the tests check its JSON answers and the lines
// it writes to standard error. A request without a window field is treated as the main window's
// and answered with a null ok; the other labels tried get an error. The first test sends one
// batch, the second talks to a process it keeps open and reads the log after that has finished.
TEST(AppWindows, CloseHandshakeAnswersNullForMainOnly) {
    auto lines = testing_shell::run_dispatch({
        {{"id", 1}, {"cmd", "app_window_prepare_close"}},
        {{"id", 2}, {"cmd", "app_window_cancel_close"}},
        {{"id", 3}, {"cmd", "app_window_prepare_close"}, {"window", "detached-42"}},
        {{"id", 4}, {"cmd", "app_window_cancel_close"}, {"window", "detached-doc-7"}},
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(lines[1], (json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(lines[2], (json{{"id", 3}, {"err", "Only the main app window can manage file access."}}));
    EXPECT_EQ(lines[3], (json{{"id", 4}, {"err", "Only the main app window can manage file access."}}));
}

// A blocked close names its failed step on standard error as one bounded line, from any window.
TEST(AppWindows, CancelledCloseWritesItsReasonToStandardError) {
    testing_shell::TempDir dir;
    auto err = dir.path() / "stderr.txt";
    {
        testing_shell::DispatchProcess d({{"HOME", dir.path().string()}}, err);
        // `call` numbers its requests itself, 1 here and 2 further down; the hand-made request
        // uses 100 to stay clear of them.
        EXPECT_EQ(d.call("app_window_cancel_close", {{"reason", "pty_snapshot_sessions: Could not save\nterminal t1"}}),
                  (json{{"id", 1}, {"ok", nullptr}}));
        d.send({{"id", 100},
                {"cmd", "app_window_cancel_close"},
                {"window", "detached-3"},
                {"args", {{"reason", "flush records: disk full"}}}});
        EXPECT_EQ(d.answer(100), (json{{"id", 100}, {"err", "Only the main app window can manage file access."}}));
        // é takes two bytes in UTF-8, so it fills bytes 2000 and 2001. A cut after byte 2000 would
        // split it, and the expected line drops it whole.
        EXPECT_EQ(d.call("app_window_cancel_close", {{"reason", std::string(1999, 'x') + "é and more"}}),
                  (json{{"id", 2}, {"ok", nullptr}}));
        d.finish();
    }
    std::ifstream in(err);
    std::vector<std::string> lines;
    // Other output on standard error is skipped. The count of three also shows that the newline
    // inside the first reason did not start a second line.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("[storage]")) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[storage] close blocked: pty_snapshot_sessions: Could not save terminal t1");
    EXPECT_EQ(lines[1], "[storage] close blocked: flush records: disk full");
    EXPECT_EQ(lines[2], "[storage] close blocked: " + std::string(1999, 'x'));  // never half a character
}
