/*
 * Finds which coding-agent tools from a fixed table are installed on this machine. Detection takes
 * the rows in table order, locates each program, turns an npm launcher into the script it stands
 * for, checks that the result can be run and drops a file already reported under an earlier row. A
 * row that fails one of these steps is passed over silently, whereas resolving a single path
 * reports why it failed. The table is constant and nothing is kept between calls.
 */
#include "integrations/cli_catalog.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

#include "integrations/ai_cli.hpp"
#include "integrations/ai_runtime.hpp"
#include "integrations/cli_paths.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace cli_catalog {
namespace {

// A new row needs the array size raised too; a size larger than the list would leave rows with
// empty texts at the end. When two rows lead to the same file, the one listed first keeps it.
constexpr std::array<Row, 36> ROWS = {{
    {"pi", "Pi", "pi", "@earendil-works/pi-coding-agent"},
    {"claude", "Claude Code", "claude", "@anthropic-ai/claude-code"},
    {"codex", "Codex", "codex", "@openai/codex"},
    {"qwen", "Qwen Code", "qwen", "@qwen-code/qwen-code"},
    {"gemini", "Gemini CLI", "gemini", "@google/gemini-cli"},
    {"opencode", "OpenCode", "opencode", "opencode-ai"},
    {"droid", "Droid", "droid", ""},
    {"cursor", "Cursor CLI", "cursor-agent", ""},
    {"copilot", "GitHub Copilot", "copilot", "@github/copilot"},
    {"amp", "Amp", "amp", "@sourcegraph/amp"},
    {"kimi", "Kimi Code", "kimi", ""},
    {"kiro", "Kiro CLI", "kiro-cli", ""},
    {"auggie", "Auggie", "auggie", "@augmentcode/auggie"},
    {"cline", "Cline", "cline", "cline"},
    {"kilo", "Kilo Code", "kilo", "@kilocode/cli"},
    {"continue", "Continue", "cn", "@continuedev/cli"},
    {"crush", "Crush", "crush", "@charmland/crush"},
    {"codebuff", "Codebuff", "codebuff", "codebuff"},
    {"letta", "Letta Code", "letta", "@letta-ai/letta-code"},
    {"commandcode", "Command Code", "commandcode", "command-code"},
    {"grok", "Grok Build", "grok", "@xai-official/grok"},
    {"junie", "Junie", "junie", "@jetbrains/junie-cli"},
    {"openclaw", "OpenClaw", "openclaw", "openclaw"},
    {"qodo", "Qodo Command", "qodo", "@qodo/command"},
    {"vibe", "Mistral Vibe", "vibe", ""},
    {"trae", "Trae Agent", "trae-cli", ""},
    {"aider", "Aider", "aider", ""},
    {"openhands", "OpenHands", "openhands", ""},
    {"gptme", "gptme", "gptme", ""},
    {"plandex", "Plandex", "plandex", ""},
    {"hermes", "Hermes Agent", "hermes", ""},
    {"omp", "Oh My Pi", "omp", "@oh-my-pi/pi-coding-agent"},
    {"codewhale", "Codewhale", "codewhale", "codewhale"},
    {"neovate", "Neovate Code", "neovate", "@neovate/code"},
    {"strix", "Strix", "strix", ""},
    {"interpreter", "Open Interpreter", "interpreter", ""},
}};

// `inner` is `outer` or lies below it, compared component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    // `mismatch` stops at the first differing component, so reaching the end of `outer` means that
    // all of its components lead `inner`. With `outer` /a/pkg, /a/pkg/cli.js passes and
    // /a/pkg-old/cli.js fails, though a plain text prefix would accept both.
    auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end();
}

// `canonical` fails for a path that does not exist, so an answer also shows that the file or
// folder was there.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) return std::nullopt;
    return result;
}

std::optional<fs::path> locate(const Row& row) {
    // These two ids have a lookup of their own; the other rows go by command name, which can
    // differ from the id, as "cursor-agent" does from "cursor".
    if (row.id == "claude" || row.id == "codex") return ai_cli::resolve(row.id);
    return find_program(row.program);
}

}  // namespace

std::span<const Row> rows() { return ROWS; }

