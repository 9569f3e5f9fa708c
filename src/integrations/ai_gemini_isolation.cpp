/*
 * Builds the tool policy for a kind of run, stores it on disk and hands back the arguments and
 * environment variables that point Gemini CLI at it. prepare drives the rest: it takes the text
 * from policy, stores it through write_if_changed and only then returns the arguments. A failed
 * write ends prepare with an error, so no caller receives arguments for a policy that could not be
 * stored.
 */
#include "integrations/ai_gemini_isolation.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "integrations/cli_paths.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace ai_gemini_isolation {
namespace {

constexpr std::string_view DENY_BLOCK =
    "# Managed by Quillmark for its own Gemini CLI runs.\n"
    "[[rule]]\n"
    "toolName = \"*\"\n"
    "decision = \"deny\"\n"
    "priority = 0\n"
    "denyMessage = \"Quillmark runs Gemini CLI without shell, web or MCP tools.\"\n";

// Priority 500 wins over the deny-all rule at 0 for these tools only.
constexpr std::string_view ALLOW_BLOCK =
    "\n"
    "[[rule]]\n"
    "toolName = [\"list_directory\", \"read_file\", \"read_many_files\", \"glob\", \"grep_search\", "
    "\"search_file_content\", \"replace\", \"write_file\", \"write_todos\", \"activate_skill\", \"update_topic\"]\n"
    "decision = \"allow\"\n"
    "priority = 500\n";

constexpr std::string_view HOOKS_OFF = "{ \"hooksConfig\": { \"enabled\": false } }\n";

}  // namespace

fs::path dir() { return cli_paths::agent_home() / ".fernwick" / "agent" / "gemini"; }

std::string policy(Run run) {
    std::string text(DENY_BLOCK);
    if (run == Run::Agent) text += ALLOW_BLOCK;
    return text;
}

Result<void> write_if_changed(const fs::path& path, std::string_view text) {
    // A failed read is treated like different bytes, so a file that does not exist yet is written
    // below.
    if (auto current = files::read_all(path); current && *current == text) return {};
    // An empty path or a bare "/" has no relative part and so names no file to replace.
    if (!path.has_relative_path()) return fail("Invalid Gemini CLI policy folder.");
    if (auto written = files::replace(path, text, {{}, files::Perms::KeepOrDefault, true}); !written) {
        std::fprintf(stderr, "[ai] %s\n", written.error().c_str());
        return fail("Could not prepare the Gemini CLI tool policy.");
    }
    return {};
}

Result<Prepared> prepare(const fs::path& folder, Run run, const fs::path& system_settings) {
    // Each kind of run has its own file, so a draft never replaces the rules of an agent run.
    const fs::path policy_file = folder / (run == Run::Agent ? "agent-policy.toml" : "draft-policy.toml");
    TRY(write_if_changed(policy_file, policy(run)));
    Prepared prepared{{"--admin-policy", utf8::lossy(policy_file.string())}, {}};

    struct stat st {};
    // A variable that is set but empty still counts as set.
    if (!std::getenv("GEMINI_CLI_SYSTEM_SETTINGS_PATH") && ::stat(system_settings.c_str(), &st) != 0) {
        const fs::path settings = folder / "system-settings.json";
        TRY(write_if_changed(settings, HOOKS_OFF));
        prepared.env.emplace_back("GEMINI_CLI_SYSTEM_SETTINGS_PATH", utf8::lossy(settings.string()));
    }
    return prepared;
}

}  // namespace ai_gemini_isolation
