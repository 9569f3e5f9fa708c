/*
 * Decides which credentials a terminal launch may receive, and refuses the launch unless its
 * program and arguments match the configured agent runner. `launch_environment` looks up the
 * runner, compares canonical paths, then checks the arguments against a prefix derived from that
 * same runner. Only then does it pick a source: a backend's variables or the key of the own
 * provider. A failure at any step goes back as the error, so no variables are fetched for a launch
 * that has not passed the checks.
 */
#include "agent/launch_environment.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "agent/agent_config.hpp"
#include "agent/agent_env.hpp"
#include "agent/agent_runner.hpp"
#include "agent/endpoint.hpp"
#include "integrations/ai_native.hpp"

namespace fs = std::filesystem;

namespace agent_env::process_env {
namespace {

constexpr std::array<std::string_view, 4> FLAGS = {"--sidecar", "--codex", "--gemini", "--scheduled"};
constexpr std::array<std::string_view, 3> VALUED = {"--model", "--profile", "--session-id"};

bool listed(const auto& list, std::string_view arg) { return std::find(list.begin(), list.end(), arg) != list.end(); }

// Only an absolute program: the terminal starts a relative one from another folder (or from PATH)
// than this process's, which could be another file than the one checked here.
bool same_file(const std::string& program, const std::string& runner) {
    // `canonical` would resolve a relative path against this process's current folder, so that
    // case is refused before any lookup.
    if (!fs::path(program).is_absolute()) return false;
    std::error_code error;
    // `canonical` follows links and fails for a missing file. A link to the runner therefore
    // counts as the runner, while two missing files never compare as equal.
    fs::path a = fs::canonical(program, error);
    if (error) return false;
    fs::path b = fs::canonical(runner, error);
    return !error && a == b;
}

// The runner's arguments, then the entry when a script runs under Bun or Node.js.
std::vector<std::string> prefix_of(const AgentRunner& runner) {
    std::vector<std::string> prefix = runner.args;
    const std::string& path = runner.agent_path;
    // With args {"run"} and the path "/opt/a/main.ts" the prefix is {"run", "/opt/a/main.ts"}; for
    // a path with neither ending it is just {"run"}.
    if (path.size() > 2 && (path.ends_with(".js") || path.ends_with(".ts"))) prefix.push_back(path);
    return prefix;
}

// Keeps two failures apart: an error in `variables` is passed on as it is, while a success holding
// no value means the backend is not selected and gives the `not_selected` text.
Result<std::map<std::string, std::string>> backend(Result<std::optional<ai_native::Variables>> variables,
                                                   std::string_view not_selected) {
    auto selected = TRY(std::move(variables));
    if (!selected) return fail(std::string(not_selected));
    return std::move(*selected);
}

Result<std::map<std::string, std::string>> own_provider() {
    AgentEnv env = TRY(get_agent_env());
    if (!env.key) return fail("Configure an API key in AI providers before starting the agent.");
    // A hand-edited settings file must not send a real key in the clear to another computer.
    if (env.real_key() && agent_config::endpoint::is_plain_remote(*env.base_url))
        return fail(std::string(agent_config::KEY_OVER_PLAIN_HTTP));
    return std::map<std::string, std::string>{{"QUILLMARK_AGENT_API_KEY", *env.key},
                                              {"QUILLMARK_AGENT_KEY_ENV", env.api_key_env}};
}

}  // namespace

bool valid_arguments(const std::vector<std::string>& args, const std::vector<std::string>& prefix) {
    // The size test comes first because `std::equal` reads as many arguments as the prefix has.
    // Equal sizes fail too, since "--sidecar" must still follow.
    if (args.size() <= prefix.size() || !std::equal(prefix.begin(), prefix.end(), args.begin())) return false;
    bool sidecar = false;
    for (auto it = args.begin() + static_cast<std::ptrdiff_t>(prefix.size()); it != args.end(); ++it) {
        if (*it == "--sidecar") sidecar = true;
        if (listed(FLAGS, *it)) continue;
        if (!listed(VALUED, *it)) return false;
        // Steps onto the value, so the loop's own `++it` goes on to the next option. "--model
        // --codex" is refused here, which means that an option name after the prefix is never
        // taken for a value.
        if (++it == args.end() || it->starts_with("-")) return false;
    }
    return sidecar;
}

Result<std::map<std::string, std::string>> launch_environment(const std::string& program,
                                                              const std::vector<std::string>& args) {
    AgentRunner runner = TRY(resolve_agent_runner());
    if (!same_file(program, runner.runner_path)) return fail(std::string(NOT_THE_RUNNER));
    if (!valid_arguments(args, prefix_of(runner))) return fail(std::string(INVALID_ARGUMENTS));

    if (listed(args, "--codex"))
        return backend(ai_native::codex_agent_env(), "Codex is no longer selected. Verify it in AI providers.");
    if (listed(args, "--gemini"))
        return backend(ai_native::gemini_agent_env(), "Gemini CLI is no longer selected. Verify it in AI providers.");
    return own_provider();
}

}  // namespace agent_env::process_env
