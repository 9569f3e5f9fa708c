#pragma once
// Finding the own agent program "quillmark-agent" and the program that runs it. The agent is not
// part of this system; it is placed beside the executable (or built in a development checkout) and
// every start of it is checked by the launch check. Nothing is cached: every call searches again, so
// an agent installed while the system runs is found by the next call.
//
// Candidates, in order ("exe" is the folder of /proc/self/exe, "cwd" the current folder):
//   1  exe/quillmark-agent
//   2  exe/binaries/quillmark-agent-<triple>
//   3  exe/../../binaries/quillmark-agent-<triple>
// and in Debug builds only, for development checkouts:
//   4  cwd/build/binaries/quillmark-agent-<triple>
//   5  cwd/src/agent/core/dist/cli.js        8  cwd/src/agent/core/src/cli.ts
//   6  cwd/../src/agent/core/dist/cli.js     9  cwd/../src/agent/core/src/cli.ts
//   7  exe/../../src/agent/core/dist/cli.js 10  exe/../../src/agent/core/src/cli.ts
// A folder that cannot be determined drops its candidates: a search never looks relative to
// wherever the process happens to be.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace agent_env {

struct AgentRunner {
    std::string agent_path;         // canonical path of the agent program or script
    std::string runner_path;        // what to start: the agent itself, or Bun or Node.js
    std::string name;               // "quillmark-agent", "bun" or "node"
    std::vector<std::string> args;  // before the agent path: empty, or Node.js's type stripping
};
void to_json(nlohmann::ordered_json& out, const AgentRunner& runner);

enum class Candidates { Installed, WithDevelopment };

// What this build searches: Installed, or WithDevelopment in Debug builds.
Candidates build_candidates();

// The candidates in search order, joined but not resolved.
std::vector<std::filesystem::path> candidates(const std::optional<std::filesystem::path>& exe_dir,
                                              const std::optional<std::filesystem::path>& cwd, Candidates which);

// The canonical path of the first candidate that is a regular file (links followed). Errors:
// "non-utf8 path", "quillmark-agent CLI not found. Tried: " and the candidates joined by ", ".
Result<std::string> find_agent(const std::vector<std::filesystem::path>& tried);

// find_agent over this build's candidates for this process; also the page command
// "resolve_agent_path".
Result<std::string> resolve_agent_path_inner();

// The agent path with the runner this machine has for it: a native agent runs itself, a script
// runs under Bun, else Node.js (TypeScript with "--experimental-strip-types"), else the bare "bun".
Result<AgentRunner> resolve_agent_runner();

}  // namespace agent_env
