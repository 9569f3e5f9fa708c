/*
 * Gives each test a fresh folder that SetUp makes the HOME of the whole process before the test
 * body runs. The helpers take paths relative to it, and the folder does not exist until mkdir or
 * put creates it.
 */
#pragma once
// A temporary home for the agent-integration tests: HOME and the tools' folder variables point into
// it (or are unset), so nothing touches the real home.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fs.hpp"
#include "temp_dir.hpp"

class HomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"USERPROFILE", "CLAUDE_CONFIG_DIR", "GEMINI_CLI_HOME", "QWEN_HOME", "CODEX_HOME",
                                 "COPILOT_HOME", "GROK_HOME", "CURSOR_CONFIG_DIR", "PI_CODING_AGENT_DIR",
                                 "XDG_CONFIG_HOME", "XDG_DATA_HOME", "QUILLMARK_SESSION_REPORT", "CURSOR_VERSION"})
            ::unsetenv(name);
        ::setenv("HOME", home.c_str(), 1);
    }

    std::filesystem::path mkdir(const std::filesystem::path& relative) {
        std::filesystem::create_directories(home / relative);
        return home / relative;
    }
    // Creates the parent folders first, so a test can name a deep path at once.
    void put(const std::filesystem::path& relative, std::string_view bytes) {
        std::filesystem::create_directories((home / relative).parent_path());
        ASSERT_TRUE(files::replace(home / relative, bytes).has_value());
    }
    std::string read(const std::filesystem::path& relative) {
        return files::read_all(home / relative).value_or("<missing>");
    }
    bool exists(const std::filesystem::path& relative) { return std::filesystem::exists(home / relative); }

    testing_shell::TempDir dir;
    // The space in the name exposes paths used without quoting. dir must stay declared above, as
    // members are initialised in that order.
    std::filesystem::path home = dir.path() / "home dir";
};
