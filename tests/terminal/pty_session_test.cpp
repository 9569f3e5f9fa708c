// Terminals end to end inside the process: real pseudo-terminals, real children, the real reader and
// event bridge into a recording shell.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "terminal/hooks.hpp"
#include "terminal/session_report.hpp"
#include "terminal_fixture.hpp"
#include "test_files.hpp"

namespace terminal_pty_session_test {

using namespace std::chrono_literals;
using testing_shell::pump_until;

namespace {

std::string pattern(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(' ' + (i * 7 + i / 251) % 95);
    return out;
}

// Whether the terminal gets the claim of Claude Code's conversation "c1".
bool claims_c1(const std::string& session_id) {
    session_resume::Report report{"claude", "c1", std::nullopt, std::nullopt, std::nullopt, {}};
    session_report::claim(report, session_id);
    return report.agent == "claude";
}

}  // namespace

TEST_F(TerminalTest, ChildGetsTheTerminalEnvironmentAndOutputEndsWithExit) {
    auto ensured = ensure("t1", {"-c",
                                 "printf '%s|%s|%s|%s' \"$TERM\" \"$TERM_PROGRAM\" \"$QUILLMARK_TERMINAL\" "
                                 "\"$QUILLMARK_SESSION_REPORT\""});
    ASSERT_TRUE(ensured.has_value()) << ensured.error();
    EXPECT_FALSE(ensured->permissions_off);
    ASSERT_TRUE(wait_exit("t1"));
    auto report = dir.path() / "data" / "com.hollowbrook.app" / "terminal-sessions" / "t1.json";
    EXPECT_EQ(data_of("t1"), "xterm-256color|Quillmark|t1|" + report.string());
    EXPECT_EQ(shell.emitted.back().event, "pty-exit-t1");
    EXPECT_EQ(shell.emitted.back().payload, "{}");
}

TEST_F(TerminalTest, PageEnvPairsReplaceTheTerminalVariables) {
    ASSERT_TRUE(ensure("t1", {"-c", "printf '%s|%s|%s' \"$TERM\" \"$QUILLMARK_TERMINAL\" \"$EXTRA\""},
                       {{"TERM", "dumb"}, {"QUILLMARK_TERMINAL", "other"}, {"EXTRA", "a"}, {"EXTRA", "b"}})
                    .has_value());
    ASSERT_TRUE(wait_exit("t1"));
    EXPECT_EQ(data_of("t1"), "dumb|other|b");
}

TEST_F(TerminalTest, LargeOutputArrivesCompleteAndInOrderUnderBackPressure) {
    const std::string bytes = pattern(300000);
    auto file = dir.path() / "out.bin";
    testing_shell::write(file, bytes);
    ASSERT_TRUE(ensure("big", {"-c", "stty raw -echo; cat '" + file.string() + "'; printf done"}).has_value());
    // With the main loop not running, the reader stops at the cap and the child blocks.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(pty::find_session("big")->session->is_child_alive());
    EXPECT_TRUE(shell.emitted.empty());

    ASSERT_TRUE(wait_exit("big"));
    EXPECT_EQ(data_of("big"), bytes + "done");
    for (const auto& e : shell.emitted) {
        if (e.event != "pty-data-big") continue;
        auto data = json::Value::parse(e.payload)["data"].get<std::string>();
        EXPECT_LE(base64::decode(data).value().size(), pty::OUTPUT_CAP);  // each event decodes on its own
    }
}

TEST_F(TerminalTest, EnsureReusesALiveTerminalAndRestartsAnEndedOne) {
    ASSERT_TRUE(ensure("t1", {"-c", "printf first; sleep 30"}).has_value());
    ASSERT_TRUE(pump_until([&] { return data_of("t1") == "first"; }));
    auto pid = *pty::find_session("t1")->session->pid();
    ASSERT_TRUE(ensure("t1", {"-c", "printf second"}, {{"X", "y"}}).has_value());
    EXPECT_EQ(*pty::find_session("t1")->session->pid(), pid);
    EXPECT_EQ(pty::session_for_pid(pid), "t1");

    pty::kill_session("t1");
    ASSERT_TRUE(wait_exit("t1"));
    ASSERT_TRUE(ensure("t2", {"-c", "printf one"}).has_value());
    ASSERT_TRUE(wait_exit("t2"));
    shell.emitted.clear();
    ASSERT_TRUE(ensure("t2", {"-c", "printf two"}).has_value());  // the child has ended: a new one starts
    ASSERT_TRUE(wait_exit("t2"));
    EXPECT_EQ(data_of("t2"), "two");
}

TEST_F(TerminalTest, FailedCreationLeavesTheIdRegisteredAndEmpty) {
    std::vector<std::string> released;
    pty::hooks::update(
        [&](pty::hooks::Hooks& h) { h.test_browser_release = [&](const std::string& id) { released.push_back(id); }; });
    EXPECT_TRUE(claims_c1("t1"));
    auto failed = ensure("t1", {}, {}, false, "no-such-shell-here");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Unable to spawn no-such-shell-here because it does not exist");
    EXPECT_EQ(released, std::vector<std::string>{"t1"});
    EXPECT_TRUE(claims_c1("t2"));  // the failed terminal's claims were released
    session_report::release("t2");

    // So are they when the own agent's launch environment refuses.
    pty::hooks::update([](pty::hooks::Hooks& h) {
        h.launch_environment = [](const std::string&,
                                  const std::vector<std::string>&) -> Result<std::map<std::string, std::string>> {
            return fail("No API key is configured.");
        };
    });
    EXPECT_TRUE(claims_c1("t3"));
    auto refused = ensure("t3", {}, {}, true, "quillmark-agent");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "No API key is configured.");
    EXPECT_TRUE(claims_c1("t2"));
    session_report::release("t2");

