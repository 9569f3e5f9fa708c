// The main window's close hand-shake through the real dispatcher.

#include <gtest/gtest.h>

#include "dispatch_process.hpp"

using nlohmann::json;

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
