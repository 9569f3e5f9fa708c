/*
 * Turns the selected provider's runtime into the environment variables through which the agent
 * starts Codex or Gemini CLI. program_of finds the tool and its base command, the two environment
 * builders append their fixed arguments, and command_object packs the result into one variable.
 * when_selected decides whether a builder runs at all, and as_json shapes the answer for the page
 * commands. Any failure on the way is passed up unchanged.
 */
#include "integrations/ai_native.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "integrations/ai_cli.hpp"
#include "integrations/ai_gemini.hpp"
#include "integrations/ai_gemini_isolation.hpp"
#include "integrations/ai_integrations.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace ai_native {
namespace {

// Codex without network, approvals, hooks, apps, plugins, notifications or web search: the own
// agent decides what runs.
constexpr std::array<std::string_view, 8> CODEX_SETTINGS = {
    R"(sandbox_mode="workspace-write")",
    "sandbox_workspace_write.network_access=false",
    R"(approval_policy="never")",
    "features.hooks=false",
    "features.apps=false",
    "features.remote_plugin=false",
    "notify=[]",
    R"(web_search="disabled")",
};

struct Program {
    std::string program;
    std::vector<std::string> args;
};

// The tool's command: itself, or Node.js running its script.
Result<Program> program_of(const AiRuntime& runtime, std::string_view provider, std::string_view not_found) {
    // Two outcomes are kept apart: resolve can fail with its own text, or succeed without finding
    // a program, which gives the caller's not_found text.
    auto executable = TRY(runtime.resolve(provider));
    if (!executable) return fail(std::string(not_found));
    auto command = TRY(ai_cli::command(*executable));
    return Program{utf8::lossy(command.program), std::move(command.args)};
}

// Keys in ascending order, no white space.
std::string command_object(const Program& command) {
    return json::text(json::Value{{"args", command.args}, {"program", command.program}});
}

Result<std::optional<Variables>> when_selected(std::string_view provider,
                                               Result<Variables> (*build)(const AiRuntime&)) {
    auto selected = TRY(ai_integrations::selected_cli());
    // The builder runs only for the selected provider. Calling it earlier would write Gemini CLI
    // policy files for a tool that is not in use.
    if (!selected || selected->provider != provider) return std::optional<Variables>();
    return std::optional<Variables>(TRY(build(selected->runtime)));
}

// No variables becomes null, while a failure stays a failure and is not turned into null.
Result<json::Ordered> as_json(Result<std::optional<Variables>> variables) {
    return json::or_null(TRY(std::move(variables)));
}

}  // namespace

Result<Variables> codex_environment(const AiRuntime& runtime) {
    Program command = TRY(program_of(runtime, "codex", "Codex CLI not found. Check AI providers."));
    // Each setting needs its own "-c", so the eight settings add sixteen arguments. They go after
    // the command's own arguments, because a script run by Node.js must be named before the
    // options meant for it.
    for (std::string_view setting : CODEX_SETTINGS) {
        command.args.emplace_back("-c");
        command.args.emplace_back(setting);
    }
    fs::path home = TRY(runtime.config_home("codex"));
    return Variables{{"CODEX_HOME", utf8::lossy(home.native())}, {"QUILLMARK_CODEX_COMMAND", command_object(command)}};
}

Result<Variables> gemini_environment(const AiRuntime& runtime) {
    Program command = TRY(program_of(runtime, "gemini", "Gemini CLI not found. Check AI providers."));
    for (auto& arg : ai_gemini::agent_args()) command.args.push_back(std::move(arg));
    // The policy arguments have to be in place before command_object is called below, as it copies
    // the list into text and later additions would be lost.
    auto isolation = TRY(ai_gemini_isolation::prepare(ai_gemini_isolation::dir(), ai_gemini_isolation::Run::Agent));
    for (auto& arg : isolation.args) command.args.push_back(std::move(arg));

    fs::path config = TRY(runtime.config_home("gemini"));
    // GEMINI_CLI_HOME names the folder that contains ".gemini", not that folder itself: a config
    // of "/home/u/.gemini" gives "/home/u". A path without a parent is used as it is.
    fs::path home = config.has_parent_path() ? config.parent_path() : config;
    Variables variables(isolation.env.begin(), isolation.env.end());
    variables["QUILLMARK_GEMINI_COMMAND"] = command_object(command);
    variables["GEMINI_CLI_HOME"] = utf8::lossy(home.native());
    return variables;
}

Result<std::optional<Variables>> codex_agent_env() { return when_selected("codex", codex_environment); }
Result<std::optional<Variables>> gemini_agent_env() { return when_selected("gemini", gemini_environment); }

Result<json::Ordered> get_codex_agent_env() { return as_json(codex_agent_env()); }
Result<json::Ordered> get_gemini_agent_env() { return as_json(gemini_agent_env()); }

}  // namespace ai_native
