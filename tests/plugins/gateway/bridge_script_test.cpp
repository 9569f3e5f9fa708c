// The bridge script exactly as the program stores it, run by real node and driven by a fake agent
// (tests/plugins/gateway/bridge_agent.py): offline answers, refusals of a small loopback gateway, a restart
// with its replayed initialization and change notice.

#include "plugins/gateway/bridge_script.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "temp_dir.hpp"

namespace plugins_bridge_script_test {

namespace {

// Runs one scenario of the fake agent with the stored script in a fresh plugins folder; its output
// is shown when it fails.
void run_scenario(const std::string& scenario) {
    testing_shell::TempDir dir;
    std::ofstream(dir.path() / "mcp-bridge.cjs", std::ios::binary) << plugins::bridge::script();
    std::string command = "python3 '" QUILLMARK_SOURCE_DIR "/tests/plugins/gateway/bridge_agent.py' " + scenario +
                          " '" + dir.path().string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
}

TEST(BridgeScript, StartsWithTheNodeLine) {
    EXPECT_TRUE(plugins::bridge::script().starts_with("#!/usr/bin/env node\n"));
}

TEST(BridgeScript, AnswersOfflineWithoutTheProgram) { run_scenario("offline"); }

TEST(BridgeScript, PassesOnRefusalsAndAbortsOnInputEnd) { run_scenario("refusing"); }

TEST(BridgeScript, FollowsARestartWithOneChangeNotice) { run_scenario("restart"); }

}  // namespace

}  // namespace plugins_bridge_script_test