    EXPECT_TRUE(pty::session_exists("t1"));
    EXPECT_FALSE(pty::find_session("t1")->session);
    EXPECT_TRUE(pty::commands::pty_write("t1", "x").has_value());
    EXPECT_TRUE(pty::commands::pty_resize("t1", 80, 24).has_value());
    EXPECT_TRUE(pty::commands::pty_replay("t1").is_null());
    pty::kill_session("t1");
    EXPECT_FALSE(pty::session_exists("t1"));

    auto invalid = ensure("../t", {"-c", "true"});
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), "invalid terminal identity");
}

TEST_F(TerminalTest, KillSessionReleasesInOrderAndEndsAChildThatIgnoresHangUp) {
    std::vector<std::string> calls;
    pty::hooks::update([&](pty::hooks::Hooks& h) {
        h.plugin_calls_release = [&](const std::string& id) { calls.push_back("calls:" + id); };
        h.canvas_release = [&](const std::string& id) { calls.push_back("canvas:" + id); };
        h.app_mcp_end_terminal = [&](const std::string& id) { calls.push_back("apps:" + id); };
        h.test_browser_release = [&](const std::string& id) { calls.push_back("browser:" + id); };
    });
    pty::kill_session("never");  // unregistered: the releases only
    EXPECT_EQ(calls, (std::vector<std::string>{"calls:never", "canvas:never", "apps:never", "browser:never"}));
    EXPECT_FALSE(pty::session_exists("never"));

    ASSERT_TRUE(ensure("t1", {"-c", "trap '' HUP; printf ready; while :; do sleep 1; done"}).has_value());
    ASSERT_TRUE(pump_until([&] { return data_of("t1") == "ready"; }));
    auto pid = *pty::find_session("t1")->session->pid();
    // A grandchild is never recorded.
    EXPECT_EQ(pty::session_for_pid(pid), "t1");
    EXPECT_EQ(pty::session_for_pid(pid + 100000), std::nullopt);
    calls.clear();
    pty::commands::pty_kill("t1");
    EXPECT_TRUE(process_gone(static_cast<pid_t>(pid)));
    EXPECT_FALSE(pty::session_exists("t1"));
    EXPECT_EQ(pty::session_for_pid(pid), std::nullopt);
    EXPECT_EQ(calls.front(), "calls:t1");
    ASSERT_TRUE(wait_exit("t1"));  // the exit event still comes after a kill
    pty::kill_session("t1");       // twice: only the releases run again
}

