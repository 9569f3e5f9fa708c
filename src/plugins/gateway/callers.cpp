/*
 * Recognizes coding agents by text, either from a client's label or from a process's name,
 * executable and arguments. A process is judged by its own names first; for node, bun or deno the
 * script argument is found and judged by its file name, then by the npm package folders in its
 * path. Labels are searched for telling words instead. Comparisons ignore the case of ASCII
 * letters, and the first matching entry wins, so the order of the tables matters.
 */
#include "plugins/gateway/callers.hpp"

#include <algorithm>
#include <utility>

namespace plugins::callers {
namespace {

// The agents' npm packages, in the order of trial.
constexpr std::pair<std::string_view, std::string_view> PACKAGES[] = {
    {"pi", "@earendil-works/pi-coding-agent"},
    {"claude", "@anthropic-ai/claude-code"},
    {"codex", "@openai/codex"},
    {"qwen", "@qwen-code/qwen-code"},
    {"gemini", "@google/gemini-cli"},
    {"opencode", "opencode-ai"},
    {"copilot", "@github/copilot"},
    {"amp", "@sourcegraph/amp"},
    {"auggie", "@augmentcode/auggie"},
    {"grok", "@xai-official/grok"},
};

// Options of a script runtime that take the next argument as their value.
constexpr std::string_view VALUE_OPTIONS[] = {"-r",
                                              "--require",
                                              "--import",
                                              "--loader",
                                              "--experimental-loader",
                                              "--title",
                                              "--env-file",
                                              "--env-file-if-exists",
                                              "--conditions",
                                              "--input-type"};

// Changes ASCII letters alone, independent of the locale; the bytes of multi-byte UTF-8 characters
// stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string lower_without_exe(std::string_view text) {
    std::string out = lower(text);
    if (out.ends_with(".exe")) out.resize(out.size() - 4);
    return out;
}

// Accepts both slash kinds; a path without either is returned whole.
std::string_view file_name(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<std::string> agent_named(std::string_view name) {
    for (auto id : AGENT_IDS)
        if (names_agent(name, id)) return std::string(id);
    return std::nullopt;
}

// Returns at least one part, even for empty text, so the last part can be taken without a check. A
// leading slash gives an empty first part: "/bin/pi" becomes "", "bin", "pi".
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t cut = path.find_first_of("/\\");
        parts.push_back(path.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        path.remove_prefix(cut + 1);
    }
}

// Looks for the package's parts as neighbouring folders anywhere in the path: "@openai/codex"
// needs a folder "@openai" directly followed by "codex". The table is in lower case already, so
// just the folders are lowered.
std::optional<std::string> agent_of_package(const std::vector<std::string_view>& folders) {
    for (const auto& [id, package] : PACKAGES) {
        std::vector<std::string> wanted;
        for (auto part : split_path(package)) wanted.push_back(std::string(part));
        // Written as a sum because subtracting the sizes would wrap around when the path has fewer
        // folders than the package has parts.
        for (std::size_t start = 0; start + wanted.size() <= folders.size(); ++start) {
            bool run = true;
            for (std::size_t k = 0; k < wanted.size() && run; ++k) run = lower(folders[start + k]) == wanted[k];
            if (run) return std::string(id);
        }
    }
    return std::nullopt;
}

constexpr std::pair<std::string_view, std::string_view> DISPLAY_NAMES[] = {
    {"pi", "Pi"},
    {"claude", "Claude Code"},
    {"codex", "Codex"},
    {"qwen", "Qwen Code"},
    {"gemini", "Gemini CLI"},
    {"opencode", "opencode"},
    {"droid", "Droid"},
    {"cursor", "Cursor CLI"},
    {"copilot", "GitHub Copilot CLI"},
    {"grok", "Grok"},
    {"amp", "Amp"},
    {"kimi", "Kimi Code"},
    {"kiro", "Kiro CLI"},
    {"auggie", "Auggie"},
};

// The words that identify an agent in a client label, row by row in the agents' order.
constexpr std::pair<std::string_view, std::string_view> LABEL_WORDS[] = {
    {"pi", "pi-coding-agent"}, {"pi", "pi-mcp-adapter"}, {"claude", "claude"},     {"codex", "codex"},
    {"qwen", "qwen"},          {"gemini", "gemini"},     {"opencode", "opencode"}, {"droid", "droid"},
    {"droid", "factory"},      {"cursor", "cursor"},     {"copilot", "copilot"},   {"grok", "grok"},
    {"amp", "ampcode"},        {"kimi", "kimi"},         {"kiro", "kiro"},         {"auggie", "auggie"},
    {"auggie", "augment"},
};

}  // namespace

