/*
 * Looks for the agent along an ordered list of paths and picks the program that has to start it.
 * candidates only joins paths, find_agent goes to the disk and returns the first regular file, and
 * resolve_agent_runner chooses by that file's extension between starting it directly and a script
 * runner from PATH.
 */
#include "agent/agent_runner.hpp"

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "integrations/cli_paths.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace agent_env {
namespace {

constexpr std::string_view NAME = "quillmark-agent";
// The name with this build's target triple.
#if defined(__x86_64__)
constexpr std::string_view TRIPLE_NAME = "quillmark-agent-x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
constexpr std::string_view TRIPLE_NAME = "quillmark-agent-aarch64-unknown-linux-gnu";
#else
#error "the own agent's program name needs this platform's target triple"
#endif
constexpr std::string_view CORE = "src/agent/core";

// The kernel's link names the running program whatever argv[0] or the current folder is; a failed
// read gives none, which drops the candidates built from it.
std::optional<fs::path> exe_dir() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error || !exe.is_absolute()) return std::nullopt;
    return exe.parent_path();
}

std::optional<fs::path> current_dir() {
    std::error_code error;
    fs::path cwd = fs::current_path(error);
    if (error) return std::nullopt;
    return cwd;
}

// Only the path is lowered, so the suffix must be given in lower case.
bool ends_with_lower(std::string_view path, std::string_view suffix) {
    return cli_paths::ascii_lower(path).ends_with(suffix);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const AgentRunner& runner) {
    out = nlohmann::ordered_json{{"agentPath", runner.agent_path},
                                 {"runnerPath", runner.runner_path},
                                 {"name", runner.name},
                                 {"args", runner.args}};
}

Candidates build_candidates() {
#ifdef QUILLMARK_DEVELOPMENT_AGENT
    return Candidates::WithDevelopment;
#else
    return Candidates::Installed;
#endif
}

std::vector<fs::path> candidates(const std::optional<fs::path>& exe, const std::optional<fs::path>& cwd,
                                 Candidates which) {
    std::vector<fs::path> out;
    if (exe) {
        out.push_back(*exe / NAME);
        out.push_back(*exe / "binaries" / TRIPLE_NAME);
        // The ".." parts stay in the path until find_agent resolves them: from /opt/app/bin this
        // leads to /opt/binaries.
        out.push_back(*exe / ".." / ".." / "binaries" / TRIPLE_NAME);
    }
    if (which == Candidates::Installed) return out;

    auto entries = [&](std::string_view folder, std::string_view file) {
        if (cwd) out.push_back(*cwd / CORE / folder / file);
        if (cwd) out.push_back(*cwd / ".." / CORE / folder / file);
        if (exe) out.push_back(*exe / ".." / ".." / CORE / folder / file);
    };
    if (cwd) out.push_back(*cwd / "build" / "binaries" / TRIPLE_NAME);
    // The built script goes before the source in all folders, so a checkout that has both runs
    // cli.js.
    entries("dist", "cli.js");
    entries("src", "cli.ts");
    return out;
}

Result<std::string> find_agent(const std::vector<fs::path>& tried) {
    for (const auto& candidate : tried) {
        std::error_code error;
        fs::path canonical = fs::canonical(candidate, error);
        // A missing file or broken link sets error, and a folder fails the second test; both only
        // move the search on.
        if (error || !fs::is_regular_file(canonical, error)) continue;
        // The first match decides: a path that is not UTF-8 ends the search with an error instead
        // of giving way to a later candidate.
        if (!utf8::valid(canonical.native())) return fail("non-utf8 path");
        return canonical.native();
    }
    std::string message = "quillmark-agent CLI not found. Tried: ";
    bool first = true;
    for (const auto& candidate : tried) {
        // Left out because the message has to stay valid UTF-8.
        if (!utf8::valid(candidate.native())) continue;
        if (!first) message += ", ";
        message += candidate.native();
        first = false;
    }
    return fail(std::move(message));
}

Result<std::string> resolve_agent_path_inner() {
    return find_agent(candidates(exe_dir(), current_dir(), build_candidates()));
}

Result<AgentRunner> resolve_agent_runner() {
    std::string path = TRY(resolve_agent_path_inner());
    // Tested on the canonical path: a link quillmark-agent that points to cli.js is a script and
    // needs a runner.
    if (!ends_with_lower(path, ".js") && !ends_with_lower(path, ".ts"))
        return AgentRunner{path, path, std::string(NAME), {}};

    const char* search = std::getenv("PATH");
    const fs::path cwd = current_dir().value_or(fs::path("/"));
    auto on_path = [&](std::string_view name) -> std::optional<std::string> {
        auto found = cli_paths::lookup(name, search ? search : "", cwd);
        if (!found) return std::nullopt;
        // A found path that is not UTF-8 cannot be carried as text, so the bare name stands for
        // it.
        return utf8::valid(found->native()) ? found->native() : std::string(name);
    };
    if (auto bun = on_path("bun")) return AgentRunner{path, *bun, "bun", {}};
    if (auto node = on_path("node")) {
        std::vector<std::string> args;
        if (path.ends_with(".ts")) args.push_back("--experimental-strip-types");
        return AgentRunner{path, *node, "node", std::move(args)};
    }
    // No runner on this machine: the launch check refuses a bare name that is not a file.
    return AgentRunner{path, "bun", "bun", {}};
}

}  // namespace agent_env
