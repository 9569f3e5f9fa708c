/*
 * Builds the table of coding agents with the folders that reveal them and the configuration file
 * to edit. targets first works out the folders that the environment can move, then picks file
 * names by what exists on disk, and finally fills the rows in a fixed order. No state is kept
 * between calls, so a file created later can change the next answer. installed is a separate
 * check, and targets returns rows for absent agents too.
 */
#include "integrations/agent_targets.hpp"

namespace plugins::agent_targets {
namespace fs = std::filesystem;
namespace {

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

fs::path env_or(const EnvLookup& env, const char* name, fs::path fallback) {
    auto value = env(name);
    return value ? *value : std::move(fallback);
}

// The path's components as a path compares them: empty and "." elements left out.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    // Dropping empty parts makes /home/u/ and /home/u equal, since a trailing slash yields an
    // empty last element. A ".." part is kept and not resolved.
    for (const auto& part : path)
        if (!part.empty() && part != ".") out.push_back(part);
    return out;
}

bool starts_with(const fs::path& path, const fs::path& prefix) {
    auto whole = components(path), head = components(prefix);
    // The size test must come first, because std::equal reads as many elements from whole as head
    // has. Comparing parts, not characters, keeps /home/u from being a prefix of /home/user.
    return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

// KIRO_HOME counts only when absolute and neither the home folder nor one of its ancestors.
fs::path kiro_home(const std::string& home, const EnvLookup& env) {
    auto value = env("KIRO_HOME");
    // For home /home/u, the values /home/u and /home are both refused and give /home/u/.kiro,
    // while /opt/kiro is taken as it stands.
    if (value && value->is_absolute() && !starts_with(home, *value)) return *value;
    return fs::path(home) / ".kiro";
}

}  // namespace

fs::path json_or_jsonc(const fs::path& folder, std::string_view stem) {
    fs::path json = folder / (std::string(stem) + ".json");
    fs::path jsonc = folder / (std::string(stem) + ".jsonc");
    // With both files or neither present, the .json name wins.
    return present(jsonc) && !present(json) ? jsonc : json;
}

std::vector<Target> targets(const std::string& home, const EnvLookup& env) {
    using enum TargetFormat;
    const fs::path h(home);
    const fs::path config_home = env_or(env, "XDG_CONFIG_HOME", h / ".config");
    const fs::path codex = env_or(env, "CODEX_HOME", h / ".codex");
    const fs::path gemini = agent_integrations::gemini_dir(home, env);
    const fs::path kimi = env_or(env, "KIMI_CODE_HOME", h / ".kimi-code");
    const fs::path kiro = kiro_home(home, env);
    const fs::path pi = agent_integrations::pi_dir(home, env);
    const fs::path opencode = agent_integrations::opencode_dir(home, env);
    // The adapter's file, once it exists, decides where pi reads its servers.
    const fs::path pi_file = present(pi / "mcp-adapter.json") ? pi / "mcp-adapter.json" : pi / "mcp.json";
    // Positional initialisers follow the member order of Target: id, name, detection folders,
    // file, format, container.
    return {
        {"pi", "Pi", {pi}, pi_file, Json, "mcpServers"},
        {"claude", "Claude Code", {h / ".claude"}, h / ".claude.json", TypedJson, "mcpServers"},
        {"codex", "Codex", {codex}, codex / "config.toml", Toml, ""},
        {"gemini", "Gemini CLI", {gemini}, gemini / "settings.json", Json, "mcpServers"},
        {"opencode", "opencode", {opencode}, json_or_jsonc(opencode, "opencode"), OpenCode, "mcp"},
        {"droid", "Droid", {h / ".factory"}, h / ".factory" / "mcp.json", TypedJson, "mcpServers"},
        {"cursor", "Cursor CLI", {h / ".cursor"}, h / ".cursor" / "mcp.json", Json, "mcpServers"},
        {"copilot", "GitHub Copilot CLI", {h / ".copilot"}, h / ".copilot" / "mcp-config.json", Copilot, "mcpServers"},
        {"amp",
         "Amp",
         {config_home / "amp", h / ".amp"},
         json_or_jsonc(config_home / "amp", "settings"),
         Json,
         "amp.mcpServers"},
        {"qwen", "Qwen Code", {h / ".qwen"}, h / ".qwen" / "settings.json", Json, "mcpServers"},
        {"kimi", "Kimi Code", {kimi}, kimi / "mcp.json", Json, "mcpServers"},
        {"kiro", "Kiro CLI", {kiro}, kiro / "settings" / "mcp.json", Json, "mcpServers"},
        {"auggie", "Auggie", {h / ".augment"}, h / ".augment" / "settings.json", TypedJson, "mcpServers"},
    };
}

bool installed(const Target& target) {
    // One existing folder is enough, which matters for amp with its two candidates. Folders that
    // cannot be examined count as absent.
    for (const auto& dir : target.detect_dirs) {
        std::error_code ec;
        if (fs::is_directory(dir, ec)) return true;
    }
    return false;
}

}  // namespace plugins::agent_targets
