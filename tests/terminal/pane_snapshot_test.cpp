// Pane states from a process tree: the rules on a small map of processes, and the reader of the real
// process list.

#include "terminal/pane_snapshot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/process_list.hpp"

namespace terminal_pane_snapshot_test {

using namespace session_report::snapshot;
using Kind = PaneState::Kind;

namespace {

// pid -> (parent, start, agent, headless, busy candidate)
Process proc(std::optional<std::uint32_t> parent, std::uint64_t start, std::optional<std::string> agent = std::nullopt,
             bool busy = false, bool headless = false) {
    // The parameters take busy before headless, while the aggregate is filled headless first. Two
    // bare bools at a call therefore read busy, headless: proc(10, 7, "claude", false, true) is a
    // headless agent.
    return Process{parent, start, std::move(agent), headless, busy};
}

}  // namespace

// The same flag counts for one agent and not for another: -p is headless for claude but not for
// amp or for a process with no agent, and exec counts for codex but not for claude. Options with a
// value are covered both joined by = and as two arguments.
TEST(PaneSnapshot, HeadlessRuns) {
    struct Case {
        std::optional<std::string> agent;
        std::vector<std::string> args;
        bool headless;
    };
    const std::vector<Case> cases = {
        {"claude", {"claude", "-p", "hi"}, true},       {"claude", {"claude", "--print=x"}, true},
        {"pi", {"pi", "--mode", "rpc"}, true},          {"pi", {"pi", "--mode=json"}, true},
        {"codex", {"codex", "exec", "x"}, true},        {"claude", {"claude", "exec"}, false},
        {"claude", {"claude", "--resume", "x"}, false}, {"amp", {"amp", "-p"}, false},
        {std::nullopt, {"vim", "-p"}, false},
    };
    // The failure message reads args[1], so each row needs at least two arguments.
    for (const auto& c : cases) EXPECT_EQ(headless(c.agent, c.args), c.headless) << c.args[0] << " " << c.args[1];
}

TEST(PaneSnapshot, StatesFromTheTree) {
    struct Case {
        const char* name;
        ProcessMap map;
        PaneState::Kind kind;
        std::string agent;
    };
    // Pid 10 is the terminal's child in each row that has processes. A parent link holds only if
    // the parent did not start after the child: with 10 started at 9 and 12 at 7, the id 10 was
    // reused and 12 is ignored, while 7 and 7 still pass. With claude at 11 and codex below it at
    // 12, the agent nearest the terminal is reported.
    const std::vector<Case> cases = {
        {"empty map", {}, Kind::Idle, ""},
        {"idle shell", {{10, proc(1, 5)}}, Kind::Idle, ""},
        {"agent directly", {{10, proc(1, 5, "codex")}}, Kind::Agent, "codex"},
        {"agent below the shell",
         {{10, proc(1, 5)}, {11, proc(10, 6)}, {12, proc(11, 7, "claude")}},
         Kind::Agent,
         "claude"},
        {"headless agent", {{10, proc(1, 5)}, {12, proc(10, 7, "claude", false, true)}}, Kind::Idle, ""},
        {"amp is busy", {{10, proc(1, 5)}, {12, proc(10, 7, "amp")}}, Kind::Busy, ""},
        {"a program", {{10, proc(1, 5)}, {12, proc(10, 7, std::nullopt, true)}}, Kind::Busy, ""},
        {"the child itself a program", {{10, proc(1, 5, std::nullopt, true)}}, Kind::Busy, ""},
        {"zombie program", {{10, proc(1, 5)}, {12, proc(10, 7, std::nullopt, true, true)}}, Kind::Idle, ""},
        {"reused parent id", {{10, proc(1, 9)}, {12, proc(10, 7, std::nullopt, true)}}, Kind::Idle, ""},
        {"equal start times pass", {{10, proc(1, 7)}, {12, proc(10, 7, std::nullopt, true)}}, Kind::Busy, ""},
        {"outer agent decides",
         {{10, proc(1, 5)}, {11, proc(10, 6, "claude")}, {12, proc(11, 7, "codex")}},
         Kind::Agent,
         "claude"},
        {"a program under an agent elsewhere",
         {{10, proc(1, 5)}, {20, proc(1, 5, "codex")}, {21, proc(20, 6, std::nullopt, true)}},
         Kind::Idle,
         ""},
        {"another terminal's tree", {{10, proc(1, 5)}, {30, proc(1, 5)}, {31, proc(30, 6, "claude")}}, Kind::Idle, ""},
    };
    for (const auto& c : cases) {
        auto state = pane_state(10, c.map);
        EXPECT_EQ(state.kind, c.kind) << c.name;
        // The agent name stays empty unless the kind is Agent, so the busy amp row expects an
        // empty string.
        EXPECT_EQ(state.agent, c.agent) << c.name;
    }
}

TEST(PaneSnapshot, WalksStopAfterThirtyTwoLinks) {
    ProcessMap map{{1000, proc(1, 0)}};
    // Builds one chain, 1001 to 1033, each process the child of the one before. Start times rise
    // with depth, so no link is dropped as a reused id and only the length of the walk decides.
    for (std::uint32_t depth = 1; depth <= 33; ++depth) map.emplace(1000 + depth, proc(999 + depth, depth));
    map[1032].agent = "claude";  // 32 links up to the terminal's child
    EXPECT_EQ(pane_state(1000, map).kind, Kind::Agent);
    map[1032].agent.reset();
    map[1033].agent = "claude";  // 33 links: too far
    EXPECT_EQ(pane_state(1000, map).kind, Kind::Idle);
    // Each probe is cleared before the next is set, as a mark left on a nearer process would
    // decide the result by itself.
    map[1033].agent.reset();
    map[1031].busy_candidate = true;  // itself plus 31 ancestors are compared
    EXPECT_EQ(pane_state(1000, map).kind, Kind::Busy);
    map[1031].busy_candidate = false;
    map[1032].busy_candidate = true;
    EXPECT_EQ(pane_state(1000, map).kind, Kind::Idle);
}

TEST(PaneSnapshot, ProcessListHoldsThisProcess) {
    auto all = process_list::read_all();
    auto self = std::find_if(all.begin(), all.end(), [](const auto& p) { return p.pid == std::uint32_t(::getpid()); });
    // The lines below dereference the iterator, so a missing entry has to end the test here.
    ASSERT_NE(self, all.end());
    EXPECT_EQ(self->parent, std::uint32_t(::getppid()));
    EXPECT_FALSE(self->gone);
    EXPECT_FALSE(self->args.empty());
    EXPECT_FALSE(self->exe.empty());
    auto parent =
        std::find_if(all.begin(), all.end(), [](const auto& p) { return p.pid == std::uint32_t(::getppid()); });
    ASSERT_NE(parent, all.end());
    // The real list must keep the order that the parent links of pane_state rely on.
    EXPECT_LE(parent->start_time, self->start_time);
    EXPECT_EQ(busy_panes({}), 0u);
}

}  // namespace terminal_pane_snapshot_test
