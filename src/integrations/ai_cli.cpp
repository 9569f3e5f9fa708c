/*
 * Finds a provider's program and prepares the child command for it, with resolve following an npm
 * launcher to its script and command choosing between a direct run and Node.js.
 */
#include "integrations/ai_cli.hpp"

#include <array>

#include "integrations/cli_paths.hpp"

namespace fs = std::filesystem;

namespace ai_cli {
namespace {

// Order matters: these are the candidates launcher_script receives for a Gemini installation.
constexpr std::array GEMINI_ENTRIES = {std::string_view("node_modules/@google/gemini-cli/bundle/gemini.js"),
                                       std::string_view("node_modules/@google/gemini-cli/dist/index.js")};
constexpr std::array CODEX_ENTRIES = {std::string_view("node_modules/@openai/codex/bin/codex.js")};
constexpr std::array CLAUDE_ENTRIES = {std::string_view("node_modules/@anthropic-ai/claude-code/cli.js")};

}  // namespace

std::span<const std::string_view> npm_entries(std::string_view provider) {
    if (provider == "gemini") return GEMINI_ENTRIES;
    if (provider == "codex") return CODEX_ENTRIES;
    // Any other name gets the Claude list, so resolve checks the provider first.
    return CLAUDE_ENTRIES;
}

std::optional<fs::path> resolve(std::string_view provider) {
    if (provider != "claude" && provider != "gemini" && provider != "codex") return std::nullopt;
    auto found = cli_paths::find(provider);
    if (!found) return std::nullopt;
    auto candidate = cli_paths::is_launcher(*found) ? cli_paths::launcher_script(*found, npm_entries(provider)) : found;
    // Checked again because the launcher may have led to no script or to a path that is not a
    // file.
    if (candidate && cli_paths::is_file(*candidate)) return candidate;
    return std::nullopt;
}

Result<child_process::Command> command(const fs::path& program) {
    child_process::Command child;
    if (cli_paths::is_node_entry(program)) {
        // The Node.js beside the script is preferred; the search path is only the fallback.
        auto node = cli_paths::node_beside(program);
        if (!node) node = cli_paths::find("node");
        if (!node) return fail("Node.js is required for this CLI installation.");
        child.program = node->string();
        child.args.push_back(program.string());
    } else {
        child.program = program.string();
    }
    child.env.set("PATH", cli_paths::search_path());
    child.group = child_process::Group::New;
    return child;
}

}  // namespace ai_cli