void to_json(nlohmann::ordered_json& out, const DetectedCli& cli) {
    out = nlohmann::ordered_json{{"id", cli.id}, {"name", cli.name}, {"program", cli.program}};
}

std::optional<fs::path> find_program(std::string_view name) {
    const char* path_env = std::getenv("PATH");
    std::error_code ignored;
    if (auto found = cli_paths::lookup(name, path_env ? path_env : "", fs::current_path(ignored))) return found;
    if (name.empty()) return std::nullopt;

    std::vector<fs::path> folders;
    const fs::path home = cli_paths::agent_home();
    for (const char* folder : {".local/bin", ".cargo/bin", ".bun/bin"}) folders.push_back(home / folder);
    if (const char* appdata = std::getenv("APPDATA")) folders.push_back(fs::path(appdata) / "npm");
    for (const auto& folder : folders)
        if (cli_paths::is_file(folder / name)) return folder / name;
    return std::nullopt;
}

Result<fs::path> resolve_program(const fs::path& path) {
    if (!cli_paths::is_launcher(path)) return path;
    const std::string stem = path.stem().string();
    // A stem that is not valid UTF-8 becomes empty text, which equals no row's program and so ends
    // in the error below.
    const std::string_view stem_text = utf8::valid(stem) ? std::string_view(stem) : std::string_view();
    // Rows without an npm package have no folder to look in, so their launchers are refused as
    // well. "Claude.CMD" has the stem "Claude" and matches the row of "claude".
    auto row = std::find_if(ROWS.begin(), ROWS.end(), [&](const Row& r) {
        return !r.npm_package.empty() && cli_paths::ascii_lower(r.program) == cli_paths::ascii_lower(stem_text);
    });
    if (row == ROWS.end()) return fail("Select the actual executable or JavaScript entry point.");
    if (!path.has_parent_path()) return fail("Invalid CLI path");

    // Package folder and script are both made canonical, so links and ".." are resolved before
    // `lies_within` compares their components.
    auto package = canonical_or_none(path.parent_path() / "node_modules" / row->npm_package);
    if (!package) return fail("CLI package not found beside its npm launcher.");
    auto manifest_text = files::read_all(*package / "package.json");
    if (!manifest_text) return fail("CLI package manifest not found.");
    auto manifest = json::parse(*manifest_text);
    if (!manifest) return fail("Invalid CLI package manifest.");

    const json::Value* entry = nullptr;
    if (manifest->is_object() && manifest->contains("bin")) {
        // The entry is either one path or an object from command names to paths, where only the
        // row's own command counts. `contains` must come before the index, because indexing a
        // const JSON object with a missing key is undefined.
        const auto& bin = (*manifest)["bin"];
        if (bin.is_string())
            entry = &bin;
        else if (bin.is_object() && bin.contains(row->program) && bin[std::string(row->program)].is_string())
            entry = &bin[std::string(row->program)];
    }
    if (!entry) return fail("CLI package has no matching executable entry.");

    auto script = canonical_or_none(*package / entry->get<std::string>());
    if (!script) return fail("CLI package executable is missing.");
    if (!lies_within(*script, *package) || !cli_paths::is_file(*script))
        return fail("CLI package entry escapes its installation folder.");
    return *script;
}

std::vector<DetectedCli> detect_agent_clis() {
    std::vector<DetectedCli> found;
    std::set<std::string> seen;
    for (const Row& row : ROWS) {
        auto located = locate(row);
        if (!located) continue;
        auto program = resolve_program(*located);
        if (!program) continue;
        std::string program_text = utf8::lossy(program->string());
        AiRuntime runtime{program_text, ""};
        // "codex" only chooses how the program is checked; it does not change the row.
        if (!runtime.validate("codex")) continue;
        // Links can lead two rows to one file, so the key is the canonical path, or the plain path
        // when that cannot be had. It is recorded after the run check, so a row that fails the
        // check does not block a later one.
        std::string key = canonical_or_none(*program).value_or(*program).string();
        if (!seen.insert(key).second) continue;
        found.push_back({std::string(row.id), std::string(row.name), std::move(program_text)});
    }
    return found;
}

}  // namespace cli_catalog