TEST_F(TerminalTest, ResizeKeepsJsonLinesTerminalsWide) {
    ASSERT_TRUE(ensure("plain", {"-c", "sleep 30"}).has_value());
    ASSERT_TRUE(ensure("agent", {"-c", "sleep 30"}, {}, true).has_value());
    struct Case {
        const char* id;
        std::uint16_t cols;
        std::uint16_t expected;
    };
    for (auto c : {Case{"agent", 80, 2000}, Case{"agent", 2500, 2500}, Case{"plain", 80, 80}}) {
        ASSERT_TRUE(pty::commands::pty_resize(c.id, c.cols, 30).has_value());
        auto size = pty::find_session(c.id)->session->size().value();
        EXPECT_EQ(size.cols, c.expected) << c.id << " " << c.cols;
        EXPECT_EQ(size.rows, 30);
    }
}

TEST_F(TerminalTest, WriteAndSteerReachTheChildsInput) {
    auto out = dir.path() / "in.txt";
    ASSERT_TRUE(ensure("t1", {"-c", "stty -echo; IFS= read -r a; IFS= read -r b; printf '%s\\n%s' \"$a\" \"$b\" > '" +
                                        out.string() + "'"})
                    .has_value());
    ASSERT_TRUE(pty::commands::pty_write("t1", "typed ✓\n").has_value());
    ASSERT_TRUE(pty::commands::agent_steer("t1", "stop\nnow", std::nullopt).has_value());
    ASSERT_TRUE(wait_exit("t1"));
    EXPECT_EQ(testing_shell::read(out), "typed ✓\n{\"instruction\":\"stop\\nnow\",\"mode\":\"\",\"type\":\"steer\"}");
    EXPECT_TRUE(pty::commands::agent_steer("unknown", "stop", "stop").has_value());
}

TEST_F(TerminalTest, JsonLinesTerminalAnswersCursorRequestsOncePerChunk) {
    auto out = dir.path() / "answer.txt";
    ASSERT_TRUE(
        ensure("agent", {"-c", "stty raw -echo; printf 'ab\\033[6ncd'; head -c 6 > '" + out.string() + "'"}, {}, true)
            .has_value());
    ASSERT_TRUE(wait_exit("agent"));
    EXPECT_EQ(testing_shell::read(out), "\x1b[1;1R");
    EXPECT_EQ(data_of("agent"), "ab\x1b[6ncd");
}

TEST_F(TerminalTest, ReplayAnswersTheRecordThenHistorical) {
    ASSERT_TRUE(ensure("quiet", {"-c", "sleep 30"}).has_value());
    EXPECT_TRUE(pty::commands::pty_replay("quiet").is_null());  // nothing shown: null, flag set all the same
    ASSERT_TRUE(ensure("t1", {"-c", "stty raw -echo; printf '\\033[?2004hhi'; sleep 30"}).has_value());
    ASSERT_TRUE(pump_until([&] { return data_of("t1") == "\x1b[?2004hhi"; }));
    auto first = pty::commands::pty_replay("t1");
    EXPECT_EQ(first.dump(), nlohmann::ordered_json({{"data", base64::encode(std::string(pty::PtyReplay::RESET_PREFIX) +
                                                                            "\x1b[?2004h\x1b[?2004hhi")},
                                                    {"historical", false},
                                                    {"size", {{"cols", 2000}, {"rows", 24}}}})
                                .dump());
    EXPECT_EQ(pty::commands::pty_replay("t1")["historical"], true);
    EXPECT_TRUE(pty::commands::pty_replay("unknown").is_null());
}

