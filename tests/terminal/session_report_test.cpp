#include "terminal/session_report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_dir.hpp"

TEST(SessionReport, SessionIdRule) {
    struct Case {
        std::string id;
        bool valid;
    };
    const std::vector<Case> cases = {
        {std::string(512, 'a'), true}, {std::string(513, 'a'), false}, {"", false},  {"-a", false},
        {".a", false},                 {"_a", false},                  {".", false}, {"..", false},
        {"a", true},                   {"7tab.1_x-y", true},           {"a/b", false}, {"a b", false},
        {"ä", false},
    };
    for (const auto& c : cases) EXPECT_EQ(session_report::valid_session_id(c.id), c.valid) << c.id;
}

TEST(SessionReport, PathIsInTerminalSessionsOfTheAppDataFolder) {
    testing_shell::TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    auto path = session_report::report_path("tab-1");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, dir.path() / "com.hollowbrook.app" / "terminal-sessions" / "tab-1.json");
    EXPECT_TRUE(std::filesystem::is_directory(path->parent_path()));
    auto bad = session_report::report_path("..");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "invalid terminal identity");
}

TEST(SessionReport, ClaimsAreHeldByOneTerminalUntilReleased) {
    EXPECT_TRUE(session_report::claim("claude:c1", "t1"));
    EXPECT_TRUE(session_report::claim("claude:c1", "t1"));
    EXPECT_FALSE(session_report::claim("claude:c1", "t2"));
    session_report::release("t2");  // holds nothing: no change
    EXPECT_FALSE(session_report::claim("claude:c1", "t2"));
    session_report::release("t1");
    EXPECT_TRUE(session_report::claim("claude:c1", "t2"));
}
