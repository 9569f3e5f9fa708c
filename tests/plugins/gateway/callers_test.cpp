// Which coding agent a process is, from its name, executable and arguments.

#include "plugins/gateway/callers.hpp"

#include <gtest/gtest.h>

namespace plugins_callers_test {

using plugins::callers::agent_of_process;
using plugins::callers::names_agent;

// Matching ignores case, drops a single ".exe" and accepts certain endings, such as "-cli" for
// kiro or a platform suffix for codex. A longer word or another ending does not count:
// "claudette", "codex.js" and "pi-mono" are refused, and so is a doubled ".exe".
TEST(Callers, NamesDenoteAgents) {
    struct Case {
        const char* name;
        const char* agent;
        bool denotes;
    };
    const std::vector<Case> cases = {
        {"Claude", "claude", true},          {"kiro-cli", "kiro", true},
        {"cursor-agent", "cursor", true},    {"codex-x86_64-unknown-linux-musl", "codex", true},
        {"gemini.exe", "gemini", true},      {"qwen-code", "qwen", true},
        {"codex-aarch64", "codex", true},    {"claudette", "claude", false},
        {"codex.js", "codex", false},        {"pi-mono", "pi", false},
        {"claude.exe.exe", "claude", false},
    };
    for (const auto& c : cases) EXPECT_EQ(names_agent(c.name, c.agent), c.denotes) << c.name;
}

// The process name or the executable's file name can settle the answer; otherwise the script run
// by node, bun or deno decides. Option values are skipped, so "--require m.js" does not hide the
// codex script behind it, while after "-e" or "--print=1" no argument is taken as a script. A
// package path counts only with a script in it: README.md inside the codex package gives no agent.
// Under python3 the script is not considered.
TEST(Callers, AgentOfProcess) {
    struct Case {
        const char* name;
        const char* exe;
        std::vector<std::string> args;
        std::optional<std::string> agent;
    };
    const std::vector<Case> cases = {
        {"claude", "/bin/dash", {"/bin/sh", "/tmp/bin/claude"}, "claude"},
        {"x", "/opt/Codex.EXE", {}, "codex"},
        {"node", "/usr/bin/node", {"node", "--require", "m.js", "/g/node_modules/@openai/codex/bin/codex.js"}, "codex"},
        {"node", "/usr/bin/node", {"node", "/g/node_modules/@Anthropic-AI/claude-code/cli.js"}, "claude"},
        {"node", "/usr/bin/node", {"node", "-e", "/g/claude.js"}, std::nullopt},
        {"node", "/usr/bin/node", {"node", "--print=1", "x/claude"}, std::nullopt},
        {"bun", "/usr/bin/bun", {"bun", "run", "/x/gemini"}, "gemini"},
        {"node", "/usr/bin/node", {"node", "run", "/x/gemini"}, std::nullopt},  // node takes "run" as the script
        {"deno", "/usr/bin/deno", {"deno", "run", "--allow-all", "/x/node_modules/@sourcegraph/amp/main.ts"}, "amp"},
        {"node", "/usr/bin/node", {"node", "/x/node_modules/@openai/codex/README.md"}, std::nullopt},
        {"node", "/usr/bin/node", {"node"}, std::nullopt},
        {"python3", "/usr/bin/python3", {"python3", "/x/claude"}, std::nullopt},
        {"bash", "/bin/bash", {"bash", "-l"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(agent_of_process(c.name, c.exe, c.args), c.agent) << c.name << " " << c.exe;
}

}  // namespace plugins_callers_test
