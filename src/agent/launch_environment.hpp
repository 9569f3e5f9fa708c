#pragma once
// The launch check of every JSON-lines terminal: the only way the own agent's credentials reach a
// program. It proves that the program about to start is the configured runner of the own agent and
// that its arguments follow the agent's own grammar, then gives the variables of the provider the
// launch asks for. The terminal uses them in place of every variable the page passed. Nothing is
// kept between calls; the key never appears in an error text.
//
// Checks, in order; the first failure is the answer:
//   1. the runner of the own agent is found (resolve_agent_runner);
//   2. the program, an absolute path, and the runner are the same existing file (canonical paths);
//   3. the arguments begin with the prefix: the runner's args, then a script entry's path;
//   4. after it, options of the agent's grammar only, "--sidecar" among them;
//   5. the provider: "--codex" (before "--gemini") asks for that backend's variables, else the own
//      provider's key, which is never handed over plain http to another computer.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace agent_env::process_env {

inline constexpr std::string_view NOT_THE_RUNNER =
    "Agent credentials are only available to the configured sidecar runner.";
inline constexpr std::string_view INVALID_ARGUMENTS = "Invalid Quillmark agent launch arguments.";

// Whether `args` are the prefix followed by the agent's options, "--sidecar" among them. Flags:
// --sidecar, --codex, --gemini, --scheduled; with a value: --model, --profile, --session-id. A value
// may be empty; a non-empty one must not begin with "-".
bool valid_arguments(const std::vector<std::string>& args, const std::vector<std::string>& prefix);

// The variables for the terminal, by name.
Result<std::map<std::string, std::string>> launch_environment(const std::string& program,
                                                              const std::vector<std::string>& args);

}  // namespace agent_env::process_env
