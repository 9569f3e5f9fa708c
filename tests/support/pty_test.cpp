// The pseudo-terminal layer with real pairs and real children.

#include "support/pty.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "temp_dir.hpp"

namespace support_pty_test {

using namespace pseudo_terminal;

namespace {

// Everything the child writes until it closes the terminal.
std::string read_all(int master) {
    // Each wait lasts at most ten seconds, counted afresh for every chunk, so a silent child ends
    // the loop with the text read so far instead of hanging the test.
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        // Linux reports the closed terminal on the master as a read error rather than as end of
        // file, so both end the loop; only an interrupted read is tried again.
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return out;
}

// Asks up to 200 times, 10 ms apart, so about two seconds in all. A failed query counts as ended,
// just like a child that no longer runs.
bool wait_ended(Child& child) {
    for (int i = 0; i < 200; ++i) {
        auto alive = child.running();
        if (!alive || !*alive) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Command sh(std::string script, Environment env = Environment::of_process()) {
    return {"sh", {"-c", std::move(script)}, std::nullopt, std::move(env)};
}

}  // namespace

TEST(PseudoTerminal, RunsTheCommandWithItsEnvironmentFolderAndTerminal) {
    testing_shell::TempDir dir;
    auto pair = open({24, 2000, 0, 0});
    ASSERT_TRUE(pair.has_value()) << pair.error();
    Environment env;
    env.set("PATH", "/usr/bin:/bin");
    env.set("HOME", dir.path().string());
    env.set("X", "first");
    env.set("X", "second");
    Command command{
        "sh",
        {"-c", "stty size; printf '%s|%s|' \"$X\" \"$PWD\"; [ -n \"$SHELL\" ] && printf shell; tty -s && printf tty"},
        std::string("/no/such/folder"),
        env};
    auto child = spawn(*pair, command);
    ASSERT_TRUE(child.has_value()) << child.error();
    // The parent's own copy of the slave has to go: while it stays open the master sees no
    // hang-up, and read_all would sit out its poll timeout after the child ended.
    pair->slave.reset();
    std::string out = read_all(pair->master.get());
    // The terminal turns the newline of stty into "\r\n". The second value of X replaced the
    // first, the missing folder gave way to HOME, and SHELL is filled in although the test never
    // sets it.
    EXPECT_EQ(out, "24 2000\r\nsecond|" + dir.path().string() + "|shelltty");
    EXPECT_TRUE(wait_ended(*child));
}

TEST(PseudoTerminal, RefusesProgramsThatCannotRun) {
    testing_shell::TempDir dir;
    std::string script = (dir.path() / "qm-script").string();
    std::ofstream(script) << "#!/bin/sh\n";
    Environment env;
    // The temporary folder comes first, so the bare name qm-script is found there, while sh is
    // still found in /bin.
    env.set("PATH", dir.path().string() + ":/bin");
    struct Case {
        std::string program;
        std::string expected;  // the resolved path, or the refusal
        bool ok;
    };
    const std::vector<Case> cases = {
        {"/no/such/program", "Unable to spawn /no/such/program because it does not exist", false},
        {"no-such-program", "Unable to spawn no-such-program because it does not exist", false},
        {"/tmp", "Unable to spawn /tmp because it is a directory", false},
        {script, "Unable to spawn " + script + " because it is not executable", false},
        {"qm-script", "Unable to spawn qm-script because it is not executable", false},
        {"sh", "/bin/sh", true},
        {"./qm-script", "Unable to spawn ./qm-script because it is not executable", false},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_program(c.program, env, dir.path().string());
        ASSERT_EQ(resolved.has_value(), c.ok) << c.program;
        EXPECT_EQ(c.ok ? resolved.value() : resolved.error(), c.expected);
    }
    ::chmod(script.c_str(), 0755);
    // With the execute bit set, the bare name resolves through PATH even though the working folder
    // is "/". The relative name below is joined to its folder as written, which leaves "/./" in
    // the result.
    EXPECT_EQ(resolve_program("qm-script", env, "/").value(), script);
    EXPECT_EQ(resolve_program("./qm-script", env, dir.path().string()).value(), dir.path().string() + "/./qm-script");
}

TEST(PseudoTerminal, KillHangsUpThenKillsAChildThatIgnoresIt) {
    auto pair = open({24, 80, 0, 0});
    ASSERT_TRUE(pair.has_value());
    // The shell prints "ready" only after it has set HUP to be ignored. The read below waits for
    // that text; a kill sent earlier could end the child by the hang-up alone and prove nothing.
    auto child = spawn(*pair, sh("trap '' HUP; printf ready; while :; do sleep 1; done"));
    ASSERT_TRUE(child.has_value()) << child.error();
    char buffer[16];
    ASSERT_GT(::read(pair->master.get(), buffer, sizeof buffer), 0);
    EXPECT_TRUE(child->running().value());
    ASSERT_TRUE(child->kill().has_value());
    EXPECT_TRUE(wait_ended(*child));
    EXPECT_TRUE(child->kill().has_value());  // an ended child: nothing to signal
}

TEST(PseudoTerminal, ResizesAndReportsTheSize) {
    auto pair = open({24, 80, 0, 0});
    ASSERT_TRUE(pair.has_value());
    ASSERT_TRUE(resize(pair->master.get(), {30, 100, 0, 0}).has_value());
    auto s = size(pair->master.get());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->rows, 30);
    EXPECT_EQ(s->cols, 100);
}

}  // namespace support_pty_test