TEST_F(TerminalTest, BusyCountAndSnapshotVisitLiveTerminals) {
    EXPECT_EQ(pty::commands::pty_busy_count(), 0u);
    std::vector<std::uint32_t> asked;
    pty::hooks::PaneList captured;
    pty::hooks::update([&](pty::hooks::Hooks& h) {
        h.busy_panes = [&](const std::vector<std::uint32_t>& pids) {
            asked = pids;
            return static_cast<std::uint64_t>(pids.size());
        };
        h.snapshot_capture = [&](app::AppHandle, const pty::hooks::PaneList& panes) -> Result<void> {
            captured = panes;
            return {};
        };
    });
    ASSERT_TRUE(ensure("agent", {"-c", "sleep 30"}, {}, true).has_value());
    ASSERT_TRUE(ensure("live", {"-c", "sleep 30"}).has_value());
    ASSERT_TRUE(ensure("ended", {"-c", "true"}).has_value());
    ASSERT_TRUE(wait_exit("ended"));
    // A program that let go of its terminal lives on, but its pane says the process exited.
    ASSERT_TRUE(ensure("let-go", {"-c", "exec sleep 30 </dev/null >/dev/null 2>&1"}).has_value());
    ASSERT_TRUE(wait_exit("let-go"));
    EXPECT_TRUE(pty::find_session("let-go")->session->is_child_alive());
    // The end of output reaches the reader a moment before the shell can be reaped.
    ASSERT_TRUE(testing_shell::pump_until([] { return !pty::find_session("ended")->session->is_child_alive(); }));
    auto live_pid = *pty::find_session("live")->session->pid();
    EXPECT_EQ(pty::commands::pty_busy_count(), 2u);  // the agent, and the live plain terminal through the hook
    EXPECT_EQ(asked, std::vector<std::uint32_t>{live_pid});
    auto busy = pty::commands::pty_busy_terminals();
    std::sort(busy.begin(), busy.end());
    EXPECT_EQ(busy, (std::vector<std::string>{"agent", "live"}));

    ASSERT_TRUE(pty::commands::pty_snapshot_sessions(app).has_value());
    std::sort(captured.begin(), captured.end());
    auto let_go_pid = *pty::find_session("let-go")->session->pid();
    EXPECT_EQ(captured, (pty::hooks::PaneList{{"ended", std::nullopt}, {"let-go", let_go_pid}, {"live", live_pid}}));
}

TEST_F(TerminalTest, IntegrationsInstallOnceAtTheFirstTerminal) {
    std::atomic<int> installs{0};
    pty::hooks::update([&](pty::hooks::Hooks& h) { h.install_integrations = [&] { ++installs; }; });
    ASSERT_FALSE(ensure("t1", {}, {}, false, "no-such-shell-here").has_value());
    ASSERT_TRUE(ensure("t2", {"-c", "true"}).has_value());
    ASSERT_TRUE(ensure("t3", {"-c", "true"}).has_value());
    EXPECT_EQ(installs.load(), 1);
}

TEST_F(TerminalTest, PermissionsOffIsReportedAndKeptOnReuse) {
    auto ensured = ensure("t1", {"-c", "sleep 30 # claude --dangerously-skip-permissions"});
    ASSERT_TRUE(ensured.has_value());
    EXPECT_TRUE(ensured->permissions_off);
    EXPECT_TRUE(ensure("t1", {"-c", "true"})->permissions_off);
}

