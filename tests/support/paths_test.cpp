/*
 * Checks how the application's folders follow the process environment, changing one variable at a
 * time so that each expectation rests on all the settings above it.
 */
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace support_paths_test {

TEST(Paths, FoldersFollowHomeAndAbsoluteXdgVariables) {
    ::setenv("HOME", "/h", 1);
    ::unsetenv("USERPROFILE");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // relative values are ignored
    EXPECT_EQ(paths::app_data_dir(), "/data/com.hollowbrook.app");
    EXPECT_EQ(paths::app_config_dir(), "/h/.config/com.hollowbrook.app");
    EXPECT_EQ(paths::agent_dir(), "/h/.fernwick/agent");
    ::setenv("USERPROFILE", "/u", 1);
    // USERPROFILE wins over HOME for the agent folder, while the data and cache folders below
    // still fall back to HOME.
    EXPECT_EQ(paths::agent_dir(), "/u/.fernwick/agent");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(paths::app_data_dir(), "/h/.local/share/com.hollowbrook.app");
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(paths::app_cache_dir(), "/h/.cache/com.hollowbrook.app");
    ::setenv("XDG_CACHE_HOME", "/cache", 1);
    EXPECT_EQ(paths::app_cache_dir(), "/cache/com.hollowbrook.app");
}

}  // namespace support_paths_test
