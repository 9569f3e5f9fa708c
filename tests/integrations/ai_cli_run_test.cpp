#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "cli_fixture.hpp"
#include "integrations/ai_cli.hpp"

namespace integrations_ai_cli_run_test {

namespace fs = std::filesystem;
using cli_fixture::Home;
using cli_fixture::script;

namespace {

child_process::Command shell(const std::string& text) {
    child_process::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", text};
    command.group = child_process::Group::New;
    return command;
}

pid_t read_pid(const fs::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

}  // namespace

TEST(AiCliRun, CapturesBothStreamsTheExitAndTheInput) {
    auto run = ai_cli::run(shell("cat; echo to-err >&2; exit 3"), "prompt text", std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "prompt text");
    EXPECT_EQ(run->err, "to-err\n");
    EXPECT_FALSE(run->success);

    run = ai_cli::run(shell("printf '\\377ok'"), std::nullopt, std::chrono::seconds(60));
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->success);
    EXPECT_EQ(run->out, "\xEF\xBF\xBDok");  // lossy UTF-8

    // A child that never reads a large input still ends the run.
    run = ai_cli::run(shell("exit 0"), std::string(4 << 20, 'x'), std::chrono::seconds(60));
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->success);

    child_process::Command missing;
    missing.program = "/nonexistent/tool";
    EXPECT_EQ(ai_cli::run(missing, std::nullopt, std::chrono::seconds(5)).error(),
              "Could not start the CLI. Check its installation.");
}

TEST(AiCliRun, KeepsTheFirstBytesOfAFloodAndDrainsTheRest) {
    auto run = ai_cli::run(shell("head -c 700000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2"),
                           std::nullopt, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->success);  // the child was never blocked on a full pipe
    EXPECT_EQ(run->out, std::string(ai_cli::CAPTURE_LIMIT, 'a'));
    EXPECT_EQ(run->err, std::string(ai_cli::CAPTURE_LIMIT, 'b'));
}

TEST(AiCliRun, EndsTheWholeGroupWithoutAnyKillProgram) {
    Home h("/usr/bin:/bin");
    const fs::path marker = h.root() / "fake-kill-ran";
    script(h.bin() / "kill", "touch '" + marker.string() + "'");  // first on PATH; must never run
    const fs::path pids = h.root() / "pids";

    // A tool that leaves a background process and exits: answered at once, the process killed.
    auto run = ai_cli::run(shell("sleep 60 & echo $! > '" + pids.string() + "'; echo started"), std::nullopt,
                           std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "started\n");
    EXPECT_TRUE(cli_fixture::ends(read_pid(pids)));

    // A tool that never ends: the time limit, then nothing of its group is left.
    run =
        ai_cli::run(shell("sleep 60 & echo $! > '" + pids.string() + "'; echo $$ >> '" + pids.string() + "'; sleep 60"),
                    std::nullopt, std::chrono::milliseconds(400));
    EXPECT_EQ(run.error(), "CLI timed out. Try again in Settings → AI providers.");
    std::ifstream list(pids);
    for (pid_t pid; list >> pid;) EXPECT_TRUE(cli_fixture::ends(pid)) << pid;
    EXPECT_FALSE(fs::exists(marker));
}

TEST(AiCliRun, ADescendantThatLeftTheGroupDelaysTheAnswerOnlyBriefly) {
    Home h("/usr/bin:/bin");
    const fs::path pid_file = h.root() / "pid";
    // setsid takes the sleeper out of the group; it keeps standard output open for a minute.
    // The tool ends only once the sleeper leads its own session (the sixth field of its stat).
    auto run =
        ai_cli::run(shell("setsid sleep 60 & p=$!; echo $p > '" + pid_file.string() +
                          "'; until [ \"$(cut -d' ' -f6 /proc/$p/stat)\" = $p ]; do sleep 0.01; done; echo kept"),
                    std::nullopt, std::chrono::seconds(30));
    const pid_t escaped = read_pid(pid_file);
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->success);
    EXPECT_EQ(run->out, "kept\n");
    EXPECT_TRUE(cli_fixture::alive(escaped));
    ::kill(escaped, SIGKILL);
}

}  // namespace integrations_ai_cli_run_test
