/*
 * Checks the home folder lookup and the shell detection by changing the process environment and
 * comparing what comes back. Environment variables are the state these tests share, and they stay
 * set after a test ends, so each test sets or clears the ones it depends on before calling the
 * code. The expected shells are not fixed: the tests probe the same four paths on the machine they
 * run on and take the ones that exist. At least one of them must exist, or the shell tests fail.
 */
#include "terminal/shells.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/json.hpp"

namespace terminal_shells_test {

TEST(Shells, HomeDirPrefersUserProfileThenHome) {
    ::unsetenv("USERPROFILE");
    ::setenv("HOME", "/home/a", 1);
    EXPECT_EQ(shells::home_dir(), "/home/a");
    ::setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(shells::home_dir(), "/profile");
    // detect_home must agree with home_dir when both variables are set.
    EXPECT_EQ(shells::detect_home(), "/profile");
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOME");
    // With neither variable set the answer is a fixed drive root, on POSIX as well, and not an
    // empty string.
    EXPECT_EQ(shells::home_dir(), "C:\\");
}

TEST(Shells, DetectsInstalledShellsWithTheTerminalEnvironment) {
    ::setenv("TERM", "dumb", 1);
    ::unsetenv("LANG");
    ::setenv("USER", "someone", 1);
    ::unsetenv("SHELL");
    auto found = shells::detect_shells();
    std::vector<std::string> expected_paths;
    // The order of this list matters: results are compared index by index, so it has to match the
    // order of detection.
    for (const char* path : {"/bin/zsh", "/bin/bash", "/usr/bin/fish", "/bin/sh"})
        if (::access(path, F_OK) == 0) expected_paths.push_back(path);
    ASSERT_EQ(found.size(), expected_paths.size());
    ASSERT_FALSE(found.empty());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].path, expected_paths[i]);
        // SHELL is unset above, so no login shell can be matched and the first one found is the
        // default.
        EXPECT_EQ(found[i].is_default, i == 0);
    }
    auto encoded = json::Value::parse(json::text(found));
    for (const auto& row : encoded) {
        // TERM was set to "dumb" above, so this shows that the inherited value is replaced.
        EXPECT_EQ(row["env"]["TERM"], "xterm-256color");
        // An unset variable is left out of the record, not passed on as an empty string.
        EXPECT_FALSE(row["env"].contains("LANG"));
        EXPECT_EQ(row["env"]["USER"], "someone");
        if (row["name"] == "Bash") {
            EXPECT_EQ(row["args"], json::Value::array({"-l"}));
        }
        if (row["name"] == "Sh") {
            EXPECT_EQ(row["args"], json::Value::array());
        }
    }
    // Keys in the record's order.
    EXPECT_TRUE(json::text(found.front()).starts_with(R"({"name":)"));
    EXPECT_NE(json::text(found.front()).find(R"("env":{)"), std::string::npos);
}

// The default is the login shell the user chose, found by file name, so "/usr/bin/zsh" or a bare
// "bash" name a candidate; a login shell that is no candidate leaves the first found.
TEST(Shells, TheLoginShellIsTheDefault) {
    std::vector<std::string> installed;
    for (const char* path : {"/bin/zsh", "/bin/bash", "/usr/bin/fish", "/bin/sh"})
        if (::access(path, F_OK) == 0) installed.push_back(path);
    ASSERT_FALSE(installed.empty());
    struct Case {
        const char* shell;  // nullptr: unset
        std::string expected;
    };
    // Each row pairs a SHELL value with the path to be marked. "/usr/bin/zsh" must mark
    // "/bin/zsh", while "/usr/bin/nu", an empty value and an unset one fall back to the first
    // installed path.
    const Case cases[] = {
        {"/bin/bash", "/bin/bash"},   {"bash", "/bin/bash"},
        {"/usr/bin/zsh", "/bin/zsh"}, {"/usr/bin/fish", "/usr/bin/fish"},
        {"/bin/sh", "/bin/sh"},       {"/usr/bin/nu", installed.front()},
        {"", installed.front()},      {nullptr, installed.front()},
    };
    for (const auto& c : cases) {
        // A row whose shell is not on this machine proves nothing, so it is passed over.
        if (std::find(installed.begin(), installed.end(), c.expected) == installed.end()) continue;
        if (c.shell)
            ::setenv("SHELL", c.shell, 1);
        else
            ::unsetenv("SHELL");
        std::vector<std::string> marked;
        for (const auto& s : shells::detect_shells())
            if (s.is_default) marked.push_back(s.path);
        // Comparing the whole list also fails when no shell, or more than one, is marked as the
        // default.
        EXPECT_EQ(marked, std::vector<std::string>{c.expected}) << (c.shell ? c.shell : "unset");
    }
}

}  // namespace terminal_shells_test