TEST_F(TerminalTest, CleanupAllEndsEveryTerminalWithoutWaitingOnTheCaller) {
    ASSERT_TRUE(ensure("a", {"-c", "trap '' HUP; printf ready; while :; do sleep 1; done"}).has_value());
    ASSERT_TRUE(ensure("b", {"-c", "sleep 30"}).has_value());
    ASSERT_TRUE(pump_until([&] { return data_of("a") == "ready"; }));
    auto a = static_cast<pid_t>(*pty::find_session("a")->session->pid());
    auto b = static_cast<pid_t>(*pty::find_session("b")->session->pid());
    pty::commands::pty_cleanup_all();
    EXPECT_FALSE(pty::session_exists("a"));
    EXPECT_FALSE(pty::session_exists("b"));
    EXPECT_TRUE(pump_until([&] { return process_gone(a) && process_gone(b); }, 60s));
    EXPECT_TRUE(pump_until([&] { return exited("a") && exited("b"); }));
    pty::commands::pty_cleanup_all();  // nothing left: nothing to do
}

// Gone, or a zombie left for whoever adopted it to reap.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// The pid a terminal printed just before ":{tag}" (a shell may print notices around it); 0 before.
pid_t printed_pid(const std::string& data, const std::string& tag = "ready") {
    auto end = data.find(":" + tag);
    if (end == std::string::npos) return 0;
    auto begin = data.find_last_not_of("0123456789", end == 0 ? 0 : end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return begin < end ? static_cast<pid_t>(std::stol(data.substr(begin, end - begin))) : 0;
}

TEST_F(TerminalTest, ProgramsThatIgnoreTheHangUpEndWithTheCleanupBeforeItsWaitReturns) {
    // The child itself (exec nohup), a program it left in its own group, and a shell's foreground
    // job in a group of its own, each ignoring the hang-up.
    ASSERT_TRUE(ensure("own", {"-c", "trap '' HUP; sleep 1000 & printf '%s:ready' $!; exec sleep 1000"}).has_value());
    ASSERT_TRUE(ensure("job", {"-c", "set -m; trap '' HUP; sh -c 'printf \"%s:ready\" $$; exec sleep 1000'"}, {}, false,
                       "/bin/bash")
                    .has_value());
    ASSERT_TRUE(pump_until([&] { return printed_pid(data_of("own")) > 0 && printed_pid(data_of("job")) > 0; }, 60s))
        << data_of("own") << " | " << data_of("job");
    std::vector<pid_t> pids{static_cast<pid_t>(*pty::find_session("own")->session->pid()), printed_pid(data_of("own")),
                            static_cast<pid_t>(*pty::find_session("job")->session->pid()), printed_pid(data_of("job"))};
    pty::commands::pty_cleanup_all();
    ASSERT_TRUE(pty::commands::wait_for_cleanup(60s));
    // Sent the kill signal before the wait returned: only its delivery is left to wait for.
    for (pid_t pid : pids) EXPECT_TRUE(pump_until([&] { return ended(pid); }, 60s)) << pid;
    EXPECT_TRUE(pty::commands::wait_for_cleanup(0ms));  // nothing running: at once
}

// A shell that the hang-up ends, leaving a `nohup … &` job and a foreground program that ignores the
// hang-up and TERM in groups of their own: ended by the program's end and by closing the terminal.
TEST_F(TerminalTest, EveryProcessOfTheTerminalsSessionEndsWhateverItIgnores) {
    const std::string script =
        "set -m; nohup sleep 1000 >/dev/null 2>&1 & printf '%s:job ' $!; "
        "sh -c 'trap \"\" HUP TERM; printf \"%s:ready\" $$; while :; do sleep 1; done'";
    for (const std::string way : {"cleanup", "kill"}) {
        std::vector<pid_t> pids;
        for (const std::string id : {"a", "b", "c"}) {
            ASSERT_TRUE(ensure(way + id, {"-c", script}, {}, false, "/bin/bash").has_value());
            ASSERT_TRUE(pump_until([&] { return printed_pid(data_of(way + id)) > 0; }, 30s)) << data_of(way + id);
            pids.push_back(static_cast<pid_t>(*pty::find_session(way + id)->session->pid()));
            pids.push_back(printed_pid(data_of(way + id), "job"));
            pids.push_back(printed_pid(data_of(way + id)));
        }
        if (way == "cleanup") {
            pty::commands::pty_cleanup_all();
            ASSERT_TRUE(pty::commands::wait_for_cleanup(30s));
        } else {
            for (const std::string id : {"a", "b", "c"}) pty::commands::pty_kill(way + id);
        }
        // Seen to end before the wait returned: no process may be left for pid 1 to adopt.
        for (pid_t pid : pids) EXPECT_TRUE(ended(pid)) << way << " " << pid;
    }
}

// After `exec nohup …` the output ends while the program runs on: the pane is told so, and starting
// the terminal again ends it. An exit that leaves nothing behind says nothing of the kind.
TEST_F(TerminalTest, OutputThatEndsWhileAProcessRunsOnSaysSo) {
    ASSERT_TRUE(ensure("t1", {"-c", "printf '%s:ready' $$; exec nohup sleep 1000 >/dev/null 2>&1"}).has_value());
    ASSERT_TRUE(wait_exit("t1"));
    const pid_t sleeper = printed_pid(data_of("t1"));
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(ended(sleeper));
    EXPECT_EQ(shell.emitted.back().payload, R"({"running":true})");
    auto acked = pty::commands::pty_ack("t1", 0, std::nullopt);
    EXPECT_TRUE(acked.ended);
    EXPECT_TRUE(acked.running);

    ASSERT_TRUE(ensure("t1", {"-c", "printf again"}).has_value());
    EXPECT_TRUE(pump_until([&] { return ended(sleeper); }, 5s));

    ASSERT_TRUE(ensure("t2", {"-c", "sleep 0 & printf done"}).has_value());
    ASSERT_TRUE(wait_exit("t2"));
    EXPECT_EQ(shell.emitted.back().payload, "{}");
    EXPECT_FALSE(pty::commands::pty_ack("t2", 0, std::nullopt).running);
}

TEST_F(TerminalTest, ChildStartedBeforeALaterStepFailsIsEndedAndReaped) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime opens descriptors of its own to check memory";
#endif
    // Leave exactly two descriptors free: the pair opens and the child starts, then the writer's
    // descriptor cannot be had.
    std::vector<int> fillers;
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    for (;;) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd > highest) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 3);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto failed = ensure("t1", {"-c", "sleep 30"});
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : fillers) ::close(fd);

    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Too many open files (os error 24)");
    EXPECT_TRUE(pty::session_exists("t1"));
    EXPECT_FALSE(pty::find_session("t1")->session);
    // No child is left: it was killed and reaped.
    EXPECT_TRUE(pump_until([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }, 60s));
}

