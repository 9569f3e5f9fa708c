// Finding the calling terminal and agent: the walk over a fed process table, the hint, the label
// and the 30-second memory; then the same walk over real process trees read from /proc.

#include "plugins/gateway/caller_identity.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "plugins/gateway/callers.hpp"
#include "temp_dir.hpp"

// POSIX leaves this declaration to the program. RealTree passes it on so that the spawned shell
// inherits PATH and can find node and sleep.
extern char** environ;

namespace plugins_caller_identity_test {

namespace {

using plugins::terminal::Lookups;
using process_list::Process;

// A process table and a terminal registry that the test writes.
struct Table {
    std::map<std::uint32_t, Process> processes;
    std::map<std::uint32_t, std::string> terminal_of;  // registered child pid -> terminal
    std::set<std::string> live;
    // Counts process lookups, which lets a test tell a remembered answer from a fresh walk.
    int reads = 0;

    // A parent of nullopt marks the top of a tree. With the default start time parent and child
    // are equally old, which does not end a walk; only a parent with a later start does.
    void add(std::uint32_t pid, std::optional<std::uint32_t> parent, std::string name,
             std::vector<std::string> args = {}, std::uint64_t start = 100) {
        Process p;
        p.pid = pid;
        p.parent = parent;
        p.name = std::move(name);
        // Reads p.name because the parameter has already been moved from.
        p.exe = "/usr/bin/" + p.name;
        p.args = args.empty() ? std::vector<std::string>{p.name} : std::move(args);
        p.start_time = start;
        processes[pid] = p;
    }
    // Fills both sides of the registry: the pid that leads a walk to the terminal, and the set
    // that says the terminal is alive. Tests change the two separately when they need a terminal
    // only a hint can reach, or one that has gone.
    void terminal(std::uint32_t pid, const std::string& id) {
        terminal_of[pid] = id;
        live.insert(id);
    }
    // The functions hold a pointer to this table, so it must outlive them, and they see every
    // later change to it.
    Lookups lookups() {
        return Lookups{[this](std::uint32_t pid) -> std::optional<Process> {
                           ++reads;
                           auto it = processes.find(pid);
                           if (it == processes.end()) return std::nullopt;
                           return it->second;
                       },
                       {[this](std::uint32_t pid) -> std::optional<std::string> {
                            auto it = terminal_of.find(pid);
                            if (it == terminal_of.end()) return std::nullopt;
                            return it->second;
                        },
                        [this](std::string_view id) { return live.contains(std::string(id)); }}};
    }
};

using Opt = std::optional<std::string>;

TEST(CallerIdentity, WalksUpToTheTerminal) {
    // 1 shell (terminal t1) -> 2 claude -> 3 node bridge
    Table t;
    t.add(1, std::nullopt, "bash");
    t.add(2, 1, "claude");
    t.add(3, 2, "node", {"node", "/p/mcp-bridge.cjs"});
    t.terminal(1, "t1");
    // 10 shell (t2) -> 11 node codex -> 12 a bridge that is named like an agent
    t.add(10, std::nullopt, "bash");
    t.add(11, 10, "node", {"node", "--require", "m", "/g/node_modules/@openai/codex/bin/codex.js"});
    // Named claude, yet the expected agent for pid 12 is codex: the walk looks for agents only
    // above the process it starts from.
    t.add(12, 11, "claude");
    t.terminal(10, "t2");
    // 20 shell (t3) -> 21 claude that started after its "child" -> 22 bridge: a reused id
    t.add(20, std::nullopt, "bash");
    // A real parent cannot be younger than its child. Start 500 against the child's 200 means pid
    // 21 now belongs to another process, so neither claude nor t3 may be reported.
    t.add(21, 20, "claude", {}, 500);
    t.add(22, 21, "node", {}, 200);
    t.terminal(20, "t3");
    // 30 has no parent entry at all; 40's terminal is registered for the bridge itself
    t.add(30, 31, "node");
    t.add(40, std::nullopt, "node");
    t.terminal(40, "t4");
    // a chain of 40 processes with the terminal at its top: 101 (top) .. 140 (bridge)
    for (std::uint32_t pid = 101; pid <= 140; ++pid)
        t.add(pid, pid == 101 ? std::nullopt : std::optional(pid - 1), "sh");
    t.terminal(109, "deep32");  // 140 - 109 + 1 = 32 processes: reached
    t.terminal(108, "deep33");  // 33 processes: not reached
    // Alive, but tied to no process, so only the hint can lead to it.
    t.live.insert("hinted");

    struct Row {
        const char* name;
        std::optional<std::string_view> hint, pid;
        Opt terminal, agent;
    } rows[] = {
        {"claude by name", std::nullopt, "3", "t1", "claude"},
        {"leading plus", std::nullopt, "+3", "t1", "claude"},
        {"codex by its package; the bridge is never classified", std::nullopt, "12", "t2", "codex"},
        {"a parent that started later ends the walk", std::nullopt, "22", std::nullopt, std::nullopt},
        {"the hint after a walk without terminal", "hinted", "22", "hinted", std::nullopt},
        {"an unreadable parent ends the walk", std::nullopt, "30", std::nullopt, std::nullopt},
        {"the bridge's own terminal", std::nullopt, "40", "t4", std::nullopt},
        {"32 processes reach the terminal", std::nullopt, "140", "deep32", std::nullopt},
        {"unknown pid, hint alone", "hinted", "999", "hinted", std::nullopt},
        {"pid not a number", "hinted", "12a", "hinted", std::nullopt},
        {"negative pid", std::nullopt, "-3", std::nullopt, std::nullopt},
        {"no pid", "hinted", std::nullopt, "hinted", std::nullopt},
        {"hint of a dead terminal", "gone", std::nullopt, std::nullopt, std::nullopt},
        {"hint with a slash", "hint/ed", std::nullopt, std::nullopt, std::nullopt},
        {"hint with a space", "hint ed", std::nullopt, std::nullopt, std::nullopt},
        {"empty hint", "", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        // The hint is a fallback: it counts when the walk yields no terminal, and then only if it
        // is well formed and names a live one. An agent is never derived from it.
        auto found = plugins::terminal::resolve(row.hint, row.pid, t.lookups());
        EXPECT_EQ(found.terminal, row.terminal) << row.name;
        EXPECT_EQ(found.agent, row.agent) << row.name;
    }

    // Both ids are made live, so length alone separates them: 128 characters are accepted as a
    // hint and 129 are not.
    std::string longest(128, 'a'), too_long(129, 'a');
    t.live.insert(longest);
    t.live.insert(too_long);
    EXPECT_EQ(plugins::terminal::resolve(longest, std::nullopt, t.lookups()).terminal, longest);
    EXPECT_EQ(plugins::terminal::resolve(too_long, std::nullopt, t.lookups()).terminal, std::nullopt);
}

// The walk finds claude for every row, so any other answer must come from the label. What precedes
// the slash is compared as a whole: "pi-coding-agent/1" gives pi, but "pie/1" is unknown and falls
// back to the walk, as an empty or absent label does.
TEST(CallerIdentity, TheLabelOverridesTheWalk) {
    Table t;
    t.add(1, std::nullopt, "bash");
    t.add(2, 1, "claude");
    t.add(3, 2, "node");
    t.terminal(1, "t1");
    struct Row {
        std::optional<std::string_view> label;
        Opt agent;
    } rows[] = {
        {"Pi/0.3", "pi"},
        {"pi", "pi"},
        {"pi-coding-agent/1", "pi"},
        {"claude-code/2.1.3", "claude"},
        {"Factory Droid/1.0", "droid"},
        {"augment-agent/0.5", "auggie"},
        {"ampcode/1", "amp"},
        {"Codex/0.9", "codex"},
        {"", "claude"},
        {std::nullopt, "claude"},
        {"some-editor/1", "claude"},
        {"pie/1", "claude"},
    };
    // Each row is its own bridge process: a label's answer is remembered for the process.
    std::uint32_t bridge = 100;
    for (const auto& row : rows) {
        // The increment comes first, so rows use pids from 101 up, each a child of claude, and the
        // call below reads the same number.
        t.add(++bridge, 2, "node");
        EXPECT_EQ(plugins::callers::identify(row.label, std::nullopt, std::to_string(bridge), t.lookups()).agent,
                  row.agent)
            << row.label.value_or("(none)");
    }
}

// The memory lives behind identify() and not in the table, so it can outlast a test. A new test
// should use bridge pids other than 3 here and 101 onwards above, or it may receive an answer
// remembered from another table.
TEST(CallerIdentity, RemembersACallerWhileItsTerminalLives) {
    Table t;
    t.add(1, std::nullopt, "bash");
    t.add(2, 1, "claude");
    t.add(3, 2, "node");
    t.terminal(1, "t1");
    auto first = plugins::callers::identify(std::nullopt, std::nullopt, "3", t.lookups());
    EXPECT_EQ(first.terminal, "t1");
    int reads = t.reads;
    // Without this check the equality below would also hold if lookups were never counted.
    EXPECT_GT(reads, 0);
    auto second = plugins::callers::identify(std::nullopt, std::nullopt, "3", t.lookups());
    EXPECT_EQ(second.terminal, "t1");
    EXPECT_EQ(t.reads, reads) << "answered from memory, without a walk";

    t.live.erase("t1");
    // Both removals are needed. Erasing t1 from the live set makes the remembered answer unusable,
    // and clearing the pid table keeps the new walk from finding t1 again.
    t.terminal_of.clear();
    auto third = plugins::callers::identify(std::nullopt, std::nullopt, "3", t.lookups());
    EXPECT_EQ(third.terminal, std::nullopt);
    EXPECT_GT(t.reads, reads) << "a gone terminal is walked again";
}

TEST(CallerIdentity, AgentDisplayNames) {
    EXPECT_EQ(plugins::callers::agent_name("opencode"), "opencode");
    EXPECT_EQ(plugins::callers::agent_name("claude"), "Claude Code");
    EXPECT_EQ(plugins::callers::agent_name("auggie"), "Auggie");
    // Ids are matched with their case, unlike process names, so "Claude" has no display name.
    EXPECT_EQ(plugins::callers::agent_name("Claude"), std::nullopt);
}

// A real process tree: `root` runs in a process group of its own and is registered as the
// terminal; its deepest process writes its id to "leaf" and sleeps.
class RealTree {
public:
    // Returns once the leaf has reported its id, or after 60 seconds without one; leaf() is then
    // "0" and the caller's expectations fail.
    RealTree(const std::filesystem::path& dir, const std::string& root_command) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child leader of a new group whose id is its own pid, which lets the
        // destructor reach the entire tree.
        posix_spawnattr_setpgroup(&attr, 0);
        // A shell may replace itself with the last command it is given. The trailing "true" keeps
        // this one alive as the root, so the number of processes stays predictable.
        std::string cd = "cd '" + dir.string() + "' && " + root_command + "; true";
        const char* argv[] = {"sh", "-c", cd.c_str(), nullptr};
        posix_spawn(&m_root, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attr);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(dir / "leaf");
            // The file exists for a moment before its content does; the extraction then fails and
            // the loop tries again.
            if (in >> m_leaf && m_leaf > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The leaf writes its id before it execs sleep, so the pause lets that exec finish. The
        // pid is the same on both sides of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A negative pid addresses the process group, so the nested shells and the sleeping leaf end
    // along with the root.
    ~RealTree() { ::kill(-m_root, SIGKILL); }
    std::uint32_t root() const { return static_cast<std::uint32_t>(m_root); }
    std::string leaf() const { return std::to_string(m_leaf); }

private:
    pid_t m_root = -1;
    long m_leaf = 0;
};

// Keeps the real process lookup and replaces just the registry, so that the spawned root counts as
// the terminal "real". The pid is captured by value, which leaves the result independent of the
// tree object.
Lookups real_with_terminal(std::uint32_t root) {
    Lookups l = plugins::terminal::system_lookups();
    l.registry.session_for_pid = [root](std::uint32_t pid) -> std::optional<std::string> {
        if (pid == root) return "real";
        return std::nullopt;
    };
    l.registry.session_exists = [](std::string_view id) { return id == "real"; };
    return l;
}

TEST(CallerIdentity, RealTrees) {
    testing_shell::TempDir dir;
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir.path() / name) << text;
        // The claude script is started directly as ./claude, which needs the execute permission.
        std::filesystem::permissions(dir.path() / name, std::filesystem::perms::owner_all);
    };
    // The single quotes leave $$ to the inner shell, so the file gets the pid of the process that
    // then becomes sleep, not that of the shell above it.
    const std::string leaf = "sh -c 'echo $$ > leaf; exec sleep 30'";
    // A claude script that does not exec: the shell running it carries the script's name.
    write("claude", "#!/bin/sh\n" + leaf + "\ntrue\n");
    std::filesystem::create_directories(dir.path() / "node_modules/@openai/codex/bin");
    // May be empty but must exist, since node loads the --require file before the script. It also
    // puts an option value ahead of the script path, which the classification has to skip.
    std::ofstream(dir.path() / "m.js") << "";
    std::ofstream(dir.path() / "node_modules/@openai/codex/bin/codex.js")
        << "require('child_process').spawn('sh', ['-c', 'echo $$ > leaf; exec sleep 30'], {stdio: 'inherit'});\n";
    // nest.sh N: N shells above the leaf.
    write("nest.sh", "#!/bin/sh\nif [ \"$1\" -gt 0 ]; then sh ./nest.sh $(($1 - 1)); true; else " + leaf + "; fi\n");

    {
        RealTree tree(dir.path(), "./claude");
        auto found = plugins::terminal::resolve(std::nullopt, tree.leaf(), real_with_terminal(tree.root()));
        EXPECT_EQ(found.terminal, "real");
        EXPECT_EQ(found.agent, "claude");
    }
    // A leftover file would give the next tree the pid of the previous leaf, as its constructor
    // accepts the first number it can read.
    std::filesystem::remove(dir.path() / "leaf");
    {
        RealTree tree(dir.path(), "node --require ./m.js ./node_modules/@openai/codex/bin/codex.js");
        auto found = plugins::terminal::resolve(std::nullopt, tree.leaf(), real_with_terminal(tree.root()));
        EXPECT_EQ(found.terminal, "real");
        EXPECT_EQ(found.agent, "codex");
    }
    std::filesystem::remove(dir.path() / "leaf");
    {
        // The leaf, 31 nested shells and the root shell: 33 processes, one beyond the walk.
        RealTree tree(dir.path(), "sh ./nest.sh 30");
        // nest.sh runs once for each value from 30 down to 0, which makes the 31 shells.
        auto lookups = real_with_terminal(tree.root());
        EXPECT_EQ(plugins::terminal::resolve(std::nullopt, tree.leaf(), lookups).terminal, std::nullopt);
        EXPECT_EQ(plugins::terminal::resolve("real", tree.leaf(), lookups).terminal, "real") << "the hint alone";
    }
    std::filesystem::remove(dir.path() / "leaf");
    {
        // One level less: 30 nested shells, the leaf and the root make 32 processes, so the walk
        // just reaches the terminal.
        RealTree tree(dir.path(), "sh ./nest.sh 29");
        EXPECT_EQ(plugins::terminal::resolve(std::nullopt, tree.leaf(), real_with_terminal(tree.root())).terminal,
                  "real");
    }
}

}  // namespace

}  // namespace plugins_caller_identity_test