// The returned view points into a constant table and stays valid for the whole run.
std::optional<std::string_view> agent_name(std::string_view id) {
    for (const auto& [known, name] : DISPLAY_NAMES)
        if (known == id) return name;
    return std::nullopt;
}

std::optional<std::string> agent_of_label(std::string_view label) {
    std::string text = lower(label);
    // "pi" counts only as the whole label or before a slash, since the two letters also occur
    // inside other words, such as "copilot".
    if (text == "pi" || text.starts_with("pi/")) return std::string("pi");
    // With several words in one label the earlier row decides: "gemini via codex" gives "codex".
    for (const auto& [id, word] : LABEL_WORDS)
        if (text.find(word) != std::string::npos) return std::string(id);
    return std::nullopt;
}

// After the agent id just a few endings may follow, so "pip" is not "pi". "Codex-x86_64.exe" is
// lowered, loses ".exe" and matches "codex" through the rest "-x86_64".
bool names_agent(std::string_view name, std::string_view agent) {
    std::string text = lower_without_exe(name);
    if (!std::string_view(text).starts_with(agent)) return false;
    std::string_view rest = std::string_view(text).substr(agent.size());
    return rest.empty() || rest == "-cli" || rest == "-code" || rest == "-agent" || rest.starts_with("-x86") ||
           rest.starts_with("-aarch");
}

std::optional<std::string> agent_of_process(std::string_view name, std::string_view exe,
                                            const std::vector<std::string>& args) {
    std::string_view exe_name = file_name(exe);
    // Both names are tried for one id before the next id, so the order of ids outranks the choice
    // between process name and executable.
    for (auto id : AGENT_IDS)
        if (names_agent(name, id) || names_agent(exe_name, id)) return std::string(id);

    std::string runtime_exe = lower_without_exe(exe_name);
    std::string runtime_name = lower_without_exe(name);
    auto is_runtime = [](const std::string& n) { return n == "node" || n == "bun" || n == "deno"; };
    // Either name is enough, so a runtime whose process name was changed is still known by its
    // executable.
    if (!is_runtime(runtime_exe) && !is_runtime(runtime_name)) return std::nullopt;
    bool accepts_run = runtime_exe == "bun" || runtime_exe == "deno" || runtime_name == "bun" || runtime_name == "deno";
    if (args.size() < 2) return std::nullopt;

    std::optional<std::string_view> script;
    bool run_skipped = false;
    // Starts at 1 because the first argument is the program itself; the loop ends at the first
    // argument taken as the script.
    for (std::size_t i = 1; i < args.size() && !script; ++i) {
        std::string_view arg = args[i];
        // Has to come before the general skipping of options, or the code text after "-e" would be
        // taken for a script path.
        if (arg.starts_with("-e") || arg.starts_with("-p") || arg == "--eval" || arg == "--print" ||
            arg.starts_with("--eval=") || arg.starts_with("--print="))
            return std::nullopt;  // inline code: no script to name the agent
        // Steps over the value too: in "node --require ./hook.js cli.js" the script is "cli.js",
        // not the hook. As the last argument, such an option simply ends the loop without a
        // script.
        if (std::find(std::begin(VALUE_OPTIONS), std::end(VALUE_OPTIONS), arg) != std::end(VALUE_OPTIONS)) {
            ++i;
            continue;
        }
        // Skips one "run" for bun and deno; a second one is taken as the script, as is the first
        // under node.
        if (arg == "run" && accepts_run && !run_skipped) {
            run_skipped = true;
            continue;
        }
        if (arg.starts_with('-')) continue;
        script = arg;
    }
    if (!script) return std::nullopt;

    std::vector<std::string_view> parts = split_path(*script);
    std::string_view script_name = parts.back();
    // Covers launchers without an extension, such as "/usr/local/bin/claude" run by node.
    // "codex.js" does not match here, because ".js" is not an accepted ending, and goes on to the
    // folder check.
    if (auto id = agent_named(script_name)) return id;
    std::string lowered = lower(script_name);
    if (!(lowered.ends_with(".js") || lowered.ends_with(".mjs") || lowered.ends_with(".cjs") ||
          lowered.ends_with(".ts")))
        return std::nullopt;
    // The file name is removed so that only folders can match a package:
    // ".../@openai/codex/bin/codex.js" leaves "@openai", "codex" and "bin" at the end, which gives
    // "codex".
    parts.pop_back();
    return agent_of_package(parts);
}

}  // namespace plugins::callers
