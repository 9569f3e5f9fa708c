/*
 * Works out which executable and which configuration folder a provider's tool uses, from stored
 * settings, environment variables and defaults. resolve handles the executable and config_home the
 * folder; apply passes the folder to a child process, and validate runs both checks before
 * settings are accepted. Stored text goes through cli_paths::normalize before it is interpreted,
 * and an empty result means that no choice was stored.
 */
#include "integrations/ai_runtime.hpp"

#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "integrations/ai_cli.hpp"
#include "integrations/ai_gemini.hpp"
#include "integrations/cli_paths.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace {

bool is_known(std::string_view provider) { return provider == "claude" || provider == "codex" || provider == "gemini"; }

bool home_form(std::string_view text) {
    return text.size() >= 2 && (text.starts_with("~/") || text.starts_with("~\\"));
}

// Empty text is blank too, since the search finds nothing in it.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos; }

// A bare command name, never a shell command line.
bool is_command_name(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

namespace ai_runtime {

// "~/tools" loses its first two characters and becomes "tools" under the agent home; keeping the
// slash would make it absolute and drop the home from the join. "~bob" is not expanded and fails
// as a relative path. The check comes last because the agent home can itself be relative.
Result<fs::path> absolute(std::string_view text) {
    fs::path result;
    if (text == "~")
        result = cli_paths::agent_home();
    else if (home_form(text))
        result = cli_paths::agent_home() / text.substr(2);
    else
        result = fs::path(text);
    if (!result.is_absolute()) return fail("Use an absolute path or ~/ for the configuration folder.");
    return result;
}

}  // namespace ai_runtime

// The stored folder comes first, then the tool's environment variable, then the default under the
// agent home.
Result<fs::path> AiRuntime::config_home(std::string_view provider) const {
    std::string home = TRY(cli_paths::normalize(home_path));
    if (provider == "gemini") {
        if (!home.empty()) return ai_gemini::config_folder(TRY(ai_runtime::absolute(home)));
        // A relative GEMINI_CLI_HOME is passed over in favour of the default. The variable names
        // the parent folder, so ".gemini" is added.
        if (const char* value = std::getenv("GEMINI_CLI_HOME"); value && fs::path(value).is_absolute())
            return fs::path(value) / ".gemini";
        return cli_paths::agent_home() / ".gemini";
    }
    if (!home.empty()) return TRY(ai_runtime::absolute(home));
    const bool codex = provider == "codex";
    if (const char* value = std::getenv(codex ? "CODEX_HOME" : "CLAUDE_CONFIG_DIR")) return fs::path(value);
    return cli_paths::agent_home() / (codex ? ".codex" : ".claude");
}

Result<void> AiRuntime::apply(child_process::Command& command, std::string_view provider) const {
    if (provider == "gemini") {
        fs::path folder = TRY(config_home(provider));
        command.env.set("GEMINI_CLI_HOME", (folder.has_parent_path() ? folder.parent_path() : folder).string());
        return {};
    }
    // With no stored folder the child's environment is left alone, so Codex and Claude Code go on
    // using what it already holds. Gemini CLI gets its variable in either case.
    if (home_path.empty()) return {};
    fs::path folder = TRY(config_home(provider));
    command.env.set(provider == "codex" ? "CODEX_HOME" : "CLAUDE_CONFIG_DIR", folder.string());
    return {};
}

// An empty result comes only from the automatic search; a stored choice gives a path or an error.
Result<std::optional<fs::path>> AiRuntime::resolve(std::string_view provider) const {
    if (!is_known(provider)) return fail("Unknown AI integration.");
    std::string binary = TRY(cli_paths::normalize(binary_path));
    if (binary.empty()) return ai_cli::resolve(provider);

    fs::path candidate;
    if (fs::path(binary).is_absolute() || home_form(binary)) {
        candidate = TRY(ai_runtime::absolute(binary));
    } else {
        // Spaces and slashes are refused here, so "claude --verbose" and "./claude" both fail
        // before PATH is searched.
        if (!is_command_name(binary))
            return fail("Use an executable path or command name, not a shell command or arguments.");
        auto found = cli_paths::find(binary);
        if (!found) return fail("CLI command not found on PATH. Use its full executable path.");
        candidate = *found;
    }

    if (!cli_paths::is_file(candidate)) return fail("CLI executable not found at this path.");
    // A launcher is replaced by the script it starts, and this is tested before the execute
    // permission because the launcher itself is not what will run.
    if (cli_paths::is_launcher(candidate)) {
        auto script = cli_paths::launcher_script(candidate, ai_cli::npm_entries(provider));
        if (!script) return fail("Unsupported shell launcher. Select the CLI executable instead.");
        // The built command is dropped. The call is there so that a script that cannot be started
        // fails now and not at the first run.
        TRY(ai_cli::command(*script));
        return script;
    }
    // Node.js runs such a file, so it needs no execute permission of its own.
    if (cli_paths::is_node_entry(candidate)) {
        TRY(ai_cli::command(candidate));
        return candidate;
    }
    if (::access(candidate.c_str(), X_OK) != 0) return fail("Selected file is not an executable CLI.");
    return candidate;
}

// The normalized texts are stored before the checks, so the fields stay changed even when a later
// check fails.
Result<void> AiRuntime::validate(std::string_view provider) {
    binary_path = TRY(cli_paths::normalize(binary_path));
    home_path = TRY(cli_paths::normalize(home_path));
    TRY(resolve(provider));
    // Only a stored folder has to exist; a default folder may still be missing.
    if (home_path.empty()) return {};
    fs::path folder = TRY(config_home(provider));
    if (!cli_paths::is_folder(folder))
        return fail("Configuration folder not found. Select the existing provider folder.");
    return {};
}

void to_json(nlohmann::ordered_json& out, const AiRuntime& runtime) {
    out = nlohmann::ordered_json{{"binaryPath", runtime.binary_path}, {"homePath", runtime.home_path}};
}

// A missing key becomes an empty text, which means the automatic choice, and other keys are
// ignored.
void from_json(const nlohmann::json& in, AiRuntime& runtime) {
    json::expect_object(in, "AiRuntime");
    auto text = [&](const char* key) {
        auto it = in.find(key);
        return it == in.end() ? std::string() : json::decode<std::string>(*it);
    };
    runtime = AiRuntime{text("binaryPath"), text("homePath")};
}

namespace claude_api {

// Reports only whether a usable key is set. Unset, blank and invalid UTF-8 values all count as no
// key.
bool key_available() {
    const char* value = std::getenv("ANTHROPIC_API_KEY");
    return value && utf8::valid(value) && !is_blank(value);
}

}  // namespace claude_api