TEST_F(TerminalTest, InterruptedReadsAreRetriedNotTakenAsTheEnd) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the reader's waits and reads see EINTR
    ::sigaction(SIGUSR1, &action, nullptr);

    // One process writes all forty pieces: a loop that starts a `sleep` per piece can wait for the
    // processor for many seconds on a loaded machine while the reader is interrupted every millisecond.
    ASSERT_TRUE(ensure("t1", {"-c",
                              "exec perl -e '$| = 1; for (0 .. 39) { printf \"%03d\", $_; "
                              "select(undef, undef, undef, 0.005) }'"})
                    .has_value());
    // The reader is found once, not every millisecond: walking /proc at that rate is itself load
    // enough to starve a busy machine's processors.
    auto reader_thread = [] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "pty-reader") return std::stoi(task.path().filename().string());
        }
        return 0;
    };
    int reader = 0;
    ASSERT_TRUE(pump_until([&] { return (reader = reader_thread()) > 0 || exited("t1"); }));
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done && reader > 0 && ::syscall(SYS_tgkill, ::getpid(), reader, SIGUSR1) == 0)
            std::this_thread::sleep_for(1ms);
    });
    bool exited_in_time = wait_exit("t1");
    done = true;
    interrupter.join();
    ASSERT_TRUE(exited_in_time);
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += (i < 10 ? "00" : "0") + std::to_string(i);
    EXPECT_EQ(data_of("t1"), expected);
}

}  // namespace terminal_pty_session_test
