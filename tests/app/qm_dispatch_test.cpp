// The test driver end to end: a real child process running the real dispatcher and runtime.

#include <gtest/gtest.h>

#include "dispatch_process.hpp"

namespace app_qm_dispatch_test {

using nlohmann::json;

TEST(QmDispatch, AnswersRefusalsAndUnknownNames) {
    auto lines = testing_shell::run_dispatch({
        {{"id", 1}, {"cmd", "pong"}},
        {{"id", 2}, {"cmd", "Pong"}},
        {{"id", 3}, {"cmd", "pong"}, {"origin", "http://127.0.0.1:9"}},
        {{"id", 4}, {"cmd", "pong"}, {"webview", "test-preview-1"}},
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(lines[1], (json{{"id", 2}, {"err", "Command Pong not found"}}));
    EXPECT_EQ(lines[2], (json{{"id", 3}, {"err", "Application commands are unavailable in plugin views"}}));
    EXPECT_EQ(lines[3], (json{{"id", 4}, {"err", "Application commands are unavailable in browser previews"}}));
}

TEST(QmDispatch, ExitsWhenInputClosesWithNothingPending) {
    auto lines = testing_shell::run_dispatch({});
    EXPECT_TRUE(lines.empty());
}

}  // namespace app_qm_dispatch_test
